// The unit's text and the removal of service names from it.
#include "server_core/process/service_unit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_core/process/service_name_removal.h"
#include "server_core/process/service_registration.h"
#include "server_core/process/unit_state_probe.h"

namespace vantorel {
namespace {

// Round trip: what FormatServiceUnit writes, ParseServiceUnit must give back unchanged. The second
// case puts -start and quotes into both the program path and the extra arguments, so text that
// only looks like the start of the names must not be taken for it. The third has no names at all
// and a doubled percent sign that must stay doubled.
TEST(ServiceUnitTest, ReadsBackWhatItWrites) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::string> extra_arguments;
    std::string program;
  };
  const Case cases[] = {
      {{"vantorel", "vantorel_MailSync"}, std::nullopt, "/opt/vantorel/vantorel"},
      {{"vantorel_A", "vantorel_A_MailSync"}, "-u \"x\\\" -start -u y\"", "/opt/my \"odd\" -start dir/vantorel"},
      {{}, "-u \"a%%b\"", "/opt/a\\b/vantorel"},
  };
  for (const Case& c : cases) {
    const ServiceUnit unit{c.names, c.extra_arguments};
    const std::string text = FormatServiceUnit(unit, c.program, "/etc/vantorel");
    const ServiceUnit read = ParseServiceUnit(text);
    EXPECT_EQ(read.service_names, c.names) << text;
    EXPECT_EQ(read.extra_arguments, c.extra_arguments) << text;
    // The credential line belongs to units with extra arguments: the first case has none and must
    // lack the line, the other two must have it, with the directory given as the third argument.
    EXPECT_EQ(text.find("LoadCredential=core-password:/etc/vantorel/core-password\n") != std::string::npos,
              c.extra_arguments.has_value())
        << text;
  }
}

// systemd expands % specifiers and $ variables in command lines, so both are doubled, while quotes
// and backslashes get a backslash. An empty word still becomes a pair of quotes, as it would
// otherwise vanish from the command line, and UTF-8 bytes pass unchanged.
TEST(ServiceUnitTest, QuotesOneWordForSystemd) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a b", "\"a b\""},
      {"100%", "\"100%%\""},
      {"$HOME", "\"$$HOME\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"zlutoucky kun \xc5\xbe", "\"zlutoucky kun \xc5\xbe\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteForSystemd(c.text), c.quoted) << c.text;
}

TEST(ServiceUnitTest, FindsControlCharacters) {
  for (const char* text : {"a\nb", "\t", "x\x7f", "\x1b[0m", "\r"}) EXPECT_TRUE(HasControlCharacter(text)) << text;
  // The UTF-8 bytes are negative where char is signed, so a plain "less than 0x20" comparison
  // would wrongly report them.
  for (const char* text : {"", "a b", "%$\"\\", "\xc5\xbe"}) EXPECT_FALSE(HasControlCharacter(text)) << text;
}

// Surrounding blanks and the newline are dropped, but case counts: "Active" is as unknown as an
// empty answer.
TEST(ServiceUnitTest, ParsesTheWordsOfIsActive) {
  struct Case {
    const char* answer;
    UnitState state;
  };
  const Case cases[] = {
      {"active\n", UnitState::kActive},
      {"reloading", UnitState::kReloading},
      {"activating\n", UnitState::kActivating},
      {" inactive \n", UnitState::kInactive},
      {"failed\n", UnitState::kFailed},
      {"deactivating\n", UnitState::kDeactivating},
      {"", UnitState::kUnknown},
      {"maintenance\n", UnitState::kUnknown},
      {"Active\n", UnitState::kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUnitState(c.answer), c.state) << c.answer;
}

// Answers the scripted states in turn (the last one for ever) and counts the
// questions.
struct ScriptedProbe {
  // Must hold at least one state: with none, size() - 1 would wrap round and the index would run
  // past the end.
  std::vector<UnitState> answers;
  int asked = 0;
  UnitState operator()() {
    // Stops at the last answer: with three answers, the sixth question (asked is 5) gives min(5,
    // 2) = 2.
    const std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(asked), answers.size() - 1);
    ++asked;
    return answers[index];
  }
};

TEST(ServiceNameRemovalTest, TheUnitsStateDecidesWhetherANameGoes) {
  using S = UnitState;
  struct Case {
    std::vector<UnitState> answers;
    bool removed;
    int asked;  // for the first of the two names
  };
  const Case cases[] = {
      {{S::kInactive}, true, 1},
      {{S::kFailed}, true, 1},
      {{S::kActive}, false, 1},
      {{S::kReloading}, false, 1},
      {{S::kActivating}, false, 1},
      {{S::kUnknown}, false, 1},
      {{S::kDeactivating, S::kDeactivating, S::kInactive}, true, 3},
      {{S::kDeactivating, S::kFailed}, true, 2},
      {{S::kDeactivating, S::kActive}, false, 2},
      // Three tries after the first question, then the stopping unit stays.
      {{S::kDeactivating}, false, 4},
  };
  // No pause between tries keeps the test fast; three tries after the first question make at most
  // four questions for a name.
  const UnitStatePoll poll{std::chrono::milliseconds(0), 3};
  for (const Case& c : cases) {
    ServiceUnit unit{{"vantorel_A", "vantorel_A_MailSync", "vantorel_B"}, std::nullopt};
    ScriptedProbe probe{c.answers};
    // Captured by reference, so that the questions are counted in the probe the test reads
    // afterwards and not in a copy.
    const UnitStateProbe ask = [&probe] { return probe(); };
    const bool result = RemoveServiceNames(unit, "A", kRegisterSuffixCount, kRegisterSuffixes, ask, poll);
    const std::string label = "asked " + std::to_string(probe.asked);
    EXPECT_EQ(result, c.removed) << label;
    // Both names of instance A go or stay together, and vantorel_B stays in either case because it
    // belongs to another instance.
    const std::vector<std::string> expected =
        c.removed ? std::vector<std::string>{"vantorel_B"}
                  : std::vector<std::string>{"vantorel_A", "vantorel_A_MailSync", "vantorel_B"};
    EXPECT_EQ(unit.service_names, expected) << label;
    // The tries start afresh for the second name.
    EXPECT_EQ(probe.asked, c.answers.size() == 1 ? 2 * c.asked : c.asked + 1) << label;
  }
}

// The suffix table decides which names of an instance go: the deregister table covers SMSServer,
// the register table leaves it. vantorel_AB must survive the removal of A, so a shared prefix is
// not enough. With a count of 0 and no table, the base name alone is removed.
TEST(ServiceNameRemovalTest, WalksTheSuffixTableForOneInstanceOnly) {
  struct Case {
    const char* instance;
    std::size_t count;
    const char* const* suffixes;
    std::vector<std::string> left;
  };
  const std::vector<std::string> all = {
      "vantorel", "vantorel_MailSync", "vantorel_A", "vantorel_A_MailSync", "vantorel_A_SMSServer", "vantorel_AB"};
  const Case cases[] = {
      {"A", kDeregisterSuffixCount, kDeregisterSuffixes, {"vantorel", "vantorel_MailSync", "vantorel_AB"}},
      {"A",
       kRegisterSuffixCount,
       kRegisterSuffixes,
       {"vantorel", "vantorel_MailSync", "vantorel_A_SMSServer", "vantorel_AB"}},
      {nullptr,
       kDeregisterSuffixCount,
       kDeregisterSuffixes,
       {"vantorel_A", "vantorel_A_MailSync", "vantorel_A_SMSServer", "vantorel_AB"}},
      {"",
       0,
       nullptr,
       {"vantorel_MailSync", "vantorel_A", "vantorel_A_MailSync", "vantorel_A_SMSServer", "vantorel_AB"}},
      {"C", kDeregisterSuffixCount, kDeregisterSuffixes, all},
  };
  for (const Case& c : cases) {
    ServiceUnit unit{all, std::nullopt};
    int asked = 0;
    const UnitStateProbe probe = [&asked] {
      ++asked;
      return UnitState::kInactive;
    };
    // True also for instance C, which has no names in the unit: nothing to remove is no failure.
    EXPECT_TRUE(RemoveServiceNames(unit, c.instance, c.count, c.suffixes, probe)) << c.instance;
    EXPECT_EQ(unit.service_names, c.left) << (c.instance ? c.instance : "default");
    // Names the unit does not hold are skipped without asking.
    EXPECT_EQ(static_cast<std::size_t>(asked), all.size() - c.left.size());
  }
}

// A null and an empty instance both mean the default one. The limit of 128 characters applies to
// the instance part, so the longest result has 9 + 128 = 137 characters.
TEST(ServiceNameRemovalTest, CutsLongInstanceNamesInTheBaseName) {
  EXPECT_EQ(ServiceBaseName(nullptr), "vantorel");
  EXPECT_EQ(ServiceBaseName(""), "vantorel");
  EXPECT_EQ(ServiceBaseName("Sales"), "vantorel_Sales");
  EXPECT_EQ(ServiceBaseName(std::string(130, 'x').c_str()), "vantorel_" + std::string(128, 'x'));
}

}  // namespace
}  // namespace vantorel
