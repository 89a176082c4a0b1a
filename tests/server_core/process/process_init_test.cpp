/*
 * Drives process start and shutdown inside the test program itself: the split of the program path,
 * the ODBC environment, the role account lookup and the connection worker hooks. PointProcessAt
 * redirects the process through environment variables to a temporary directory, so it has to run
 * before InitializeProcess. The state checked here, such as the flags, the role table and the
 * installed hooks, belongs to the whole process, so a successful InitializeProcess is paired with
 * ShutdownProcess and the fake worker pool is reset and unhooked around its test.
 */
#include "server_core/process/process_init.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "database/odbc/odbc_environment.h"
#include "database/sync/role_account_lookup.h"
#include "server_core/core_database/role_account_record.h"
#include "server_core/core_database/role_account_table.h"
#include "server_core/process/http_worker_hooks.h"
#include "server_core/process/process_flags.h"
#include "server_core/process/service_registration.h"
#include "server_core/process/unit_state_probe.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// The base directory keeps its trailing slash, so a file name can be appended to it directly. A
// path without any slash falls back to the current directory, which is why the last expected value
// is built from getcwd.
TEST(ProcessInitTest, SplitsTheProgramPathIntoFileAndBaseDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  struct Case {
    std::string path;
    std::string file_name;
    std::string base_directory;
  };
  const Case cases[] = {
      {"/opt/vantorel/vantorel", "vantorel", "/opt/vantorel/"},
      {"/vantorel", "vantorel", "/"},
      {"bin/vantorel", "vantorel", "bin/"},
      {"vantorel", "vantorel", std::string(cwd) + "/"},
  };
  for (const Case& c : cases) {
    const ProgramLocation location = LocateProgram(c.path);
    EXPECT_EQ(location.file_name, c.file_name) << c.path;
    EXPECT_EQ(location.base_directory, c.base_directory) << c.path;
  }
}

// A base directory of the test's own and, as outside console mode the
// instances file registers the default instance, a unit directory that does
// not exist, never the system's own.
void PointProcessAt(const test_support::TemporaryDirectory& directory) {
  // An ASSERT in a helper returns from the helper only, so a failed setenv is reported but does
  // not stop the calling test.
  ASSERT_EQ(setenv(kBaseDirectoryVariable, (directory.path() + "/").c_str(), 1), 0);
  ASSERT_EQ(setenv(kUnitDirectoryVariable, (directory / "no-units").c_str(), 1), 0);
  ASSERT_EQ(setenv(kCredentialDirectoryVariable, (directory / "no-credentials").c_str(), 1), 0);
  ASSERT_EQ(setenv(kUnitStateVariable, "inactive", 1), 0);
}

TEST(ProcessInitTest, PreparesTheOdbcEnvironmentAndReleasesItAtShutdown) {
  const test_support::TemporaryDirectory directory;
  const std::string base = directory.path() + "/";
  PointProcessAt(directory);
  ASSERT_TRUE(InitializeProcess((base + "vantorel").c_str(), nullptr, nullptr, false));
  // The flag and the handle are checked together, before and after shutdown: readiness has to be
  // announced and withdrawn along with the environment itself.
  EXPECT_NE(ProcessFlags().load() & kProcessOdbcReady, 0);
  EXPECT_NE(ProcessOdbcEnvironment().handle, nullptr);

  ShutdownProcess();
  EXPECT_EQ(ProcessFlags().load() & kProcessOdbcReady, 0);
  EXPECT_EQ(ProcessOdbcEnvironment().handle, nullptr);
  for (const char* variable : {kUnitDirectoryVariable, kCredentialDirectoryVariable, kUnitStateVariable}) {
    unsetenv(variable);
  }
}

// Grants to role accounts find the logins of the process's own table from the
// start on.
TEST(ProcessInitTest, InstallsTheRoleAccountLookupOfTheProcessTable) {
  const test_support::TemporaryDirectory directory;
  PointProcessAt(directory);
  ASSERT_TRUE(InitializeProcess((directory.path() + "/vantorel").c_str(), nullptr, nullptr, false));
  RoleAccount record = {};
  FormatRoleAccountName(1, record.name);
  ProcessRoleAccounts().Replace({MakeStoredRoleAccount(record.name, u"password")});
  // Both sides are pointers, so this compares addresses: the lookup has to hand out the name
  // stored in the process's table, not a copy. The next line compares the text.
  EXPECT_EQ(RoleAccountName(1), GetRoleAccount(1)->name);
  EXPECT_EQ(std::u16string(RoleAccountName(1)), u"r00001");
  EXPECT_EQ(RoleAccountName(2), nullptr);
  ShutdownProcess();
  for (const char* variable : {kUnitDirectoryVariable, kCredentialDirectoryVariable, kUnitStateVariable}) {
    unsetenv(variable);
  }
}

// A pool of connection workers as the hooks see it: two workers that end a
// moment after they are told to stop.
struct FakeWorkerPool {
  static inline std::atomic<int> starts{0};
  static inline std::atomic<int32_t> workers{0};
  static inline std::atomic<bool> stopped{false};
  static inline std::thread ender;

  static HttpWorkerHooks Hooks() {
    HttpWorkerHooks hooks;
    hooks.start_first = [] {
      starts.fetch_add(1);
      workers.store(2);
      return true;
    };
    hooks.stop = [] {
      // Only the first stop starts a thread. Assigning to a std::thread that is still joinable
      // would end the program through std::terminate.
      if (stopped.exchange(true)) return;
      ender = std::thread([] {
        // The count stays at 2 for these 300 ms, which gives ShutdownProcess something measurable
        // to wait for.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        workers.store(0);
      });
    };
    hooks.count = [] { return workers.load(); };
    return hooks;
  }
};

TEST(ProcessInitTest, StartsTheFirstWorkerOnlyForARunningServerAndWaitsForTheLastAtShutdown) {
  const test_support::TemporaryDirectory directory;
  PointProcessAt(directory);
  // The pool's state is static for the plain hooks: a repeated run starts afresh.
  FakeWorkerPool::starts = 0;
  FakeWorkerPool::workers = 0;
  FakeWorkerPool::stopped = false;
  InstallHttpWorkerHooks(FakeWorkerPool::Hooks());
  ASSERT_TRUE(InitializeProcess((directory.path() + "/vantorel").c_str(), nullptr, nullptr, false));
  EXPECT_EQ(FakeWorkerPool::starts.load(), 0);
  ShutdownProcess();  // tells a pool without workers to stop; nothing to wait for
  // Even with no workers, the stop hook has started its thread. It has to finish before the second
  // round, or its late store of 0 would wipe out the new workers and the next stop would assign to
  // a joinable thread.
  FakeWorkerPool::ender.join();
  FakeWorkerPool::stopped = false;

  ASSERT_TRUE(InitializeProcess((directory.path() + "/vantorel").c_str(), nullptr, nullptr, true));
  EXPECT_EQ(FakeWorkerPool::starts.load(), 1);
  EXPECT_FALSE(FakeWorkerPool::stopped.load());
  const auto start = std::chrono::steady_clock::now();
  ShutdownProcess();
  EXPECT_TRUE(FakeWorkerPool::stopped.load());
  EXPECT_EQ(FakeWorkerPool::workers.load(), 0);
  // The clock was started before ShutdownProcess, and the workers end 300 ms after the stop hook
  // runs, so an earlier return would mean that shutdown did not wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  FakeWorkerPool::ender.join();
  // The hooks outlive this test, so empty ones replace the fake pool before another test starts
  // the process.
  InstallHttpWorkerHooks({});
  for (const char* variable : {kUnitDirectoryVariable, kCredentialDirectoryVariable, kUnitStateVariable}) {
    unsetenv(variable);
  }
}

}  // namespace
}  // namespace vantorel
