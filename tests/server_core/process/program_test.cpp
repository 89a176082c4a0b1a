// Runs the built vantorel program against a base directory of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/log/message_compiler_file.h"
#include "foundation/log/message_table.h"
#include "foundation/text/utf.h"
#include "read_file.h"
#include "server_core/process/process_init.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

struct Outcome {
  int exit_code = -1;  // -1: ended by a signal or timed out
  std::string out;
  std::string err;
};

// Runs the program with `arguments`; its base directory is `base`. A run that
// has not ended after 60 seconds is killed.
Outcome RunProgram(const std::vector<std::string>& arguments, const std::string& base) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    setenv(kBaseDirectoryVariable, base.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(VANTOREL_PROGRAM));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(VANTOREL_PROGRAM, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Outcome outcome;
  // Drain both pipes while waiting so that a chatty child never blocks.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 1000) <= 0) continue;
    for (pollfd& fd : fds) {
      if (fd.fd < 0 || fd.revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fd.fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fd.fd);
        fd.fd = -1;
        --open;
      } else {
        (&fd == &fds[0] ? outcome.out : outcome.err).append(buffer, got);
      }
    }
  }
  if (open > 0) kill(child, SIGKILL);
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (open == 0 && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

const char kUsage[] =
    "Vantorel verze 2.08.01.27(1.04.01.04 amd64 Vista Core)\n"
    "-r or /r\t\t- registrovat sluzbu\n"
    "-d or /d\t\t- deregistrovat sluzbu\n"
    "-run or /run\t\t- spustit v konzole\n"
    "-start or /start\t- spustit jako sluzbu\n"
    "-writemc or /writemc\t- zapsat MC soubor\n";

class ProgramTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(base_ + name, std::ios::binary) << content;
  }
  std::string Read(const std::string& name) { return test_support::ReadFile(base_ + name); }

  test_support::TemporaryDirectory directory_;
  std::string base_ = directory_.path() + "/";
};

TEST_F(ProgramTest, AnswersTheOneShotSwitches) {
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    int exit_code;
  };
  const Case cases[] = {
      {{}, "", 0},
      {{"--help"}, kUsage, 0},
      {{"/?"}, kUsage, 0},
      {{"-r", "-d"}, std::string(kUsage) + "Neni mozne zaroven registrovat i deregistrovat sluzbu.\n", 1},
      {{"/R", "-i", "Sales"}, "Sluzbu se nepodarilo zaregistrovat.", 1},
      {{"-r"}, "", 0},
      {{"-D"}, "Sluzbu se nepodarilo deregistrovat.", 1},
      {{"-x", "unknown"}, "", 0},
      {{"-g", "1024"}, "Zahajuji generovani DH parametru...selhalo.", 0},
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.arguments);
    const Outcome outcome = RunProgram(c.arguments, base_);
    EXPECT_EQ(outcome.out, c.out) << label;
    EXPECT_EQ(outcome.exit_code, c.exit_code) << label << "\n" << outcome.err;
  }
}

TEST_F(ProgramTest, WritesTheMessageCompilerSource) {
  std::ifstream source(std::string(VANTOREL_SOURCE_DIR) + "/data/czech.msg", std::ios::binary);
  std::ostringstream table;
  table << source.rdbuf();
  Write("czech.msg", table.str());

  const Outcome outcome = RunProgram({"-WriteMC"}, base_);
  EXPECT_EQ(outcome.out, "MC soubor byl radne zapsan.\n");
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;

  const std::u16string expected =
      NSquemot::ToUtf16(NSquemot::BuildMessageCompilerText(NSquemot::ParseMessageTable(table.str()), 0));
  const std::string written = Read("czech.mc");
  ASSERT_EQ(written.size(), expected.size() * 2);
  EXPECT_EQ(std::memcmp(written.data(), expected.data(), written.size()), 0);
  EXPECT_EQ(NSquemot::ToUtf8(std::u16string_view(expected).substr(0, 22)), "MessageIdTypedef=DWORD");
}

TEST_F(ProgramTest, WriteMcWithoutTheMessageTableFails) {
  const Outcome outcome = RunProgram({"/writemc"}, base_);
  EXPECT_EQ(outcome.out, "Soubor chyb se nepodarilo nacist.\n");
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(base_ + "czech.mc"));
}

TEST_F(ProgramTest, ConsoleRunEndsOnceEveryInstanceThreadEnded) {
  Write("instances.cfg", "# two offices\nAlpha\nBeta  # the second\n");
  const Outcome outcome = RunProgram({"-run", "-i", "bad/name"}, base_);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  for (const char* line : {"Instanci vantorel zatim nelze spustit.", "\"bad/name\""}) {
    EXPECT_NE(outcome.err.find(line), std::string::npos) << outcome.err;
  }
}

TEST_F(ProgramTest, ServiceStartRunsEveryInstanceOfTheTable) {
  Write("instances.cfg", "namedinstancesonly\nAlpha\nBeta\n");
  const Outcome outcome = RunProgram({"-start"}, base_);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  for (const char* line :
       {"Instanci vantorel_Alpha zatim nelze spustit.", "Instanci vantorel_Beta zatim nelze spustit."}) {
    EXPECT_NE(outcome.err.find(line), std::string::npos) << outcome.err;
  }
  EXPECT_EQ(outcome.err.find("Instanci vantorel zatim"), std::string::npos) << outcome.err;
}

TEST_F(ProgramTest, CallStackPrintsTheMainThreadsStackBeforeInitialising) {
  const Outcome outcome = RunProgram({"-CALLSTACK", "--help"}, base_);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_NE(outcome.out.find("Call stack"), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.find("Vantorel verze"), std::string::npos);
}

}  // namespace
}  // namespace vantorel
