/*
 * Feeds argument lists to ParseCommandLine and checks the mode bits, console flag, DH size,
 * instance list, account and password it yields. Parse builds a writable argv as main would get it
 * and keeps its state after parsing, because the parser changes arguments in place. Services
 * reduces a run list to its service names so that whole lists compare at once.
 */
#include "server_core/process/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {
namespace {

struct Parsed {
  CommandLine line;
  std::vector<std::string> arguments;  // argv after parsing
};

Parsed Parse(std::vector<std::string> arguments) {
  // The strings must stay where they are once argv points into them, so the program name goes in
  // first.
  arguments.insert(arguments.begin(), "/opt/vantorel/vantorel");
  std::vector<char*> argv;
  argv.reserve(arguments.size());
  for (std::string& argument : arguments) argv.push_back(argument.data());
  std::FILE* errors = std::tmpfile();
  Parsed parsed{ParseCommandLine(static_cast<int>(argv.size()), argv.data(), errors), {}};
  std::fclose(errors);
  // Copying through c_str() stops at the first zero byte, so an argument the parser has wiped
  // reads as "" even if its std::string keeps its length.
  for (std::string& argument : arguments) parsed.arguments.push_back(argument.c_str());
  return parsed;
}

std::vector<std::optional<std::string>> Services(const RunList& list) {
  std::vector<std::optional<std::string>> services;
  for (const RunRecord& record : list) services.push_back(record.service_name);
  return services;
}

TEST(CommandLineTest, ReadsEverySwitchInBothFormsIgnoringCase) {
  struct Case {
    std::vector<std::string> arguments;
    uint8_t mode;
    bool console_mode;
    int64_t dh_bits;
  };
  // A bare "--" or "/" sets no mode but turns console mode off, while an unknown switch changes
  // nothing. After "-g" a text that is no number gives 0 bits, and a following "-r" still counts
  // as a switch.
  const Case cases[] = {
      {{}, 0, true, 0},
      {{"-R"}, kModeRegister, true, 0},
      {{"/r", "/D"}, kModeRegister | kModeDeregister, true, 0},
      {{"-Start"}, kModeServiceStart, false, 0},
      {{"/RUN"}, kModeConsoleRun, true, 0},
      {{"-run", "-start"}, kModeConsoleRun | kModeServiceStart, false, 0},
      {{"--help"}, kModeUsage, true, 0},
      {{"/?"}, kModeUsage, true, 0},
      {{"-WriteMC"}, kModeWriteMc, true, 0},
      {{"-g", "2048"}, kModeDhParams, true, 2048},
      {{"/g", "abc", "-r"}, kModeDhParams | kModeRegister, true, 0},
      {{"-g", "-r"}, kModeDhParams | kModeRegister, true, 0},
      {{"-g"}, kModeDhParams, true, 0},
      {{"--"}, 0, false, 0},
      {{"/"}, 0, false, 0},
      {{"-x", "run", "-runx", "---"}, 0, true, 0},
      {{"-i", "-r"}, 0, true, 0},  // "-r" is the instance's name here
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.arguments);
    const CommandLine line = Parse(c.arguments).line;
    EXPECT_EQ(line.mode, c.mode) << label;
    EXPECT_EQ(line.console_mode, c.console_mode) << label;
    EXPECT_EQ(line.dh_bits, c.dh_bits) << label;
    EXPECT_FALSE(line.call_stack) << label;
  }
}

TEST(CommandLineTest, CollectsInstancesAndTheAccount) {
  // "bad/name" and the last "-i", which has no value, add no record. The program name is argument
  // 0, so "core" is 8 and "secret" is 10.
  const Parsed parsed = Parse({"-i", "Sales", "/I", "second", "-i", "bad/name", "-u", "core", "/P", "secret", "-i"});
  EXPECT_EQ(Services(parsed.line.run_list),
            (std::vector<std::optional<std::string>>{"vantorel_Sales", "vantorel_second"}));
  EXPECT_EQ(parsed.line.account, "core");
  EXPECT_EQ(parsed.line.password, "secret");
  // The password no longer shows in the process's own arguments.
  EXPECT_EQ(parsed.arguments[10], "");
  EXPECT_EQ(parsed.arguments[8], "core");

  const CommandLine trailing = Parse({"-u"}).line;
  EXPECT_FALSE(trailing.account.has_value());
  EXPECT_FALSE(Parse({"-p"}).line.password.has_value());
}

TEST(CommandLineTest, CallStackStopsTheReading) {
  const CommandLine line = Parse({"-CallStack", "-r"}).line;
  EXPECT_TRUE(line.call_stack);
  EXPECT_EQ(line.mode, 0);
}

TEST(RunListTest, InsertsRecordsAtAPosition) {
  RunList list;
  ASSERT_TRUE(list.Append("A"));
  ASSERT_TRUE(list.Append("B"));
  // A null instance name makes a record without a service name, and its instance name reads back
  // as null.
  ASSERT_TRUE(list.PushFront(nullptr));
  EXPECT_EQ(Services(list), (std::vector<std::optional<std::string>>{std::nullopt, "vantorel_A", "vantorel_B"}));
  EXPECT_EQ(InstanceNameOfService(*list.begin()), nullptr);
  EXPECT_STREQ(InstanceNameOfService(*std::next(list.begin())), "A");
}

}  // namespace
}  // namespace vantorel
