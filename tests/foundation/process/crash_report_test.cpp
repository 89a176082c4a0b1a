#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>

#include "read_file.h"
#include "temporary_directory.h"

// NOLINTNEXTLINE(readability-redundant-declaration): POSIX asks the program to declare it
extern char** environ;

namespace NSquemot {
namespace {

namespace fs = std::filesystem;
using vantorel::test_support::ReadFile;
using vantorel::test_support::TemporaryDirectory;

const std::regex kFrameLine(
    R"(\tat [^\n]*, address 0x[0-9A-F]+ \(\+0x[0-9A-F]+\), pure 0x[0-9A-F]+ \(\+0x[0-9A-F]+\)\.\n)"
    R"(in [^\n]* \(0x[0-9A-F]+\)(, err: \d+)?\n)");

// Runs the crashing helper in a fresh crash directory and keeps what it left.
class CrashReportTest : public ::testing::Test {
 protected:
  // Answers the signal that ended the child, 0 when it exited.
  int Run(const char* mode) {
    const std::string output = directory_ / "stdout.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string& directory = directory_.path();
    char* arguments[] = {const_cast<char*>(CRASH_REPORT_HELPER), const_cast<char*>(mode),
                         const_cast<char*>(directory.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, CRASH_REPORT_HELPER, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

  TemporaryDirectory directory_;
};

void ExpectReport(const std::string& text, const std::string& header_prefix, const char* frame_name) {
  const std::regex header("\\*\\*\\* " + header_prefix + "Call stack thread \\d+ \\*\\*\\*\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(text, match, header)) << text;
  EXPECT_EQ(match.position(0), 0);
  EXPECT_TRUE(std::regex_search(text, kFrameLine)) << text;
  EXPECT_NE(text.find("\tat " + std::string(frame_name)), std::string::npos) << text;
}

TEST_F(CrashReportTest, NullDereferenceLeavesCallStackFile) {
  struct Case {
    const char* mode;
  };
  // The second case crashes while the thread registry is held: the report
  // still comes, the registry taken with a bounded try.
  for (const auto& c : {Case{"null"}, Case{"null-holding-registry"}}) {
    SCOPED_TRACE(c.mode);
    fs::remove(directory_ / "callstack.txt");
    EXPECT_EQ(Run(c.mode), SIGSEGV);
    const std::string report = ReadFile(directory_ / "callstack.txt");
    ExpectReport(report, "Context ", "CrashByNullDereference");
    // The report starts at the faulting function.
    EXPECT_EQ(report.find("\tat "), report.find("\tat CrashByNullDereference"));
    EXPECT_EQ(fs::status(directory_ / "callstack.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(CrashReportTest, PureCallWithoutLogGoesToTheFile) {
  EXPECT_EQ(Run("pure"), SIGABRT);
  const std::string report = ReadFile(directory_ / "cannot_allocate.txt");
  ASSERT_EQ(report.rfind("Pure function call\n", 0), 0u) << report;
  ExpectReport(report.substr(19), "", "NSquemot::OnPureCall()");
  EXPECT_NE(report.find("\tat CountCornersDuringConstruction"), std::string::npos) << report;
  // The abort that follows is reported as a fatal signal too.
  ExpectReport(ReadFile(directory_ / "callstack.txt"), "Context ", "");
}

TEST_F(CrashReportTest, PureCallInAThreadWithLogIsMessage9999999) {
  EXPECT_EQ(Run("pure-in-logged-thread"), SIGABRT);
  const std::string logged = ReadFile(directory_ / "stdout.txt");
  ASSERT_EQ(logged.rfind("9999999 Pure function call\n", 0), 0u) << logged;
  ExpectReport(logged.substr(27), "", "CountCornersDuringConstruction");
  EXPECT_FALSE(fs::exists(directory_ / "cannot_allocate.txt"));
}

}  // namespace
}  // namespace NSquemot
