// Runs the built vantorel program against a base directory of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/log/message_compiler_file.h"
#include "foundation/log/message_table.h"
#include "foundation/text/utf.h"
#include "program_runner.h"
#include "read_file.h"
#include "server_core/process/service_registration.h"
#include "server_core/process/unit_state_probe.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::Outcome;
using test_support::RunProgram;

// The complete help text, compared byte for byte, tabs included. The refusal of contradictory
// switches prints it too, ahead of its own message.
const char kUsage[] =
    "Vantorel verze 2.08.01.27(1.04.01.04 amd64 Vista Core)\n"
    "-r or /r\t\t- registrovat sluzbu\n"
    "-d or /d\t\t- deregistrovat sluzbu\n"
    "-run or /run\t\t- spustit v konzole\n"
    "-start or /start\t- spustit jako sluzbu\n"
    "-writemc or /writemc\t- zapsat MC soubor\n";

// Gives each test a fresh temporary directory that serves as the program's base directory. Tests
// write configuration and message files there, run the program to its end, then check its output,
// its exit code and the files it left behind.
class ProgramTest : public ::testing::Test {
 protected:
  // Registration goes to a unit directory that does not exist, so that no
  // run ever touches the system's own.
  void SetUp() override {
    // The variables are set in the test's own process for the program it starts, and TearDown
    // removes them so that later tests do not inherit them.
    ASSERT_EQ(setenv(kUnitDirectoryVariable, (directory_ / "no-units").c_str(), 1), 0);
    ASSERT_EQ(setenv(kCredentialDirectoryVariable, (directory_ / "no-credentials").c_str(), 1), 0);
    ASSERT_EQ(setenv(kUnitStateVariable, "inactive", 1), 0);
  }
  void TearDown() override {
    for (const char* variable : {kUnitDirectoryVariable, kCredentialDirectoryVariable, kUnitStateVariable}) {
      unsetenv(variable);
    }
  }

  // The stream is a temporary, so the file is flushed and closed by the end of the statement,
  // before the program can read it. Binary mode keeps the bytes as given.
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(base_ + name, std::ios::binary) << content;
  }
  std::string Read(const std::string& name) { return test_support::ReadFile(base_ + name); }
  // An instance that cannot run (its password digest is unknown) ends at
  // once; its messages go to "<name>.log" only.
  void WriteUnusableInstance(const std::string& name) {
    // copy_file without options fails when the target exists, so a test that prepares several
    // instances copies the message table only once.
    if (!std::filesystem::exists(base_ + "czech.msg")) {
      std::filesystem::copy_file(std::string(VANTOREL_SOURCE_DIR) + "/data/czech.msg", base_ + "czech.msg");
    }
    Write(name + ".cfg", "password_hash = nosuch\ncon_log = false\nevent_log = false\nfile_log = true\n");
  }

  test_support::TemporaryDirectory directory_;
  // Built from directory_, which therefore has to stay declared before it. The trailing slash lets
  // Write and Read append plain file names.
  std::string base_ = directory_.path() + "/";
};

TEST_F(ProgramTest, AnswersTheOneShotSwitches) {
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    int exit_code;
  };
  // The unit directory does not exist: every registration says so and fails.
  const std::string units = directory_.path() + "/no-units";
  const std::string no_unit = units + "/vantorel.service: No such file or directory\n";
  // The upper-case /R and -D show that case does not matter, and both dash and slash introduce a
  // switch. A failed registration names the unit file while a failed deregistration names the
  // directory. Not every failure changes the exit code: the refused 1024-bit generation reports
  // its failure in the output yet exits with 0, as do an unknown switch and an empty command line.
  const Case cases[] = {
      {{}, "", 0},
      {{"--help"}, kUsage, 0},
      {{"/?"}, kUsage, 0},
      {{"-r", "-d"}, std::string(kUsage) + "Neni mozne zaroven registrovat i deregistrovat sluzbu.\n", 1},
      {{"/R", "-i", "Sales"}, "Sluzbu se nepodarilo zaregistrovat.\n" + no_unit, 1},
      {{"-r"}, "Sluzbu se nepodarilo zaregistrovat.\n" + no_unit, 1},
      {{"-D"}, "Sluzbu se nepodarilo deregistrovat.\n" + units + ": No such file or directory\n", 1},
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

  // The expected text is built from the same table with the library's own functions, so this
  // checks that the program writes their result unchanged, as UTF-16.
  const std::u16string expected =
      NSquemot::ToUtf16(NSquemot::BuildMessageCompilerText(NSquemot::ParseMessageTable(table.str()), 0));
  const std::string written = Read("czech.mc");
  // Each UTF-16 unit takes two bytes in the file. The size has to match before memcmp, which would
  // otherwise read past the shorter side.
  ASSERT_EQ(written.size(), expected.size() * 2);
  EXPECT_EQ(std::memcmp(written.data(), expected.data(), written.size()), 0);
  // The first 22 units are spelled out here, 16 for the name, one for the equals sign and 5 for
  // the type, so the check does not rest on the library functions alone.
  EXPECT_EQ(NSquemot::ToUtf8(std::u16string_view(expected).substr(0, 22)), "MessageIdTypedef=DWORD");
}

// The base directory starts out empty, so there is no czech.msg to load. The failure must not
// leave an output file behind.
TEST_F(ProgramTest, WriteMcWithoutTheMessageTableFails) {
  const Outcome outcome = RunProgram({"/writemc"}, base_);
  EXPECT_EQ(outcome.out, "Soubor chyb se nepodarilo nacist.\n");
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(base_ + "czech.mc"));
}

TEST_F(ProgramTest, ConsoleRunEndsOnceEveryInstanceThreadEnded) {
  Write("instances.cfg", "# two offices\nAlpha\nBeta  # the second\n");
  WriteUnusableInstance("vantorel");
  // Nothing here tells the program to stop: it has to return by itself once its unusable instance
  // has ended. The slash makes the given name invalid, since it would lead the instance's files
  // into another directory.
  const Outcome outcome = RunProgram({"-run", "-i", "bad/name"}, base_);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("\"bad/name\""), std::string::npos) << outcome.err;
  // The default instance ran and ended; the refused name never ran.
  EXPECT_NE(Read("vantorel.log").find("(1000010)"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(base_ + "bad/name.log"));
}

TEST_F(ProgramTest, ServiceStartRunsEveryInstanceOfTheTable) {
  Write("instances.cfg", "namedinstancesonly\nAlpha\nBeta\n");
  // The default instance gets a configuration as well, although it must not run. Without one, a
  // missing vantorel.log would not prove that the instances file kept it out.
  for (const char* name : {"Alpha", "Beta", "vantorel"}) WriteUnusableInstance(name);
  const Outcome outcome = RunProgram({"-start"}, base_);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  for (const char* log : {"Alpha.log", "Beta.log"}) EXPECT_NE(Read(log).find("(1000010)"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(base_ + "vantorel.log"));
}

TEST_F(ProgramTest, CallStackPrintsTheMainThreadsStackBeforeInitialising) {
  // With --help on the same command line, the missing usage text shows that the call stack switch
  // ends the run before the other switches are answered.
  const Outcome outcome = RunProgram({"-CALLSTACK", "--help"}, base_);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_NE(outcome.out.find("Call stack"), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.find("Vantorel verze"), std::string::npos);
  // The frames carry the names of the program's own functions, demangled:
  // the formatter, the program's entry that called it, and main.
  for (const char* frame : {"\tat NSquemot::FormatCallStack(char*, unsigned long, unsigned short, ucontext_t const*), "
                            "address 0x",
                            "\tat vantorel::ProgramEntry(int, char**), address 0x", "\tat main, address 0x"}) {
    // The first two literals have no comma between them and join into one string, so the loop
    // looks for three frames. The search stops at "0x" because the addresses themselves vary.
    EXPECT_NE(outcome.out.find(frame), std::string::npos) << frame << "\n" << outcome.out;
  }
}

}  // namespace
}  // namespace vantorel
