// The user manager: Load of 10 000 and 100 000 generated users from the
// private PostgreSQL cluster (one call, one block fetch), against the same
// result set read row by row; and BindUser + Reset from 1, 4 and 8 threads,
// against a bare read lock and unlock of an entry's lock words.
#include <benchmark/benchmark.h>
#include <sqlext.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_cluster.h"
#include "database/database.h"
#include "definitions/columns/user_system_columns.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "smoke.h"
#include "system_procedures/system_procedure_fixture.h"
#include "users/user_context.h"
#include "users/user_manager.h"
#include "users/user_seams.h"

namespace vantorel {
namespace {

using Clock = std::chrono::steady_clock;

// Drops each text and reports nothing pending, so that no log output is timed along with Load.
class QuietLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t /*id*/, const char* /*text*/) override { return 0; }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

// Notes when the load takes its write lock (the session table is re-pointed
// right after it).
class TimingWeb final : public UserWebServer {
 public:
  bool IsUserLive(int64_t /*user_key*/) override { return false; }
  void NotifyUserSessions(int64_t /*user_key*/, uint8_t /*reason*/) override {}
  void NotifyLiveClients(uint8_t /*reason*/) override {}
  void SetNotificationFlags(uint8_t /*bits*/) override {}
  void ClearNotificationFlags(uint8_t /*bits*/) override {}
  uint8_t NotificationFlags() const override { return 0; }
  void CloseAllSessions() override {}
  void CloseUserSessions(int64_t /*user_key*/) override {}
  // Each load overwrites the time, so BM_Load has to read it before the next one starts.
  void RebindSessions(const std::function<UserEntry*(int64_t)>& /*find*/) override { locked_at = Clock::now(); }
  Clock::time_point locked_at;
};

class BenchContext final : public UserContext {
 public:
  uint16_t UsersRoleCount() const override { return 10; }
  UserTextLengths UsersTextLengths() const override {
    UserTextLengths lengths{};
    // The widths agree with the columns Prepare creates: varchar(64) for the login and the
    // generated texts, varchar(128) for the secret.
    lengths.fill(64);
    lengths[static_cast<std::size_t>(UserText::kPasswordText)] = 128;
    return lengths;
  }
  std::size_t UsersDigestSize() const override { return 16; }
  UserWebServer* UsersWebServer() const override { return web; }
  // BM_Load sets it to its TimingWeb; in BindWorld it stays null, as nothing is loaded there.
  TimingWeb* web = nullptr;
};

// The number of users is part of the name, so each size has a database of its own: 100 users give
// vt_user_manager_bench_100.
std::u16string DatabaseName(int users) { return u"vt_user_manager_bench_" + NSquemot::ToUtf16(std::to_string(users)); }

// The users table with every user column, `users` generated rows, the
// messages table and prgetusers as the generator writes it.
bool Prepare(int users) {
  BenchClusterParams cluster;
  Database admin(cluster.params, nullptr);
  // What an earlier run left under this name is dropped first, and FORCE ends connections still
  // open to it, so the tables are created in an empty database. This needs a connection that is
  // not to the database itself, hence the separate admin one.
  const std::u16string name = DatabaseName(users);
  (void)admin.ExecDirect(nullptr, (u"DROP DATABASE IF EXISTS " + name + u" WITH (FORCE)").c_str());
  (void)admin.ResetStatement(nullptr, false);
  if (!admin.ExecDirect(nullptr, (u"CREATE DATABASE " + name).c_str())) return false;
  Database db(cluster.params, name.c_str());
  const auto run = [&db](const std::u16string& sql) { return RunBenchSql(db, sql); };
  // The three lists grow in step: the n-th definition, the n-th value and the n-th name belong to
  // one column. A column added to one list alone would make the CREATE or the INSERT fail, or
  // shift the values.
  std::u16string columns =
      u"pdk bigint PRIMARY KEY, xc_del boolean, xc_arch boolean, login varchar(64), secret "
      u"varchar(128)";
  std::u16string values = u"g, false, false, 'user' || g, md5(g::text)";
  std::u16string names = u"pdk, xc_del, xc_arch, login, secret";
  for (const UserSystemColumn& column : UserSystemColumns()) {
    // These two are already in the lists, as login and secret.
    if (column.attribute == ReferencedField::kUserId || column.attribute == ReferencedField::kPassword) continue;
    const std::u16string column_name(column.column);
    names += u", " + column_name;
    // With a start of 0, rfind looks only at the beginning of the name, so this is a test for the
    // prefix.
    if (column_name.rfind(u"__r_", 0) == 0) {
      // No live right: the load then loads no message caches.
      columns += u", " + column_name + u" boolean";
      // The other rights alternate: false for user 1, true for user 2.
      values += column_name == u"__r_live__" ? u", false" : u", g % 2 = 0";
    } else if (column_name == u"__role__") {
      columns += u", " + column_name + u" integer";
      // Roles run from 1 to 5 (user 4 gets 5, user 5 gets 1), inside the ten roles that
      // BenchContext reports.
      values += u", 1 + g % 5";
    } else if (column_name == u"__division__" || column_name == u"__intid__" || column_name == u"__mail_profile__") {
      columns += u", " + column_name + u" bigint";
      values += u", g";
    } else if (column_name == u"__sms_auth__") {
      columns += u", " + column_name + u" varchar(1)";
      values += u", 'S'";
    } else {
      columns += u", " + column_name + u" varchar(64)";
      values += u", 'text ' || g";
    }
  }
  // Each statement runs only if the one before it succeeded. The series numbers the rows from 1 to
  // `users`, and that number is also the primary key.
  if (!db.IsConnected() || !run(u"CREATE TABLE rt_users (" + columns + u")") ||
      !run(u"INSERT INTO rt_users (" + names + u") SELECT " + values + u" FROM generate_series(1, " +
           NSquemot::ToUtf16(std::to_string(users)) + u") g") ||
      !run(u"CREATE TABLE messages (id bigint PRIMARY KEY)")) {
    return false;
  }
  test_support::SystemProcedureModel model(test_support::UsersShape::kDocuments, false, false);
  (void)model.Generate(kDialectPostgreSql);
  // Of the procedures the model generates, only prgetusers is created here; the rest are passed
  // over.
  for (const auto& text : model.MainProcedures()) {
    if (text.find(u"PROCEDURE public.prgetusers(") != std::u16string::npos && !run(text)) return false;
  }
  return true;
}

// ru_maxrss is the peak of the whole process, in KiB on Linux, and it does not fall when memory is
// freed.
long MaxRssKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_Load(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  // Runs before the timed loop, but again for each call of this function, and the library may call
  // it several times while it looks for a fitting number of iterations.
  if (!Prepare(users)) {
    state.SkipWithError("could not prepare the users database");
    return;
  }
  BenchClusterParams cluster;
  Database db(cluster.params, DatabaseName(users).c_str());
  TimingWeb web;
  BenchContext context;
  context.web = &web;
  QuietLog log;
  UserManager manager(context);
  double locked_seconds = 0;
  // Taken after the database is prepared and the manager built. Since it is a peak, the later
  // difference shows only what Load needed above the highest point reached earlier in the process,
  // by a smaller size for instance.
  const long rss_before = MaxRssKib();
  for (auto _ : state) {
    if (!manager.Load(log, db)) {
      state.SkipWithError("load failed");
      return;
    }
    // Counts from the rebinding of the sessions to the return of Load, so work that Load does
    // after it has released the lock would count too.
    locked_seconds += std::chrono::duration<double>(Clock::now() - web.locked_at).count();
  }
  state.counters["users"] = users;
  // Seconds summed over all turns become milliseconds per load: 0.5 s in 10 turns gives 50.
  state.counters["write_lock_ms"] = 1000 * locked_seconds / static_cast<double>(state.iterations());
  state.counters["max_rss_growth_kib"] = static_cast<double>(MaxRssKib() - rss_before);
}
// A smoke run loads 100 users once.
void LoadSizes(benchmark::internal::Benchmark* benchmark) {
  if (bench_support::SmokeRun()) {
    benchmark->Arg(100)->Iterations(1);
  } else {
    benchmark->Arg(10000)->Arg(100000);
  }
}
BENCHMARK(BM_Load)->Apply(LoadSizes)->Unit(benchmark::kMillisecond);

// The reference: the same 43 columns read with one fetch per row.
void BM_RowByRowReference(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  if (!Prepare(users)) {
    state.SkipWithError("could not prepare the users database");
    return;
  }
  BenchClusterParams cluster;
  Database db(cluster.params, DatabaseName(users).c_str());
  // The cursor that the CALL opens lives only as long as its transaction, so BEGIN comes before it
  // and COMMIT only after the last row has been fetched.
  for (auto _ : state) {
    (void)db.ExecDirect(nullptr, u"BEGIN");
    (void)db.ResetStatement(nullptr, false);
    (void)db.ExecDirect(nullptr, u"CALL prgetusers(NULL, NULL, NULL);FETCH ALL FROM prgetusers_3");
    (void)db.NextSet(nullptr, 1);
    // 129 units hold the longest text, 128 characters, and its terminator. The driver writes into
    // these buffers at each fetch, so neither vector may be resized once its columns are bound.
    std::vector<std::vector<char16_t>> buffers(43, std::vector<char16_t>(129));
    std::vector<SQLLEN> indicators(43);
    // ODBC numbers the columns from 1, the vectors from 0.
    for (uint16_t c = 0; c < 43; ++c) {
      (void)db.BindCol(nullptr, static_cast<uint16_t>(c + 1), SQL_C_WCHAR, buffers[c].data(),
                       static_cast<int32_t>(buffers[c].size() * 2), &indicators[c]);
    }
    int rows = 0;
    while (db.Fetch(nullptr)) ++rows;
    benchmark::DoNotOptimize(rows);
    (void)db.ResetStatement(nullptr, false);
    (void)db.ExecDirect(nullptr, u"COMMIT");
    (void)db.ResetStatement(nullptr, false);
  }
  state.counters["users"] = users;
}
BENCHMARK(BM_RowByRowReference)->Apply(LoadSizes)->Unit(benchmark::kMillisecond);

// A table of 1000 hand-filled users for the binding benchmarks.
struct BindWorld {
  // No database is needed: the columns are filled first, the entries are built from them, and only
  // then does the manager take over the table.
  BindWorld() {
    auto table = std::make_unique<UserTable>(1000, DefaultUserTextLengths(), 16);
    for (uint64_t row = 0; row < 1000; ++row) {
      table->columns().keys[row] = static_cast<int64_t>(row);
      table->columns().roles[row] = 1;
      // The texts of a column lie one after another at a fixed width, so a row's text starts at
      // row * width. Only its first character is set: row 27 gets 'b'.
      table->columns().texts[0][row * table->columns().widths[0]] = static_cast<char16_t>(u'a' + row % 26);
    }
    table->BuildEntries(10, {}, {});
    manager.ReplaceTable(std::move(table));
  }
  BenchContext context;
  UserManager manager{context};
};

BindWorld& World() {
  // A local static is built once even when several threads arrive here together, so they all share
  // one table.
  static BindWorld world;
  return world;
}

void BM_BindUserAndReset(benchmark::State& state) {
  UserManager& manager = World().manager;
  NSquemot::RequestContext request(nullptr);
  int64_t key = state.thread_index();
  for (auto _ : state) {
    benchmark::DoNotOptimize(manager.BindUser(request, key));
    request.Reset();
    // 7 and 1000 have no common divisor, so a thread visits all 1000 keys before one comes again;
    // after 995 comes 2.
    key = (key + 7) % 1000;
  }
}
BENCHMARK(BM_BindUserAndReset)->Threads(1)->Threads(4)->Threads(8);

void BM_EntryReadLockReference(benchmark::State& state) {
  // Each thread takes the entry of its own index, so the threads do not contend for one lock. Keys
  // 0 to 7 are among the 1000 filled in, which is why the result is used unchecked.
  UserEntry& entry = *World().manager.FindUserByKey(state.thread_index());
  for (auto _ : state) {
    entry.LockRead();
    entry.UnlockRead();
  }
}
BENCHMARK(BM_EntryReadLockReference)->Threads(1)->Threads(4)->Threads(8);

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  // The library takes its own flags out of argv first. The cluster and the ODBC environment have
  // to be there before a benchmark opens a Database, and the environment is released only after
  // the last one has finished.
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("user_manager_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "user_manager_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}
