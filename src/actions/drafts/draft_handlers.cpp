#include "actions/drafts/draft_handlers.h"

#include <sql.h>
#include <sqlext.h>

#include <array>
#include <string>
#include <vector>

#include "actions/reply_text.h"
#include "database/database.h"
#include "database/routines/routine_call.h"
#include "definitions/system_procedures/draft_procedures.h"
#include "documents/draft_cache.h"
#include "foundation/buffer/buffer.h"
#include "foundation/cache/query_result_entry.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// The bytes one piece of a long text is read in; the last two hold the
// terminator the driver writes.
constexpr std::size_t kDraftPieceBytes = 4096;

// A text argument of a draft routine: NULL when there is none.
struct DraftText {
  explicit DraftText(std::optional<std::u16string_view> given)
      : text(given.value_or(std::u16string_view())),
        indicator(given ? static_cast<SQLLEN>(text.size() * sizeof(char16_t)) : SQLLEN{SQL_NULL_DATA}) {}
  RoutineArgument Argument(uint32_t column_size = 0) {
    // A long text is bound with its own length as the column size.
    return {text.data(), static_cast<int32_t>(text.size() * sizeof(char16_t)), column_size, &indicator};
  }
  std::u16string text;
  SQLLEN indicator;
};

struct DraftUser {
  explicit DraftUser(int64_t key) : value(key) {}
  RoutineArgument Argument() { return {&value, 0, 0, &indicator}; }
  int64_t value;
  SQLLEN indicator = sizeof(int64_t);
};

// Lets the statement go for the next call of the request; a statement that
// cannot be released softly is reset.
void ReleaseDraftStatement(Database& database, NSquemot::GeneralLog& log, bool failed) {
  if (failed || !database.ResetParams(&log) || !database.CloseCursor(&log)) {
    (void)database.ResetStatement(&log, false);
  }
}

// Fetches the next row of the current set; false without a report when
// there is none, false with `failed` set when the fetch failed (reported).
bool FetchDraftRow(Database& database, NSquemot::GeneralLog& log, bool& failed) {
  failed = false;
  if (!database.CheckUsable(&log)) {
    failed = true;
    return false;
  }
  const SQLRETURN code = database.Api().Fetch(database.StatementHandle());
  if (code == SQL_NO_DATA) return false;
  if (!database.CheckResult(&log, code, u"Fetch", nullptr, true, false)) {
    failed = true;
    return false;
  }
  return true;
}

// Column 1 of the fetched row, read in pieces until the driver reports no
// more: a driver that gives no total, or a text longer than a piece, loses
// nothing. NULL reads as the empty text.
bool ReadDraftText(Database& database, NSquemot::GeneralLog& log, std::u16string& text) {
  text.clear();
  std::array<char16_t, kDraftPieceBytes / sizeof(char16_t)> piece{};
  constexpr std::size_t kRoom = piece.size() - 1;
  for (;;) {
    SQLLEN indicator = 0;
    if (!database.GetData(&log, 1, SQL_C_WCHAR, piece.data(), kDraftPieceBytes, &indicator)) return false;
    if (indicator == SQL_NULL_DATA) return true;
    if (indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(kRoom * sizeof(char16_t))) {
      text.append(piece.data(), kRoom);
      continue;
    }
    text.append(piece.data(), static_cast<std::size_t>(std::max<SQLLEN>(indicator, 0)) / sizeof(char16_t));
    return true;
  }
}

std::string DraftCacheKey(int64_t user_key) { return std::to_string(user_key); }

// The attributes user="U" dkey="D" (the key escaped).
void AppendUserAndKey(NSquemot::Buffer& reply, int64_t user_key, std::u16string_view key) {
  (void)reply.AppendText(" user=\"");
  (void)reply.AppendInteger(user_key);
  (void)reply.AppendText("\" dkey=\"");
  AppendEscaped(reply, key);
  (void)reply.AppendText("\"");
}

// Runs prsavedraft or prdeldraft; false when the call failed.
bool RunStatusCall(Database& database, NSquemot::GeneralLog& log, const RoutineDescriptor& routine,
                   const std::vector<RoutineArgument>& arguments, int32_t& status) {
  status = 0;
  RoutineCall call(database, &log, routine);
  bool ok = call.Start(&status, arguments);
  while (ok && call.NextSet()) {
  }
  ok = call.Finish() && ok;
  ReleaseDraftStatement(database, log, !ok);
  return ok;
}

// Fills a new list entry: the opening, one chunk per row, the closing.
bool LoadDraftList(Database& database, NSquemot::GeneralLog& log, int64_t user_key, NSquemot::QueryResultEntry& entry) {
  DraftUser user(user_key);
  RoutineCall call(database, &log, DraftListRoutine());
  bool ok = call.Start(nullptr, {user.Argument()}) && call.NextSet();
  if (ok) {
    entry.AddChunk("<get-draft-list-result type=\"ok\" user=\"" + std::to_string(user_key) + "\">");
    std::u16string row;
    bool failed = false;
    while (FetchDraftRow(database, log, failed)) {
      if (!ReadDraftText(database, log, row)) {
        failed = true;
        break;
      }
      if (!row.empty()) entry.AddChunk(NSquemot::ToUtf8(row));
    }
    ok = !failed;
    entry.AddChunk("</get-draft-list-result>");
  }
  ok = call.Finish() && ok;
  ReleaseDraftStatement(database, log, !ok);
  return ok;
}

}  // namespace

std::u16string_view CutDraftKey(std::u16string_view key) {
  if (key.size() <= kDraftKeyLength) return key;
  std::size_t length = kDraftKeyLength;
  // The unit after the cut is the low half of a pair whose high half would
  // stay alone.
  if (key[length] >= 0xDC00 && key[length] <= 0xDFFF && key[length - 1] >= 0xD800 && key[length - 1] <= 0xDBFF) {
    --length;
  }
  return key.substr(0, length);
}

bool GetDraft(DraftServices& services, NSquemot::GeneralLog& log, NSquemot::Buffer& reply,
              std::unique_ptr<ServerDatabase>* main_holder, std::u16string_view key, int64_t user_key) {
  Database* database = services.MainDatabase(main_holder, log);
  if (database == nullptr) return false;
  DraftUser user(user_key);
  DraftText draft_key(key);
  RoutineCall call(*database, &log, GetDraftRoutine());
  bool ok = call.Start(nullptr, {user.Argument(), draft_key.Argument()}) && call.NextSet();
  bool found = false;
  std::u16string content;
  if (ok) {
    bool failed = false;
    found = FetchDraftRow(*database, log, failed);
    ok = !failed && (!found || ReadDraftText(*database, log, content));
  }
  ok = call.Finish() && ok;
  ReleaseDraftStatement(*database, log, !ok);
  // Nothing goes into the reply before the draft is read whole, so a
  // failure leaves no started element behind.
  if (!ok) return false;
  if (found) {
    (void)reply.AppendText("<get-draft type=\"ok\"");
    AppendUserAndKey(reply, user_key, key);
    (void)reply.AppendText(">");
    (void)reply.AppendStdString(NSquemot::ToUtf8(content));
    (void)reply.AppendText("</get-draft>");
  } else {
    (void)reply.AppendText("<get-draft type=\"error\"");
    AppendUserAndKey(reply, user_key, key);
    (void)reply.AppendText(" detail=\"Nenalezen\"></get-draft>");
  }
  return true;
}

bool SaveDraft(DraftServices& services, NSquemot::GeneralLog& log, NSquemot::Buffer& reply,
               std::unique_ptr<ServerDatabase>* main_holder, const DraftToSave& draft, int64_t user_key) {
  Database* database = services.MainDatabase(main_holder, log);
  if (database == nullptr) return false;
  DraftUser user(user_key);
  DraftText type(draft.type);
  DraftText key(draft.key);
  DraftText label(draft.label);
  DraftText type_label(draft.type_label);
  DraftText content(draft.content);
  const auto content_size = static_cast<uint32_t>(std::max<std::size_t>(content.text.size(), 1));
  int32_t status = 0;
  if (!RunStatusCall(*database, log, SaveDraftRoutine(),
                     {user.Argument(), type.Argument(), key.Argument(), label.Argument(), type_label.Argument(),
                      content.Argument(content_size)},
                     status)) {
    return false;
  }
  if (status == 0) {
    (void)reply.AppendText("<save-draft type=\"ok\"");
    AppendUserAndKey(reply, user_key, draft.key);
    (void)reply.AppendText("/>");
    // The next list reads the database again.
    (void)services.Drafts().Remove(DraftCacheKey(user_key));
  } else {
    (void)reply.AppendText("<save-draft type=\"error\" detail=\"Draft se nepodarilo ulozit\"");
    AppendUserAndKey(reply, user_key, draft.key);
    (void)reply.AppendText("/>");
  }
  return true;
}

bool RemoveDraft(DraftServices& services, NSquemot::GeneralLog& log, NSquemot::Buffer& reply,
                 std::unique_ptr<ServerDatabase>* main_holder, std::u16string_view key, int64_t user_key) {
  Database* database = services.MainDatabase(main_holder, log);
  if (database == nullptr) return false;
  DraftUser user(user_key);
  DraftText draft_key(key);
  int32_t status = 0;
  if (!RunStatusCall(*database, log, DeleteDraftRoutine(), {user.Argument(), draft_key.Argument()}, status)) {
    return false;
  }
  // prdeldraft answers non-zero when the delete went through.
  if (status != 0) {
    (void)reply.AppendText("<remove-draft type=\"ok\"");
    AppendUserAndKey(reply, user_key, key);
    (void)reply.AppendText("/>");
    (void)services.Drafts().Remove(DraftCacheKey(user_key));
  } else {
    (void)reply.AppendText("<remove-draft type=\"error\"");
    AppendUserAndKey(reply, user_key, key);
    (void)reply.AppendText(" descr=\"Vymaz se nezdaril\"/>");
  }
  return true;
}

bool ListDrafts(DraftServices& services, NSquemot::GeneralLog& log, NSquemot::Buffer& reply,
                std::unique_ptr<ServerDatabase>* main_holder, int64_t user_key) {
  DraftCache& cache = services.Drafts();
  const std::string cache_key = DraftCacheKey(user_key);
  const NSquemot::LookupResult<NSquemot::SizedCacheEntry> found = cache.Acquire(cache_key);
  auto* entry = dynamic_cast<NSquemot::QueryResultEntry*>(found.entry);
  if (found.hold == NSquemot::LookupHold::kCreated) {
    Database* database = entry != nullptr ? services.MainDatabase(main_holder, log) : nullptr;
    if (database == nullptr || !LoadDraftList(*database, log, user_key, *entry)) {
      // A half-filled list must not be served: it goes, and so does the hold.
      (void)cache.Remove(cache_key);
      (void)found.entry->UnlockWrite();
      return false;
    }
    (void)found.entry->DowngradeToRead();
  } else if (found.hold == NSquemot::LookupHold::kReentered) {
    // This thread fills the entry further up: one level of its hold goes.
    (void)found.entry->UnlockWrite();
    return false;
  }
  if (entry == nullptr) {
    found.entry->UnlockRead();
    return false;
  }
  // The reply's segments keep read holds on the entry until it is sent.
  (void)reply.AppendCacheEntryText(*entry);
  return true;
}

}  // namespace vantorel
