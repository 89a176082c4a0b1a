// The two calls the mail synchronisation makes for every message it meets,
// on the private PostgreSQL cluster through RoutineCall: praddimapmsg (a new
// message) and prfindimapmsgex (is this message known already, by its
// Message-ID and CRC and size), against a profile of 100 000 messages.
// Each reports calls per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "database/routines/routine_call.h"
#include "definitions/system_procedures/mail_procedures.h"
#include "foundation/text/utf.h"
#include "mail_bench_table.h"
#include "smoke.h"
#include "system_procedures/system_procedure_fixture.h"

namespace vantorel {
namespace {

// A smoke run: a few calls against a profile of 100 messages.
const int kCalls = bench_support::Sized(10000, 3);
// The loaded messages have the ids 1 to kMessages. BM_AddMessage continues after the last of them
// and BM_FindMessage picks its ids from within the range.
const int kMessages = bench_support::Sized(100000, 100);
constexpr char16_t kDatabase[] = u"vt_mail_procedures_bench";

using Clock = std::chrono::steady_clock;

// FORCE ends the sessions still connected to the database; without it PostgreSQL refuses to drop a
// database that is in use.
std::u16string DropText() { return std::u16string(u"DROP DATABASE IF EXISTS ") + kDatabase + u" WITH (FORCE)"; }

// The message table with its look-up index, the profile's messages, and the
// two procedures as the generator writes them for PostgreSQL.
bool Prepare() {
  BenchClusterParams cluster;
  Database admin(cluster.params, nullptr);
  (void)admin.ExecDirect(nullptr, DropText().c_str());  // a leftover database makes the CREATE below fail
  if (!admin.IsConnected() || !admin.ExecDirect(nullptr, (std::u16string(u"CREATE DATABASE ") + kDatabase).c_str())) {
    return false;
  }
  // A second connection is needed because a PostgreSQL session stays in the database it was opened
  // on, and the tables belong in the new one.
  Database db(cluster.params, kDatabase);
  const auto run = [&db](const std::u16string& sql) { return RunBenchSql(db, sql); };
  // Every value BM_FindMessage searches by follows from the id g: message 250 gets the Message-ID
  // <m250@bench>, the CRC 250 and the size 1000 + 50 = 1050. A change to these formulas must be
  // made there too. The chain of || runs the statements in order and stops at the first that
  // fails.
  if (!db.IsConnected() || !run(bench_support::kMailMessagesTableSql) ||
      !run(u"CREATE INDEX ci_tblmailmsgs_msgid ON tblmailmsgs (profile, lower(msgid))") ||
      !run(u"INSERT INTO tblmailmsgs SELECT g, 5, 77, g, '<m' || g || '@bench>', 1000 + g % 100, g, LOCALTIMESTAMP, "
           u"LOCALTIMESTAMP, false, false, true, false, '', NULL, false, true, false FROM generate_series(1, " +
           NSquemot::ToUtf16(std::to_string(kMessages)) + u") g") ||
      !run(u"ANALYZE tblmailmsgs")) {
    return false;
  }
  test_support::SystemProcedureModel model;
  if (!model.Generate(kDialectPostgreSql)) return false;
  const test_support::Texts texts = model.MainProcedures();
  for (const char16_t* name : {u"praddimapmsg", u"prfindimapmsgex"}) {
    if (!run(test_support::CreateText(texts, name))) return false;
  }
  return true;
}

void ReportRate(benchmark::State& state, Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The rate is worked out here from the steady clock and stored as a finished number; a zero
  // duration gives 0 instead of a division by zero.
  state.counters["calls/s"] = seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
}

// A text argument in a buffer of its own.
struct TextSlot {
  // Room for the 512 characters of the msgid and flags columns and a terminator.
  std::u16string text = std::u16string(600, u'\0');
  SQLLEN indicator = SQL_NTS;

  // The returned argument points into this slot, so the slot must outlive the call and a second
  // Set overwrites the first text. The text must be shorter than 600 units, as nothing here grows
  // the buffer. SQL_NTS has the length taken from the terminator, which also cuts off whatever a
  // longer earlier text left behind it.
  RoutineArgument Set(const std::string& value) {
    const std::u16string wide = NSquemot::ToUtf16(value);
    std::copy(wide.begin(), wide.end(), text.begin());
    text[wide.size()] = u'\0';
    return {text.data(), static_cast<int32_t>(text.size() * sizeof(char16_t)), 512, &indicator};
  }
};

void BM_AddMessage(benchmark::State& state) {
  BenchClusterParams cluster;
  Database db(cluster.params, kDatabase);
  if (!db.IsConnected()) {
    state.SkipWithError("cannot connect through ODBC");
    return;
  }
  const RoutineDescriptor& routine = MailRoutine(u"praddimapmsg");
  // Incremented before use, so the first new message gets 100001 and does not collide with the
  // primary key of a loaded one.
  int64_t mid = kMessages;
  int64_t profile = 5, uidval = 78, uid = 0, size = 2048, crc = 0;
  SQL_TIMESTAMP_STRUCT intdt{2026, 3, 1, 12, 0, 0, 0};
  unsigned char no = 0, yes = 1;
  SQLLEN given = 0;
  TextSlot msgid;
  TextSlot flags;
  int32_t status = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    ++mid;
    uid = mid;
    crc = mid * 7;
    // A new RoutineCall is made in each iteration, so its set-up and clean-up count towards the
    // measured call.
    RoutineCall call(db, nullptr, routine);
    const bool ok = call.Start(&status, {{&mid, 0, 0, &given},
                                         {&profile, 0, 0, &given},
                                         {&uidval, 0, 0, &given},
                                         {&uid, 0, 0, &given},
                                         msgid.Set("<new" + std::to_string(mid) + "@bench>"),
                                         {&size, 0, 0, &given},
                                         {&crc, 0, 0, &given},
                                         {&intdt, 0, 0, &given},
                                         {&no, 0, 0, &given},
                                         {&no, 0, 0, &given},
                                         {&yes, 0, 0, &given},
                                         {&no, 0, 0, &given},
                                         flags.Set("\\Seen"),
                                         {&no, 0, 0, &given},
                                         {&no, 0, 0, &given}});
    // Finish stands first so that it runs even when Start has failed, and so that `status` is read
    // only after the call has ended.
    if (!call.Finish() || !ok || status != 0) {
      state.SkipWithError("praddimapmsg failed");
      break;
    }
  }
  ReportRate(state, start);
}

void BM_FindMessage(benchmark::State& state) {
  BenchClusterParams cluster;
  Database db(cluster.params, kDatabase);
  if (!db.IsConnected()) {
    state.SkipWithError("cannot connect through ODBC");
    return;
  }
  const RoutineDescriptor& routine = MailRoutine(u"prfindimapmsgex");
  int64_t profile = 5, crc = 0, size = 0;
  SQL_TIMESTAMP_STRUCT intdt{};
  SQLLEN given = 0;
  // Marks the last argument as SQL NULL, whatever `intdt` holds.
  SQLLEN null = SQL_NULL_DATA;
  TextSlot msgid;
  int64_t iteration = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    // 7919 is prime and shares no factor with 100000, so the ids jump about the table and none
    // repeats within 100000 calls: 1, 7920, 15839 and so on.
    const int64_t mid = (iteration++ * 7919) % kMessages + 1;
    crc = mid;
    // The same formula as in Prepare: id 7920 has the size 1020.
    size = 1000 + mid % 100;
    RoutineCall call(db, nullptr, routine);
    // Upper case: the look-up ignores the case of the Message-ID.
    bool ok = call.Start(nullptr, {{&profile, 0, 0, &given},
                                   msgid.Set("<M" + std::to_string(mid) + "@BENCH>"),
                                   {&crc, 0, 0, &given},
                                   {&size, 0, 0, &given},
                                   {&intdt, 0, 0, &null}}) &&
              call.NextSet() && db.Fetch(nullptr);
    // The first Fetch, above, demands at least one row; this loop reads the remaining rows so that
    // the result is used up before Finish.
    while (ok && db.Fetch(nullptr)) {
    }
    if (!call.Finish() || !ok) {
      state.SkipWithError("prfindimapmsgex found nothing");
      break;
    }
  }
  ReportRate(state, start);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("mail_procedures_bench");
  // The environment comes before the first Database and is released after the last one is gone, on
  // the failure path as well.
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "mail_procedures_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::Prepare()) {
    std::fprintf(stderr, "mail_procedures_bench: cannot prepare the messages and the procedures\n");
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  // Benchmarks run in the order of registration, so when both are selected FindMessage searches a
  // table that already holds the rows AddMessage put in. Real time is used because much of the
  // work happens in the server process, which this process's CPU time does not include.
  benchmark::RegisterBenchmark("AddMessage", vantorel::BM_AddMessage)->Iterations(vantorel::kCalls)->UseRealTime();
  benchmark::RegisterBenchmark("FindMessage", vantorel::BM_FindMessage)->Iterations(vantorel::kCalls)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  {
    // The block closes the connection before the environment is released below. The drop goes
    // through a connection of its own because PostgreSQL does not let a session drop the database
    // it is connected to.
    vantorel::BenchClusterParams cluster;
    vantorel::Database admin(cluster.params, nullptr);
    (void)admin.ExecDirect(nullptr, vantorel::DropText().c_str());  // best effort; the next run drops it first
  }
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}
