/*
 * Runs a table of commands through RunChildProcess and compares the returned status and the
 * captured output. The status is -1 where there is no exit status to report: a child killed by a
 * signal, a program that is not found, an empty argument list.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

namespace NSquemot {
namespace {

TEST(ChildProcessTest, AnswersTheExitStatusAndTheStandardOutput) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string output;
  };
  // The first case shows that no shell expands the arguments. The 100000 bytes are more than a
  // default Linux pipe holds (65536), so the output has to be read while the child still runs.
  const Case cases[] = {
      {{"printf", "%s|", "a b", "$HOME", ";true"}, 0, "a b|$HOME|;true|"},
      {{"sh", "-c", "printf inactive; exit 3"}, 3, "inactive"},
      {{"sh", "-c", "head -c 100000 /dev/zero | tr '\\0' x; echo err >&2"}, 0, std::string(100000, 'x')},
      {{"cat"}, 0, ""},  // standard input is empty
      {{"sh", "-c", "kill -9 $$"}, -1, ""},
      {{"no-such-program-of-vantorel"}, -1, ""},
      {{}, -1, ""},
  };
  for (const Case& c : cases) {
    // Starts non-empty, so each case also proves that old content is replaced, even when the run
    // fails.
    std::string output = "left over";
    EXPECT_EQ(RunChildProcess(c.arguments, output), c.status) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(output, c.output) << ::testing::PrintToString(c.arguments);
  }
}

}  // namespace
}  // namespace NSquemot
