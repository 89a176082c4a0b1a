// A document's version map: read from the archive through the type's
// history procedure, grown by saves, and written as the <history-list> text
// the get-history action answers.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <string>

#include "database/database.h"
#include "database/routines/routine_call.h"
#include "definitions/document_procedures/document_routines.h"
#include "definitions/nodes/document_type.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "foundation/encoding/xml_escape.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// Column buffers of one row of the history procedure, sized as the list
// keeps them: 33 and 201 characters with the terminator.
struct VersionListRow {
  // Every fetch overwrites these same buffers, so the row must keep its address until the columns
  // are unbound, and its values must be copied out before the next fetch.
  std::int64_t history_id = 0;
  std::int64_t author = 0;
  SQL_TIMESTAMP_STRUCT time_of_change{};
  char16_t version[kVersionTextMaximum + 1] = {};
  char16_t label[kHistoryLabelMaximum + 1] = {};
  SQL_TIMESTAMP_STRUCT history_date{};
  std::uint8_t option_a = 0;
  std::uint8_t option_b = 0;
  std::int64_t history_key = 0;
  std::int64_t impersonator = 0;
  // Column n reports at index n - 1: a length in bytes, or SQL_NULL_DATA.
  std::array<SQLLEN, 10> indicators{};
};

// Both types hold the fraction in nanoseconds, so it is copied without scaling.
NSquemot::DateTimeFields VersionListTime(const SQL_TIMESTAMP_STRUCT& stamp) {
  return {stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second, stamp.fraction};
}

// The text of a bound wide column: up to its indicator, never past the
// buffer's last character.
std::u16string VersionListText(const char16_t* buffer, SQLLEN indicator, std::size_t maximum) {
  // The indicator counts bytes and, for a cut-off value, can give the full length or a negative
  // code. An indicator of 10 gives 5 characters; 500 with a maximum of 32 gives 32. Callers rule
  // out SQL_NULL_DATA first.
  std::size_t units = maximum;
  if (indicator >= 0) units = std::min(maximum, static_cast<std::size_t>(indicator) / sizeof(char16_t));
  std::u16string text(buffer, units);
  const std::size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  return text;
}

// Ties the procedure's ten columns to the row by position; the order must match its result set.
// Sizes are in bytes and include the terminator. Binding stops at the first failure, and
// ReleaseVersionListStatement then unbinds what was already bound.
bool BindVersionListColumns(Database& archive, NSquemot::GeneralLog* sink, VersionListRow& row) {
  return archive.BindCol(sink, 1, SQL_C_SBIGINT, &row.history_id, 0, row.indicators.data()) &&
         archive.BindCol(sink, 2, SQL_C_SBIGINT, &row.author, 0, &row.indicators[1]) &&
         archive.BindCol(sink, 3, SQL_C_TYPE_TIMESTAMP, &row.time_of_change, sizeof(row.time_of_change),
                         &row.indicators[2]) &&
         archive.BindCol(sink, 4, SQL_C_WCHAR, row.version, sizeof(row.version), &row.indicators[3]) &&
         archive.BindCol(sink, 5, SQL_C_WCHAR, row.label, sizeof(row.label), &row.indicators[4]) &&
         archive.BindCol(sink, 6, SQL_C_TYPE_TIMESTAMP, &row.history_date, sizeof(row.history_date),
                         &row.indicators[5]) &&
         archive.BindCol(sink, 7, SQL_C_BIT, &row.option_a, 1, &row.indicators[6]) &&
         archive.BindCol(sink, 8, SQL_C_BIT, &row.option_b, 1, &row.indicators[7]) &&
         archive.BindCol(sink, 9, SQL_C_SBIGINT, &row.history_key, 0, &row.indicators[8]) &&
         archive.BindCol(sink, 10, SQL_C_SBIGINT, &row.impersonator, 0, &row.indicators[9]);
}

// Makes an entry that owns its texts, so the row can take the next fetch. Nullable columns set a
// presence bit only when they hold a value.
VersionEntry VersionFromRow(const VersionListRow& row) {
  VersionEntry entry;
  entry.version_key = row.history_id;
  entry.history_time = VersionListTime(row.time_of_change);
  VersionDetails& details = entry.details;
  details.author = row.author;
  // The version has no presence bit: NULL simply leaves the text empty.
  if (row.indicators[3] != SQL_NULL_DATA)
    details.version = VersionListText(row.version, row.indicators[3], kVersionTextMaximum);
  // Takes the column number counted from 1, as in the binding, while `indicators` counts from 0.
  const auto present = [&row](std::size_t column) { return row.indicators[column - 1] != SQL_NULL_DATA; };
  if (present(5)) {
    details.presence |= kVersionHasLabel;
    details.label = VersionListText(row.label, row.indicators[4], kHistoryLabelMaximum);
  }
  if (present(6)) {
    details.presence |= kVersionHasHistoryDate;
    details.history_date = VersionListTime(row.history_date);
  }
  if (present(7)) {
    details.presence |= kVersionHasOptionA;
    details.option_a = row.option_a != 0 ? 1 : 0;
  }
  if (present(8)) {
    details.presence |= kVersionHasOptionB;
    details.option_b = row.option_b != 0 ? 1 : 0;
  }
  if (present(9)) {
    details.presence |= kVersionHasHistoryKey;
    details.history_key = row.history_key;
  }
  if (present(10)) {
    details.presence |= kVersionHasImpersonator;
    details.impersonator = row.impersonator;
  }
  return entry;
}

// Lets the statement go for the next user after the read.
void ReleaseVersionListStatement(Database& archive, NSquemot::GeneralLog* sink) {
  // The steps run in order and the first one that fails leads to the full reset, so no binding to
  // a row about to be freed remains in use.
  if (!archive.UnbindCols(sink) || !archive.ResetParams(sink) || !archive.CloseCursor(sink)) {
    (void)archive.ResetStatement(sink, false);  // logged on failure
  }
}

void AppendVersionListNumber(std::string& text, const char* name, std::int64_t value) {
  text += ' ';
  text += name;
  text += "=\"";
  text += std::to_string(value);
  text += '"';
}

// Escaping keeps a quote or an angle bracket in the text from ending the attribute early.
void AppendVersionListEscaped(std::string& text, const char* name, const std::u16string& value) {
  std::string utf8 = NSquemot::ToUtf8(value);
  text += ' ';
  text += name;
  text += "=\"";
  text += NSquemot::XmlEscape(utf8);
  text += '"';
}

// Date and time attributes of a local date-time: "2024-3-05" style years as
// the short decimal they are, the rest two digits.
void AppendVersionListDateTime(std::string& text, const char* date_name, const char* time_name,
                               const NSquemot::DateTimeFields& local) {
  // snprintf returns the length it wanted to write, which can exceed the buffer; the cap of 63
  // keeps the append within what was written.
  std::array<char, 64> formatted{};
  const int length =
      std::snprintf(formatted.data(), formatted.size(), " %s=\"%hd-%.2hu-%.2hu\" %s=\"%.2hu:%.2hu:%.2hu\"", date_name,
                    local.year, local.month, local.day, time_name, local.hour, local.minute, local.second);
  if (length > 0) text.append(formatted.data(), std::min(static_cast<std::size_t>(length), formatted.size() - 1));
}

}  // namespace

// Replaces the version map with what the archive holds. It returns true only when every row was
// fetched and the call finished well; on any failure the map is left empty, which
// AppendHistoryList takes as not yet read. A document without versions also ends with an empty
// map, but with true.
bool Document::LoadHistoryList(Database& archive, NSquemot::GeneralLog* sink) {
  (void)FreeHistoryListText();
  std::int64_t key = dkey();
  SQLLEN key_indicator = sizeof(key);
  const RoutineDescriptor routine = HistoryListRoutine(DocumentStem(cache_.type()));
  // Declared before the call object, so it is destroyed after it and the bound addresses stay
  // valid throughout.
  auto row = std::make_unique<VersionListRow>();
  RoutineCall call(archive, sink, routine);
  // The versions come in a later result set, so NextSet must succeed before the columns are bound.
  bool ok = call.Start(nullptr, {RoutineArgument{&key, 0, 0, &key_indicator}}) && call.NextSet() &&
            BindVersionListColumns(archive, sink, *row);
  (void)DropVersions();
  if (ok) {
    // The write lock spans the whole fetch, so BuildHistoryListText, which takes a read hold,
    // cannot walk a half-filled map.
    release_list_.LockWrite();
    for (;;) {
      // SQL_NO_DATA is the normal end of the rows and has to be caught before CheckResult judges
      // the code.
      const SQLRETURN code = archive.Api().Fetch(archive.StatementHandle());
      if (code == SQL_NO_DATA) break;
      if (!archive.CheckResult(sink, code, u"Fetch", nullptr, true, false)) {
        ok = false;
        break;
      }
      VersionEntry entry = VersionFromRow(*row);
      // The key is copied out before the entry is moved into the map.
      const std::int64_t id = entry.version_key;
      (void)versions_.try_emplace(id, std::move(entry));  // an id already present keeps its entry
    }
    // A partial list must go: a map that is not empty counts as fully read, and the rest would not
    // be fetched later.
    if (!ok) versions_.clear();
    release_list_.UnlockWrite();
  }
  ReleaseVersionListStatement(archive, sink);
  // Finish runs after a failed read as well; its result is kept apart so that either failure leads
  // to the cleanup below.
  const bool finished = call.Finish();
  if (ok && finished) return true;
  (void)archive.ResetStatement(sink, false);  // already failing; a failed reset is logged
  // Reached with entries when all rows were fetched but Finish failed; such a map is not kept.
  if (!versions_.empty()) {
    release_list_.LockWrite();
    versions_.clear();
    release_list_.UnlockWrite();
  }
  return false;
}

// Builds the text once and keeps it until FreeHistoryListText drops it. Several threads may build
// at the same time; the first to publish wins and the others' copies are freed by their
// unique_ptr.
void Document::BuildHistoryListText() {
  // The acquire pairs with the exchange below, so a thread that sees the pointer also sees the
  // finished text.
  if (history_list_.load(std::memory_order_acquire) != nullptr) return;
  const std::string type_name = NSquemot::ToUtf8(cache_.type().name());
  const std::int64_t key = dkey();
  auto text = std::make_unique<std::string>("<history-list>");
  {
    NSquemot::ScopedReadHold hold(release_list_);
    for (const auto& [id, entry] : versions_) {
      const VersionDetails& details = entry.details;
      *text += '<';
      *text += type_name;
      AppendVersionListNumber(*text, "dkey", key);
      AppendVersionListNumber(*text, "id", id);
      // The time of change is stored in universal time and converted here, whereas the history
      // date further down is written just as it was stored.
      NSquemot::DateTimeFields local{};
      AppendVersionListDateTime(*text, "date", "time", NSquemot::UtcToLocalDateTimeFields(entry.history_time, local));
      AppendVersionListNumber(*text, "author", details.author);
      // An optional attribute is written by its presence bit, not its value, so a stored key of 0
      // still appears.
      if ((details.presence & kVersionHasImpersonator) != 0)
        AppendVersionListNumber(*text, "impersonate", details.impersonator);
      AppendVersionListEscaped(*text, "version", details.version);
      if ((details.presence & kVersionHasLabel) != 0) AppendVersionListEscaped(*text, "hist-label", details.label);
      if ((details.presence & kVersionHasHistoryDate) != 0)
        AppendVersionListDateTime(*text, "hist-date", "hist-time", details.history_date);
      if ((details.presence & kVersionHasOptionA) != 0)
        *text += details.option_a != 0 ? " hist-optionA=\"true\"" : " hist-optionA=\"false\"";
      if ((details.presence & kVersionHasOptionB) != 0)
        *text += details.option_b != 0 ? " hist-optionB=\"true\"" : " hist-optionB=\"false\"";
      if ((details.presence & kVersionHasHistoryKey) != 0)
        AppendVersionListNumber(*text, "hist-key", details.history_key);
      *text += "/>";
    }
  }
  *text += "</history-list>";
  // The exchange succeeds only while no other thread has put a text in place.
  std::string* expected = nullptr;
  // Read before the exchange, because `text` is null once ownership has passed to the document.
  const uint64_t length = text->size();
  if (history_list_.compare_exchange_strong(expected, text.get(), std::memory_order_acq_rel)) {
    (void)text.release();  // owned by the document now
    history_list_length_.store(length, std::memory_order_release);
  }
}

// Adds a saved version to the map without going back to the archive, and drops the cached text in
// any case. An id already in the map keeps its first entry.
void Document::FileVersion(std::int64_t history_id, const NSquemot::DateTimeFields& time_of_change,
                           const VersionDetails& details, bool new_document) {
  (void)NSquemot::EntryLockWords::LockWrite();  // new or re-entered: one level either way
  // Taken inside the entry's own write lock and given back before it; other code that needs both
  // must keep this order.
  release_list_.LockWrite();
  // For an existing document an empty map means the versions were not read yet. Filing a single
  // entry there would make the map look complete, and AppendHistoryList would list that one
  // version instead of loading them all.
  if (new_document || !versions_.empty()) {
    VersionEntry entry;
    entry.version_key = history_id;
    entry.history_time = time_of_change;
    entry.details = details;
    // The same limits as for rows read from the archive, so filed and loaded entries hold texts of
    // equal maximum length.
    if (entry.details.version.size() > kVersionTextMaximum) entry.details.version.resize(kVersionTextMaximum);
    if (entry.details.label.size() > kHistoryLabelMaximum) entry.details.label.resize(kHistoryLabelMaximum);
    (void)versions_.try_emplace(history_id, std::move(entry));
  }
  (void)FreeHistoryListText();
  release_list_.UnlockWrite();
  (void)NSquemot::EntryLockWords::UnlockWrite();
}

}  // namespace vantorel
