// The change stamps of a saved customer that two nodes of the orders attach
// (as buyer and as payer), on the private PostgreSQL cluster:
// HistoryStamp::WriteHistory with both nodes due (pi_5 and pi_6 on the main
// database, then on the archive: four calls), against the same four CALL
// texts sent through libpq's PQexecParams with the same values (goal: at
// most 1.3 times). The author alternates from round to round, so that each
// round's main procedures rewrite the three linked orders; the archive's
// versions at the stamp's instant stand after the first round, as for the
// documents a save has already stamped at that instant.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "database/routines/routine_descriptor.h"
#include "definitions/nodes/change_stamp_procedures.h"
#include "documents/history/history_stamp.h"
#include "foundation/text/utf.h"
#include "null_log.h"
#include "two_dependent_stamps.h"

namespace vantorel {
namespace {

constexpr char16_t kStampBenchMain[] = u"vt_history_stamp_bench";
constexpr char16_t kStampBenchArchive[] = u"vt_history_stamp_bench_arch";
constexpr std::int64_t kStampBenchCustomer = 7;
constexpr std::int64_t kStampBenchAuthors[2] = {42, 43};

// 1 March 2026, 11:00:00.250 UTC.
timespec StampBenchInstant() {
  std::tm at{};
  at.tm_year = 2026 - 1900;
  at.tm_mon = 2;
  at.tm_mday = 1;
  at.tm_hour = 11;
  return {timegm(&at), 250'000'000};
}

HistoryStamp StampBenchStamp() {
  const timespec now = StampBenchInstant();
  HistoryStamp stamp(false, nullptr, {}, false, &now);
  stamp.dependents[5] = {nullptr, kStampBenchCustomer};
  stamp.dependents[6] = {nullptr, kStampBenchCustomer};
  return stamp;
}

void StampBenchDrop() {
  for (const char16_t* name : {kStampBenchMain, kStampBenchArchive}) DropBenchDatabase(name);
}

// Both databases with their tables and procedures; ten orders, three of
// them linked to the customer (as buyer, as payer, as both), each with one
// version and one history entry.
bool StampBenchPrepare() {
  for (const char16_t* name : {kStampBenchMain, kStampBenchArchive}) {
    if (!CreateFreshBenchDatabase(name)) return false;
  }
  BenchClusterParams cluster;
  const std::u16string rows =
      u"SELECT g, DATE '2026-01-01', TIMESTAMP '1900-01-01 09:00:00', 41, 'order ' || g, CASE WHEN g IN (1, 3) "
      u"THEN 7 ELSE 8 END, CASE WHEN g IN (2, 3) THEN 7 ELSE 8 END FROM generate_series(1, 10) g";
  const auto install = [&cluster](const char16_t* name, const std::vector<std::u16string>& statements) {
    Database db(cluster.params, name);
    for (const std::u16string& text : statements) {
      if (!db.IsConnected() || !db.ExecDirect(nullptr, text.c_str()) || !db.ResetStatement(nullptr, false)) {
        return false;
      }
    }
    return true;
  };
  std::vector<std::u16string> main = test_support::TwoLinkMainStatements();
  main.push_back(u"INSERT INTO rt_orders (pdk, chdt, chtm, lath, title, customer, payer) " + rows);
  std::vector<std::u16string> archive = test_support::TwoLinkArchiveStatements();
  archive.push_back(
      u"INSERT INTO rt_orders (__histdt__, pdk, chdt, chtm, lath, title, customer, payer) SELECT TIMESTAMP "
      u"'2026-01-01 08:00:00', * FROM (" +
      rows + u") AS v");
  archive.push_back(
      u"INSERT INTO ht_orders (dkey, userid, __histdt__) SELECT g, 41, TIMESTAMP '2026-01-01 08:00:00' FROM "
      u"generate_series(1, 10) g");
  return install(kStampBenchMain, main) && install(kStampBenchArchive, archive);
}

void BM_WriteHistoryTwoNodes(benchmark::State& state) {
  BenchClusterParams cluster;
  Database main(cluster.params, kStampBenchMain);
  Database archive(cluster.params, kStampBenchArchive);
  if (!main.IsConnected() || !archive.IsConnected()) {
    state.SkipWithError("cannot connect through ODBC");
    return;
  }
  const HistoryStamp stamp = StampBenchStamp();
  bench_support::NullLog log;
  std::size_t round = 0;
  for (auto _ : state) {
    if (!stamp.WriteHistory(main, archive, kStampBenchAuthors[round++ % 2], nullptr, &log)) {
      state.SkipWithError("WriteHistory failed");
      break;
    }
  }
  state.counters["calls"] = 4;
}

// The libpq text of a change-stamp routine's CALL: the routine's own
// markers numbered.
std::string StampBenchCallText(std::u16string_view id, bool archive) {
  const RoutineDescriptor routine = ChangeStampRoutine(id, archive);
  const std::string marked = NSquemot::ToUtf8(routine.PostgresCallText(routine.parameters.size()));
  std::string text;
  int number = 0;
  for (const char c : marked) {
    if (c == '?') {
      text += '$' + std::to_string(++number);
    } else {
      text += c;
    }
  }
  return text;
}

void BM_SameCallsThroughLibpq(benchmark::State& state) {
  const std::string info = LibpqConnInfo(*FindBenchCluster());
  PGconn* main = PQconnectdb((info + " dbname=" + NSquemot::ToUtf8(kStampBenchMain)).c_str());
  PGconn* archive = PQconnectdb((info + " dbname=" + NSquemot::ToUtf8(kStampBenchArchive)).c_str());
  if (PQstatus(main) != CONNECTION_OK || PQstatus(archive) != CONNECTION_OK) {
    state.SkipWithError("cannot connect through libpq");
    PQfinish(main);
    PQfinish(archive);
    return;
  }
  const std::string calls[2][2] = {{StampBenchCallText(u"5", false), StampBenchCallText(u"5", true)},
                                   {StampBenchCallText(u"6", false), StampBenchCallText(u"6", true)}};
  // The stamp's values as WriteHistory binds them: the local date and time
  // of 12:00:00.250 in Prague, the universal time, no impersonator.
  const std::string key = std::to_string(kStampBenchCustomer);
  const std::string authors[2] = {std::to_string(kStampBenchAuthors[0]), std::to_string(kStampBenchAuthors[1])};
  const HistoryStamp stamp = StampBenchStamp();
  char date[32];
  char time[32];
  char universal[40];
  (void)std::snprintf(date, sizeof date, "%04d-%02d-%02d 00:00:00", stamp.local_date.year, stamp.local_date.month,
                      stamp.local_date.day);
  (void)std::snprintf(time, sizeof time, "1900-01-01 %02d:%02d:%02d", stamp.local_time.hour, stamp.local_time.minute,
                      stamp.local_time.second);
  (void)std::snprintf(universal, sizeof universal, "%04d-%02d-%02d %02d:%02d:%02d.%03u", stamp.universal_time.year,
                      stamp.universal_time.month, stamp.universal_time.day, stamp.universal_time.hour,
                      stamp.universal_time.minute, stamp.universal_time.second,
                      static_cast<unsigned>(stamp.universal_time.fraction / 1'000'000));
  std::size_t round = 0;
  for (auto _ : state) {
    const char* values[7] = {nullptr, key.c_str(), date, time, authors[round++ % 2].c_str(), nullptr, universal};
    bool ok = true;
    for (const auto& node : calls) {
      for (const bool on_archive : {false, true}) {
        PGresult* result = PQexecParams(on_archive ? archive : main, node[on_archive ? 1 : 0].c_str(),
                                        on_archive ? 7 : 6, nullptr, values, nullptr, nullptr, 0);
        ok = ok && PQresultStatus(result) == PGRES_TUPLES_OK && std::string(PQgetvalue(result, 0, 0)) == "0";
        PQclear(result);
      }
    }
    if (!ok) {
      state.SkipWithError("a CALL through libpq failed");
      break;
    }
  }
  state.counters["calls"] = 4;
  PQfinish(main);
  PQfinish(archive);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("history_stamp_bench");
  // The stamp's local date and time are those of one zone on every machine.
  setenv("TZ", "Europe/Prague", 1);
  tzset();
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "history_stamp_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::StampBenchPrepare()) {
    std::fprintf(stderr, "history_stamp_bench: cannot prepare the databases\n");
    vantorel::StampBenchDrop();
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  benchmark::RegisterBenchmark("BM_WriteHistoryTwoNodes", vantorel::BM_WriteHistoryTwoNodes)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_SameCallsThroughLibpq", vantorel::BM_SameCallsThroughLibpq)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vantorel::StampBenchDrop();
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}
