// The built program brings an instance up on a PostgreSQL cluster of its
// own that has none of its databases yet: the core database, the
// instance's main and archive databases, the role accounts and role logins
// of its definitions and the whole schema are made, the instance reports
// that it is ready, and a signal ends it cleanly. A second run finds
// everything and installs nothing. Run as a service with a login that may
// not create roles, the instance tells the service manager that it runs,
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

#include "cluster_roles_test.h"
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

class InstanceStartUpProgram : public test_support::ClusterRolesTest {
 protected:
  void SetUp() override {
    databases_ = {kDatabases[0], kDatabases[1], kDatabases[2]};
    roles_ = {u"r00001", u"r00002", u"r00003", u"lg_vantorel_t", u"vt_program"};
    ClusterRolesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(setenv(kHousekeepingWaitVariable, "100", 1), 0);
    std::filesystem::copy_file(std::string(VANTOREL_SOURCE_DIR) + "/data/czech.msg", base_ + "czech.msg");
    std::ofstream(base_ + "instances.cfg") << "namedinstancesonly\nT\n";
  }

  // The instance's settings with a login of its own that may create
  // databases and, with `create_roles`, roles.
  void Configure(bool create_roles) {
    Run(std::u16string(u"CREATE ROLE vt_program LOGIN CREATEDB ") + (create_roles ? u"CREATEROLE " : u"") +
        u"PASSWORD 'Program-1'");
    const std::string config = base_ + "T.cfg";
    std::ofstream(config) << "con_log = false\nevent_log = false\nfile_log = true\nport = 0\nsport = 0\n"
                          << "dsn = " << cluster_->dsn << "\ndb_userid = vt_program\ndb_password = Program-1"
                          << "\ndaddir = " << VANTOREL_SOURCE_DIR << "/data/definitions/\n";
    ASSERT_EQ(chmod(config.c_str(), 0600), 0);
  }

  void TearDown() override {
    unsetenv(kHousekeepingWaitVariable);
    ClusterRolesTest::TearDown();
  }

  std::string Log() const { return test_support::ReadFile(base_ + "T.log"); }

  // Runs `vantorel -run -i T` with the cluster's superuser for the core
  // database until the log holds `message` (the ready message), then sends
  // SIGTERM; answers the exit code (-1: no clean exit in time).
  int RunUntil(const char* message) {
    const std::string log_before = Log();
    const std::string superuser = cluster_->user;
    const std::string password = cluster_->password;
    const pid_t child = fork();
    if (child == 0) {
      setenv(kBaseDirectoryVariable, base_.c_str(), 1);
      execl(VANTOREL_PROGRAM, VANTOREL_PROGRAM, "-run", "-i", "T", "-u", superuser.c_str(), "-p", password.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (Log().find(message, log_before.size()) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(child, SIGTERM);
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
    Database core;
    return core.Connect(admin_params_, u"vantorelcore") ? QueryInt(core, u"SELECT count(*)::integer FROM roles") : -1;
  }

  test_support::TemporaryDirectory directory_;
  const std::string base_ = directory_.path() + "/";
};

TEST_F(InstanceStartUpProgram, AFirstRunCreatesTheDatabasesAndASecondFindsThem) {
  Configure(true);
  ASSERT_EQ(RunUntil("(1000097)"), 0) << Log();
  const std::string first = Log();
  for (const char* expected :
       {"(1000001)", "(1000070) ", "vantorel_T)", "vantorel_T_ARCHIVE)", "(1000094)", "(1000097)", "(1000002)"}) {
    EXPECT_NE(first.find(expected), std::string::npos) << expected << "\n" << first;
  }
  EXPECT_LT(first.find("(1000094)"), first.find("(1000097)")) << first;
  for (const char16_t* name : kDatabases) {
    EXPECT_EQ(
        QueryInt(admin_, u"SELECT count(*)::integer FROM pg_database WHERE datname = '" + std::u16string(name) + u"'"),
        1);
  }
  // The canonical definitions have three roles, each with its login.
  EXPECT_EQ(RoleAccounts(), 3);
  EXPECT_EQ(QueryInt(admin_,
                     u"SELECT count(*)::integer FROM pg_roles WHERE rolname IN ('r00001', 'r00002', "
                     u"'r00003') AND rolcanlogin"),
            3);

  ASSERT_EQ(RunUntil("(1000097)"), 0) << Log();
  const std::string second = Log().substr(first.size());
  EXPECT_EQ(second.find("(1000070)"), std::string::npos) << second;
  EXPECT_EQ(second.find("(1000094)"), std::string::npos) << second;
  for (const char* expected : {"(1000001)", "(1000097)", "(1000002)"}) {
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
  Configure(false);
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
  // The instance's login may not create the role logins: the preparation
  // fails and the instance pauses itself.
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
