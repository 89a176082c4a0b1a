// The built program brings an instance up on the private PostgreSQL cluster
// that has none of its databases yet: the core database, the instance's main
// and archive databases and the role accounts of its definitions are made,
// the preparation reports that it cannot generate a schema yet, and a signal
// ends the instance cleanly. A second run finds everything and makes nothing.
// Run as a service, the instance tells the service manager that it runs,
// then that it paused itself, and answers its signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "live_connection.h"
#include "platform/notify_socket.h"
#include "read_file.h"
#include "server_core/housekeeping/housekeeping_event.h"
#include "server_core/process/process_init.h"
#include "server_core/process/service_registration.h"
#include "server_core/process/unit_state_probe.h"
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

// Polls `done` every 20 ms until it answers true or `deadline` passes.
template <typename Done>
bool Until(std::chrono::steady_clock::time_point deadline, Done done) {
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(InstanceStartUpProgram, AsAServiceItReportsReadyThenPausedAndAnswersItsSignals) {
  const std::string socket_path = base_ + "notify";
  const int socket_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(socket_fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  std::string notices;
  const auto heard = [&](const char* what) {
    char buffer[1024];
    ssize_t got = 0;
    while ((got = recv(socket_fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) notices.append(buffer, got).append("\n");
    return notices.find(what) != std::string::npos;
  };

  const pid_t child = fork();
  if (child == 0) {
    setenv(kBaseDirectoryVariable, base_.c_str(), 1);
    setenv(kUnitDirectoryVariable, "/nonexistent/vantorel-test-units", 1);
    setenv(kUnitStateVariable, "inactive", 1);
    setenv(NSquemot::kNotifySocketVariable, socket_path.c_str(), 1);
    execl(VANTOREL_PROGRAM, VANTOREL_PROGRAM, "-start", "-u", cluster_->user.c_str(), "-p", cluster_->password.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // The preparation cannot make the schema yet: the instance pauses itself.
  const bool paused = Until(deadline, [&] { return heard("STATUS=vantorel_T: paused"); });
  EXPECT_TRUE(paused) << notices << Log();
  kill(child, SIGHUP);
  const bool changed = Until(deadline, [&] { return Log().find("Control: 6(config)") != std::string::npos; });
  EXPECT_TRUE(changed) << Log();
  kill(child, SIGTERM);
  int status = 0;
  const bool ended = Until(deadline, [&] { return waitpid(child, &status, WNOHANG) != 0; });
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  (void)heard("");
  close(socket_fd);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::size_t running = notices.find("STATUS=vantorel_T: running\nREADY=1");
  ASSERT_NE(running, std::string::npos) << notices;
  EXPECT_GT(notices.find("STATUS=vantorel_T: paused"), running) << notices;
  EXPECT_GT(notices.find("STOPPING=1"), notices.find("STATUS=vantorel_T: paused")) << notices;
  EXPECT_EQ(notices.find("STOPPING=1"), notices.rfind("STOPPING=1")) << notices;
  const std::string log = Log();
  const std::size_t control = log.find("Control: 6(config)");
  ASSERT_NE(control, std::string::npos) << log;
  // The control line of the instance, under its own message id.
  const std::size_t line_start = log.rfind('\n', control) + 1;
  EXPECT_NE(log.substr(line_start, control - line_start).find("(1000191)"), std::string::npos) << log;
  EXPECT_NE(log.find("(1000095)"), std::string::npos) << log;
  EXPECT_GT(log.find("(1000002)"), control) << log;
}

}  // namespace
}  // namespace vantorel
