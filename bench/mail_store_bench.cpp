// The mail store's call pattern on the private PostgreSQL cluster, each
// against its yardstick on the same connection (the session's own store
// connection):
//   GetMessagesExtended  the extended read of a folder's UIDs and values,
//                        against PlainSelect, a SELECT of the same columns
//                        block-fetched into the same arrays (goal: at most
//                        1.5 times);
//   AddMessage           DbAddMessage, against BareAddMessage, a bare
//                        RoutineCall of praddimapmsg with the same buffers
//                        (goal: at most 1.2 times), which measures the
//                        pattern's own cost.
#include <benchmark/benchmark.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "database/routines/routine_call.h"
#include "definitions/system_procedures/mail_procedures.h"
#include "foundation/text/utf.h"
#include "mail/imap/imap_session.h"
#include "mail/mail_service_host.h"
#include "mail/smtp/mail_account.h"
#include "mail_bench_table.h"
#include "smoke.h"
#include "system_procedures/system_procedure_fixture.h"

namespace vantorel {
namespace {

// Builds a throwaway PostgreSQL database holding one folder of messages, then times reads and adds
// made through a mail session against barer code on that session's own connection. main prepares
// the database before it registers the benchmarks and drops it after they have run. Each benchmark
// opens a StoreBenchSession of its own, and the yardsticks take their Database from it once
// OpenStore has succeeded. The reads need folder 77 to keep its exact row count, so the adds write
// to folder 78. Each size below has a full value and a smaller one for a smoke run.
const int kStoreBenchMessages = bench_support::Sized(10000, 50);
const int kStoreBenchReads = bench_support::Sized(200, 2);
const int kStoreBenchAdds = bench_support::Sized(5000, 3);
constexpr char16_t kStoreBenchDatabase[] = u"vt_mail_store_bench";
// Profile 5 and folder 77 are also written as literals in the INSERT of PrepareStoreBench and in
// the WHERE clause of BM_PlainSelect. Change them together: with only the constants changed, the
// extended read would look for rows that were never inserted and fail its count check.
constexpr std::int64_t kStoreBenchProfile = 5;
constexpr std::uint64_t kStoreBenchFolder = 77;

// Drops each text and hands back the id it was given, so that log output adds nothing to the
// measured times.
class NullStoreBenchLog : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* /*text*/) override { return id; }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

// Answers the account's questions with fixed values and points it at the benchmark database.
// MainConnectParams and Log return references to members, so the host has to outlive whatever
// holds on to them.
class StoreBenchHost : public MailServiceHost {
 public:
  bool IsStopRequested() const override { return false; }
  NSquemot::GeneralLog& Log() override { return log_; }
  std::vector<std::string> HostNames() const override { return {"bench.example.test"}; }
  DbConnectParams& MainConnectParams() override { return cluster_.params; }
  std::u16string MainDatabaseName() const override { return kStoreBenchDatabase; }
  bool UnicodeDatabase() const override { return true; }
  std::int64_t NextMessageNumber() override { return 0; }

 private:
  NullStoreBenchLog log_;
  BenchClusterParams cluster_;
};

// FORCE ends sessions still connected to the database, which would otherwise make PostgreSQL
// refuse the drop. IF EXISTS lets the same text serve the first run, when there is nothing to
// drop.
std::u16string StoreBenchDropText() {
  return std::u16string(u"DROP DATABASE IF EXISTS ") + kStoreBenchDatabase + u" WITH (FORCE)";
}

// The message table, one folder of messages and the two routines as the
// generator writes them for PostgreSQL.
bool PrepareStoreBench() {
  // Two connections are needed: admin names no database, because the benchmark's own has yet to be
  // created, and db can connect only after the CREATE DATABASE has succeeded.
  BenchClusterParams cluster;
  Database admin(cluster.params, nullptr);
  (void)admin.ExecDirect(nullptr, StoreBenchDropText().c_str());  // a leftover makes the CREATE below fail
  if (!admin.IsConnected() ||
      !admin.ExecDirect(nullptr, (std::u16string(u"CREATE DATABASE ") + kStoreBenchDatabase).c_str())) {
    return false;
  }
  Database db(cluster.params, kStoreBenchDatabase);
  // Resets the statement after each command so that the next one can use it. A failed reset counts
  // as a failed command and ends the preparation.
  auto run = [&db](const std::u16string& sql) {
    return db.ExecDirect(nullptr, sql.c_str()) && db.ResetStatement(nullptr, false);
  };
  // generate_series numbers the rows from 1 to kStoreBenchMessages, and the columns vary with g:
  // row 10 gets the message id <m10@bench> and the flags "\Seen $Label3", since 10 % 7 is 3. Both
  // reads must see every row, as they compare their counts with kStoreBenchMessages. ANALYZE comes
  // last so that the planner's statistics describe the filled table.
  if (!db.IsConnected() || !run(bench_support::kMailMessagesTableSql) ||
      !run(u"CREATE INDEX ci_tblmailmsgs_folder ON tblmailmsgs (profile, uidval, uid)") ||
      !run(u"INSERT INTO tblmailmsgs SELECT g, 5, 77, g, '<m' || g || '@bench>', 1000 + g, g, LOCALTIMESTAMP, "
           u"LOCALTIMESTAMP, g % 2 = 0, g % 3 = 0, true, false, '\\Seen $Label' || g % 7, NULL, false, true, false "
           u"FROM generate_series(1, " +
           NSquemot::ToUtf16(std::to_string(kStoreBenchMessages)) + u") g") ||
      !run(u"ANALYZE tblmailmsgs")) {
    return false;
  }
  test_support::SystemProcedureModel model;
  if (!model.Generate(kDialectPostgreSql)) return false;
  const test_support::Texts texts = model.MainProcedures();
  for (const char16_t* name : {u"praddimapmsg", u"prgetimapmsgsex"}) {
    if (!run(test_support::CreateText(texts, name))) return false;
  }
  return true;
}

// An account whose session has opened its store connection.
struct StoreBenchSession {
  StoreBenchSession() {
    MailProfileRow profile;
    profile.pdk = kStoreBenchProfile;
    profile.imap_srvr = u"imap.example.test";
    account = std::make_unique<MailAccount>(&host, profile, std::span<const FolderRow>{}, nullptr);
  }
  ImapSession& session() { return account->session(); }

  // Declared before account, which receives its address: members are destroyed in reverse order,
  // so the account goes first and never outlives its host.
  StoreBenchHost host;
  std::unique_ptr<MailAccount> account;
};

void BM_GetMessagesExtended(benchmark::State& state) {
  StoreBenchSession bench;
  if (!bench.session().OpenStore()) {
    state.SkipWithError("cannot open the store connection");
    return;
  }
  std::vector<std::uint64_t> uids;
  StoredMessageValues values;
  for (auto _ : state) {
    // Emptied for each pass so that the size check below counts this pass alone. The vector keeps
    // its capacity, so later passes need not allocate it again.
    uids.clear();
    if (!bench.session().DbGetMessages(uids, kStoreBenchFolder, &values) ||
        uids.size() != static_cast<std::size_t>(kStoreBenchMessages)) {
      state.SkipWithError("the extended read failed");
      break;
    }
  }
}

// The same columns of the same rows, block-fetched into the same arrays.
void BM_PlainSelect(benchmark::State& state) {
  StoreBenchSession bench;
  if (!bench.session().OpenStore()) {
    state.SkipWithError("cannot open the store connection");
    return;
  }
  Database& db = *bench.session().StoreConnection();
  const auto count = static_cast<std::size_t>(kStoreBenchMessages);
  std::vector<std::uint64_t> uids(count);
  StoredMessageValues v;
  // One indicator array for each of the eight bound columns, with one entry per row, because the
  // driver writes a length or null mark for each value it fetches.
  std::vector<std::vector<SQLLEN>> indicators(8, std::vector<SQLLEN>(count));
  std::vector<SQLUSMALLINT> statuses(count);
  for (auto _ : state) {
    // Sized before the binding below, which takes raw pointers: an assign that reallocated after
    // BindCol would leave the driver writing to freed memory. The refill is part of the timed
    // work.
    v.mid.assign(count, 0);
    v.answered.assign(count, 0);
    v.flagged.assign(count, 0);
    v.seen.assign(count, 0);
    v.draft.assign(count, 0);
    v.flags.assign(count, {});
    v.procsd.assign(count, 0);
    SQLULEN fetched = 0;
    // The row count is set to the whole folder, so a single EFetch fills all the arrays. With
    // column-wise binding the buffer length is also the step from one row to the next, so it must
    // equal the element size: 8 for the integers, 1 for the bits and kMessageTextField for the
    // flags.
    const bool ok =
        db.ExecDirect(nullptr,
                      u"SELECT m.uid, m.mid, m.answered, m.flagged, m.seen, m.draft, m.flags::text, m.procsd FROM "
                      u"tblmailmsgs m WHERE m.profile = 5 AND m.uidval = 77 AND m.deldt IS NULL AND m.uid IS NOT "
                      u"NULL ORDER BY m.uid") &&
        db.SetRowCount(nullptr, static_cast<std::uint32_t>(count)) &&
        db.BindCol(nullptr, 1, SQL_C_SBIGINT, uids.data(), 8, indicators[0].data()) &&
        db.BindCol(nullptr, 2, SQL_C_SBIGINT, v.mid.data(), 8, indicators[1].data()) &&
        db.BindCol(nullptr, 3, SQL_C_BIT, v.answered.data(), 1, indicators[2].data()) &&
        db.BindCol(nullptr, 4, SQL_C_BIT, v.flagged.data(), 1, indicators[3].data()) &&
        db.BindCol(nullptr, 5, SQL_C_BIT, v.seen.data(), 1, indicators[4].data()) &&
        db.BindCol(nullptr, 6, SQL_C_BIT, v.draft.data(), 1, indicators[5].data()) &&
        db.BindCol(nullptr, 7, SQL_C_CHAR, v.flags.data(), static_cast<std::int32_t>(kMessageTextField),
                   indicators[6].data()) &&
        db.BindCol(nullptr, 8, SQL_C_BIT, v.procsd.data(), 1, indicators[7].data()) &&
        db.EFetch(nullptr, 0, &fetched, statuses.data());
    // The reset stands first in the condition so that it runs even when a step above failed, and
    // the statement is not left open.
    if (!db.ResetStatement(nullptr, false) || !ok || fetched != count) {
      state.SkipWithError("the plain select failed");
      break;
    }
  }
}

ImapMessageRecord StoreBenchRecord(std::int64_t mid) {
  ImapMessageRecord record{};
  record.mid = mid;
  // A folder other than 77, so that added rows never change the count the read benchmarks expect,
  // in whatever order they run.
  record.uidval = 78;
  record.uid = static_cast<std::uint64_t>(mid);
  record.crc = static_cast<std::uint64_t>(mid) * 7;
  record.size = 2048;
  const std::string msgid = "<new" + std::to_string(mid) + "@bench>";
  // Neither copy brings a terminating zero; the zeroed record supplies it, and BM_BareAddMessage
  // relies on it for strlen. For mid 1000001 the id is <new1000001@bench>, 18 characters.
  std::memcpy(record.msgid, msgid.data(), msgid.size());
  std::memcpy(record.flags, "\\Seen", 5);
  record.intdt = {2026, 3, 1, 12, 0, 0, 0};
  record.seen = 1;
  return record;
}

// The two add benchmarks take their keys from ranges of their own, so that
// either may run first.
constexpr std::int64_t kStoreBenchAddedKeys = 1000000;
constexpr std::int64_t kStoreBenchBareKeys = 2000000;

void BM_AddMessage(benchmark::State& state) {
  StoreBenchSession bench;
  if (!bench.session().OpenStore()) {
    state.SkipWithError("cannot open the store connection");
    return;
  }
  std::int64_t mid = kStoreBenchAddedKeys;
  // The key is raised before use, so the first is 1000001 and a full run of 5000 ends at 1005000,
  // well short of the bare benchmark's range. Building the record is timed here and in
  // BM_BareAddMessage alike.
  for (auto _ : state) {
    if (!bench.session().DbAddMessage(StoreBenchRecord(++mid))) {
      state.SkipWithError("DbAddMessage failed");
      break;
    }
  }
}

void BM_BareAddMessage(benchmark::State& state) {
  StoreBenchSession bench;
  if (!bench.session().OpenStore()) {
    state.SkipWithError("cannot open the store connection");
    return;
  }
  Database& db = *bench.session().StoreConnection();
  const RoutineDescriptor& routine = MailRoutine(u"praddimapmsg");
  std::int64_t profile = kStoreBenchProfile;
  std::int32_t status = 0;
  std::int64_t mid = kStoreBenchBareKeys;
  for (auto _ : state) {
    ImapMessageRecord r = StoreBenchRecord(++mid);
    // The record's numbers are copied to signed 64-bit variables whose addresses can be bound. The
    // first pass holds 2000001, 78, 2000001, 2048 and 14000007, the last being the key times 7.
    std::int64_t numbers[5] = {r.mid, static_cast<std::int64_t>(r.uidval), static_cast<std::int64_t>(r.uid),
                               static_cast<std::int64_t>(r.size), static_cast<std::int64_t>(r.crc)};
    // Describes a text field in place by its address, its capacity and its present length, 5 for
    // "\Seen". The pointer leads into r, so r must live until the call has finished.
    auto text = [](char* value) {
      RoutineArgument argument{value, static_cast<std::int32_t>(kMessageTextField),
                               static_cast<std::uint32_t>(std::strlen(value)), nullptr};
      argument.c_type = SQL_C_CHAR;
      return argument;
    };
    // 23 is the length of a timestamp written with three fraction digits: 19 characters up to the
    // seconds, the point and the digits.
    RoutineArgument time{&r.intdt, static_cast<std::int32_t>(sizeof(r.intdt)), 23, nullptr};
    time.digits = 3;
    RoutineCall call(db, nullptr, routine);
    // Arguments go by position, so this order must follow the routine's parameters; numbers is
    // therefore not passed in one run, as profile and the message id come between its entries.
    const bool ok = call.Start(&status, {{&numbers[0], 0, 0, nullptr},
                                         {&profile, 0, 0, nullptr},
                                         {&numbers[1], 0, 0, nullptr},
                                         {&numbers[2], 0, 0, nullptr},
                                         text(r.msgid),
                                         {&numbers[3], 0, 0, nullptr},
                                         {&numbers[4], 0, 0, nullptr},
                                         time,
                                         {&r.answered, 0, 0, nullptr},
                                         {&r.flagged, 0, 0, nullptr},
                                         {&r.seen, 0, 0, nullptr},
                                         {&r.draft, 0, 0, nullptr},
                                         text(r.flags),
                                         {&r.mine, 0, 0, nullptr},
                                         {&r.procsd, 0, 0, nullptr}});
    // Finish is called first so that it runs even after a failed Start, and status is read only
    // after it has returned.
    if (!call.Finish() || !ok || status != 0) {
      state.SkipWithError("praddimapmsg failed");
      break;
    }
  }
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("mail_store_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "mail_store_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::PrepareStoreBench()) {
    std::fprintf(stderr, "mail_store_bench: cannot prepare the messages and the procedures\n");
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  // Real time is reported because much of the work is done in the server process, which this
  // process's CPU time would not show.
  benchmark::RegisterBenchmark("BM_GetMessagesExtended", vantorel::BM_GetMessagesExtended)
      ->Iterations(vantorel::kStoreBenchReads)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_PlainSelect", vantorel::BM_PlainSelect)
      ->Iterations(vantorel::kStoreBenchReads)
      ->UseRealTime();
  // The fixed count also matters for the keys: left to find a count itself, the library would call
  // the function several times, and each call starts again from the same first key.
  benchmark::RegisterBenchmark("BM_AddMessage", vantorel::BM_AddMessage)
      ->Iterations(vantorel::kStoreBenchAdds)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_BareAddMessage", vantorel::BM_BareAddMessage)
      ->Iterations(vantorel::kStoreBenchAdds)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  {
    // The inner scope closes this connection before the ODBC environment it depends on is
    // released.
    vantorel::BenchClusterParams cluster;
    vantorel::Database admin(cluster.params, nullptr);
    (void)admin.ExecDirect(nullptr, vantorel::StoreBenchDropText().c_str());  // best effort
  }
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}
