#include "actions/sql_query/sql_query_writer.h"

#include <QString>
#include <array>
#include <ctime>
#include <optional>

#include "actions/sql_query/single_query_scanner.h"
#include "actions/sql_query/sql_query_services.h"
#include "actions/sql_query/sql_result_rows.h"
#include "actions/transform_services.h"
#include "database/logon/logon_database.h"
#include "database/statements/transaction_scope.h"
#include "documents/query_result_cache.h"
#include "foundation/buffer/buffer.h"
#include "foundation/encoding/xml_escape.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

constexpr std::u16string_view kForXmlRaw = u" FOR XML RAW";

// Names of server-level objects and routines a statement may not mention;
// the role's login is the bound, this list only spares the database the
// attempt.
constexpr std::array<std::u16string_view, 6> kRefusedNames = {
    u"master.", u"model.", u"tempdb.", u"msdb.", u"connectionproperty(", u"serverproperty("};
// Two routines stay open to every login and outlive the statement's
// rollback: WAL messages, and session advisory locks held on the role's
// reused connection (enough of them fill the server's lock table). The
// transaction's own advisory locks end with it and stay allowed.
constexpr std::array<std::u16string_view, 10> kRefusedPostgresNames = {
    u"pg_catalog.", u"pg_read_", u"pg_ls_",           u"pg_stat_file",     u"lo_import",
    u"lo_export",   u"dblink",   u"pg_logical_emit_", u"pg_advisory_lock", u"pg_try_advisory_lock"};

uint64_t MonotonicMicroseconds() {
  timespec now{};
  (void)clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000U + static_cast<uint64_t>(now.tv_nsec) / 1000U;
}

std::u16string AsciiLower(std::u16string_view text) {
  std::u16string lower(text);
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
  }
  return lower;
}

bool IsRefusedByFilter(std::u16string_view text, bool postgres) {
  if (text.find(u"@@") != std::u16string_view::npos) return true;
  const std::u16string lower = AsciiLower(text);
  for (const std::u16string_view name : kRefusedNames) {
    if (lower.find(name) != std::u16string::npos) return true;
  }
  if (!postgres) return false;
  for (const std::u16string_view name : kRefusedPostgresNames) {
    if (lower.find(name) != std::u16string::npos) return true;
  }
  return false;
}

bool IsTrue(const QDomElement& element, const QString& name) {
  return element.attribute(name).toLower() == QStringLiteral("true");
}

// A non-negative decimal number, else -1.
int64_t StatisticsKey(const QDomElement& element, const QString& name) {
  bool ok = false;
  const qlonglong value = element.attribute(name).toLongLong(&ok);
  return ok && value >= 0 ? value : -1;
}

void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
  for (std::size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

void AppendResultHead(NSquemot::Buffer& reply, std::u16string_view type) {
  (void)reply.AppendText("<result type=\"");
  std::u16string escaped(type);
  (void)reply.AppendStdString(NSquemot::ToUtf8(NSquemot::XmlEscapeW(escaped)));
  (void)reply.AppendText("\"");
}

// Runs `statement` on PostgreSQL in a read-only transaction of its own with
// the statement time-out, reads its rows and rolls back whatever the text
// changed.
bool RunOnPostgres(Database& database, NSquemot::GeneralLog& log, std::u16string_view statement, uint32_t timeout_ms,
                   NSquemot::QueryResultEntry& entry, uint64_t& executed_at) {
  RowForm form = RowForm::kFirstColumn;
  if (statement.ends_with(kForXmlRaw)) {
    statement.remove_suffix(kForXmlRaw.size());
    form = RowForm::kXmlRows;
  }
  TransactionScope transaction(database, &log, false);
  if (!transaction.Begin()) return false;
  // One batch, one round trip: the first two statements make the
  // transaction read-only and set its time-out before the caller's text
  // runs, and take its snapshot, so the text can no longer make it
  // read-write. The scanner let through one statement only; its rows are
  // the third result. The rollback rides in the same message: the driver
  // reads a result whole before the call returns, so nothing needs the
  // transaction once the statement is done, and a failed statement skips
  // the rest of the message, leaving the rollback to the scope. It begins
  // on a line of its own, so that a trailing "--" comment cannot hide it.
  const std::u16string batch = u"SET TRANSACTION READ ONLY; SELECT set_config('statement_timeout', '" +
                               NSquemot::ToUtf16(std::to_string(timeout_ms)) + u"', true); " +
                               std::u16string(statement) + u"\n;ROLLBACK";
  bool ok = database.ExecDirect(&log, batch.c_str()) && database.NextSet(&log, 2);
  executed_at = MonotonicMicroseconds();
  ok = ok && ReadResultRows(database, log, form, entry);
  // Always rolled back: nothing the text did or set outlives it.
  const bool rolled_back = transaction.Rollback();
  return ok && rolled_back;
}

bool RunOnSqlServer(Database& database, NSquemot::GeneralLog& log, const std::u16string& statement,
                    NSquemot::QueryResultEntry& entry, uint64_t& executed_at) {
  const bool executed = database.ExecDirect(&log, statement.c_str());
  executed_at = MonotonicMicroseconds();
  return executed && ReadResultRows(database, log, RowForm::kColumnPieces, entry);
}

}  // namespace

bool SqlQueryWriter::BuildSqlQuery(NSquemot::GeneralLog& log, NSquemot::Buffer& reply, RoleConnectionSlot* slot,
                                   NSquemot::RequestContext& caller, const QDomElement& element, uint16_t role) {
  const SqlQuerySettings settings = services_.QuerySettings();
  const bool postgres = settings.dialect != kDialectSqlServer;
  const UserEntry* user = dynamic_cast<const UserEntry*>(caller.user_entry);
  const uint64_t user_key = user != nullptr ? static_cast<uint64_t>(user->key()) : 0;
  RoleConnectionSlot own_slot;
  RoleConnectionSlot& connection = slot != nullptr ? *slot : own_slot;
  (void)reply.AppendText("<sql-query-result>");
  bool failed = false;
  for (QDomElement select = element.firstChildElement(QStringLiteral("select")); !select.isNull();
       select = select.nextSiblingElement(QStringLiteral("select"))) {
    const QString roles = select.attribute(QStringLiteral("opt-roles"));
    const uint16_t statement_role = roles.isEmpty() ? role : caller.SelectRole(roles);
    std::u16string text = select.text().toStdU16String();
    bool refused = false;
    if (!text.empty()) {
      if (settings.query_index) services_.CountQueryFields(text);
      ReplaceAll(text, u"-!-", NSquemot::ToUtf16(std::to_string(statement_role)));
      ReplaceAll(text, u"\u00A0", u" ");
      if (postgres && scan_ == QueryScan::kOn) {
        std::optional<std::u16string> single = ScanSingleQuery(text);
        refused = !single.has_value();
        if (single) text = std::move(*single);
      }
      if (!IsTrue(select, QStringLiteral("avoid-xml"))) text += kForXmlRaw;
      refused = refused || (settings.filter_query && IsRefusedByFilter(text, postgres));
      if (refused) {
        (void)log.LogWide(kMsgQueryRefused, text);
        (void)services_.QueryInstanceLog().LogWide(kMsgQueryRefused, text);
      }
    }
    if (failed || refused) {
      (void)log.Flush();
      failed = true;
      continue;
    }
    const std::u16string type = select.attribute(QStringLiteral("type")).toStdU16String();
    if (!WriteSqlQueryResult(log, reply, connection, text.empty() ? nullptr : &text, type,
                             StatisticsKey(select, QStringLiteral("user")),
                             StatisticsKey(select, QStringLiteral("setting")), user_key, user, statement_role,
                             IsTrue(select, QStringLiteral("measure-time")))) {
      (void)log.Flush();
      failed = true;
    }
  }
  (void)reply.AppendText("</sql-query-result>");
  return !failed;
}

bool SqlQueryWriter::WriteSqlQueryResult(NSquemot::GeneralLog& log, NSquemot::Buffer& reply, RoleConnectionSlot& slot,
                                         const std::u16string* statement, std::u16string_view type, int64_t user,
                                         int64_t setting, uint64_t user_key, const UserEntry* caller, uint16_t role,
                                         bool measure_time) {
  if (statement == nullptr) {
    AppendResultHead(reply, type);
    (void)reply.AppendText("/>");
    return true;
  }
  const SqlQuerySettings settings = services_.QuerySettings();
  QueryResultCache& cache = services_.QueryResults();
  const QueryKey key{user_key, role, *statement};
  const NSquemot::LookupResult<NSquemot::QueryResultEntry> found = cache.Acquire(key);
  NSquemot::QueryResultEntry* entry = found.entry;
  if (entry == nullptr) return false;
  if (found.hold == NSquemot::LookupHold::kReentered) {
    // This thread fills the entry further up: one level of its hold goes.
    (void)entry->UnlockWrite();
    return false;
  }
  const bool timing = measure_time || settings.query_duration;
  uint64_t query_us = 0;
  uint64_t fetch_us = 0;
  if (found.hold == NSquemot::LookupHold::kCreated) {
    // A failed run leaves no entry behind, and lets go of the hold.
    const auto give_up = [&] {
      (void)cache.Remove(key);
      (void)entry->UnlockWrite();
      return false;
    };
    if (slot == nullptr || slot->role_index() != role) {
      slot.reset();
      if (role == 0 || !services_.HasRoleAccount(role)) {
        (void)log.LogText(kMsgRoleWithoutAccount, nullptr);
        return give_up();
      }
      if (!services_.OpenRoleConnection(slot, role, caller, &log)) return give_up();
    }
    Database& database = *slot;
    const uint64_t started = MonotonicMicroseconds();
    uint64_t executed_at = started;
    const bool ran = database.dialect() == kDialectSqlServer
                         ? RunOnSqlServer(database, log, *statement, *entry, executed_at)
                         : RunOnPostgres(database, log, *statement, settings.timeout_ms, *entry, executed_at);
    if (!ran) {
      (void)database.ResetStatement(&log, false);
      return give_up();
    }
    (void)entry->DowngradeToRead();
    if (!database.CloseCursor(&log)) (void)database.ResetStatement(&log, false);
    if (timing) {
      query_us = executed_at - started;
      fetch_us = MonotonicMicroseconds() - executed_at;
      if (settings.query_duration) {
        statistics_.RecordQueryStatistics(QueryRunFigures{user, setting, type, query_us, fetch_us});
      }
    }
  }
  AppendResultHead(reply, type);
  if (timing) {
    (void)reply.AppendText(" duration-query=\"");
    (void)reply.AppendInteger(static_cast<int64_t>(query_us));
    (void)reply.AppendText("\" duration-fetch=\"");
    (void)reply.AppendInteger(static_cast<int64_t>(fetch_us));
    (void)reply.AppendText("\"");
  }
  (void)reply.AppendText(">");
  // The reply's segments keep read holds on the entry until it is sent.
  (void)reply.AppendCacheEntryText(*entry);
  (void)reply.AppendText("</result>");
  return true;
}

}  // namespace vantorel
