// The built program brings an instance up on the private PostgreSQL cluster
// that has none of its databases yet: the core database, the instance's main
// and archive databases and the role accounts of its definitions are made,
// the preparation reports that it cannot generate a schema yet, and a signal
// ends the instance cleanly. A second run finds everything and makes nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "live_connection.h"
#include "read_file.h"
#include "server_core/housekeeping/housekeeping_event.h"
#include "server_core/process/process_init.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// The names the instance T gets, as PostgreSQL folds them.
const char16_t* const kDatabases[] = {u"vantorelcore", u"vantorel_t", u"vantorel_t_archive"};

class InstanceStartUpProgram : public test_support::LiveConnection {
 protected:
  void SetUp() override {
    LiveConnection::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(admin_.Connect(params_, nullptr));
    DropDatabases();
    ASSERT_EQ(setenv(kHousekeepingWaitVariable, "100", 1), 0);
    std::filesystem::copy_file(std::string(VANTOREL_SOURCE_DIR) + "/data/czech.msg", base_ + "czech.msg");
    std::ofstream(base_ + "instances.cfg") << "namedinstancesonly\nT\n";
    const std::string config = base_ + "T.cfg";
    std::ofstream(config) << "con_log = false\nevent_log = false\nfile_log = true\n"
                          << "dsn = " << cluster_->dsn << "\ndb_userid = " << cluster_->user
                          << "\ndb_password = " << cluster_->password << "\ndaddir = " << VANTOREL_SOURCE_DIR
                          << "/data/definitions/\n";
    ASSERT_EQ(chmod(config.c_str(), 0600), 0);
  }

  void TearDown() override {
    unsetenv(kHousekeepingWaitVariable);
    if (admin_.IsConnected()) DropDatabases();
  }

  void DropDatabases() {
    for (const char16_t* name : kDatabases) {
      (void)admin_.ResetStatement(nullptr, false);
      (void)admin_.ExecDirect(nullptr, (u"DROP DATABASE IF EXISTS " + std::u16string(name) + u" WITH (FORCE)").c_str());
    }
    (void)admin_.ResetStatement(nullptr, false);
  }

  std::string Log() const { return test_support::ReadFile(base_ + "T.log"); }

  // Runs `vantorel -run -i T` with the cluster's login for the core
  // database until the log holds 1000095, then sends SIGINT; answers the
  // exit code (-1: no clean exit in time).
  int RunUntilPrepared() {
    const std::string log_before = Log();
    const pid_t child = fork();
    if (child == 0) {
      setenv(kBaseDirectoryVariable, base_.c_str(), 1);
      execl(VANTOREL_PROGRAM, VANTOREL_PROGRAM, "-run", "-i", "T", "-u", cluster_->user.c_str(), "-p",
            cluster_->password.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (Log().find("(1000095)", log_before.size()) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(child, SIGINT);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  long RoleAccounts() {
    DbConnectParams core_params(DbConnectParams::kFallBackToSystemDatabase, u"");
    core_params.Set(dsn_.c_str(), nullptr, user_.c_str(), password_.c_str());
    Database core(core_params, u"vantorelcore");
    return core.IsConnected() ? QueryInt(core, u"SELECT count(*)::integer FROM roles") : -1;
  }

  Database admin_;
  test_support::TemporaryDirectory directory_;
  const std::string base_ = directory_.path() + "/";
};

TEST_F(InstanceStartUpProgram, AFirstRunCreatesTheDatabasesAndASecondFindsThem) {
  ASSERT_EQ(RunUntilPrepared(), 0) << Log();
  const std::string first = Log();
  for (const char* expected : {"(1000001)", "(1000070) ", "vantorel_T)", "vantorel_T_ARCHIVE)", "(1000059)",
                               "(1000095)", "(1000191)", "(1000002)"}) {
    EXPECT_NE(first.find(expected), std::string::npos) << expected << "\n" << first;
  }
  EXPECT_LT(first.find("(1000059)"), first.find("(1000095)")) << first;
  for (const char16_t* name : kDatabases) {
    EXPECT_EQ(
        QueryInt(
            admin_,
            (u"SELECT count(*)::integer FROM pg_database WHERE datname = '" + std::u16string(name) + u"'").c_str()),
        1);
  }
  // The canonical definitions have three roles.
  EXPECT_EQ(RoleAccounts(), 3);

  ASSERT_EQ(RunUntilPrepared(), 0) << Log();
  const std::string second = Log().substr(first.size());
  EXPECT_EQ(second.find("(1000070)"), std::string::npos) << second;
  for (const char* expected : {"(1000001)", "(1000059)", "(1000095)", "(1000191)", "(1000002)"}) {
    EXPECT_NE(second.find(expected), std::string::npos) << expected << "\n" << second;
  }
  EXPECT_EQ(RoleAccounts(), 3);
}

}  // namespace
}  // namespace vantorel
