/*
 * Checks the text of call stack reports and where that text ends up. A text is one header line
 * with the kernel id of the thread, followed by two-line frames; Header and kFrameLines describe
 * these halves, and the tests match them apart. FormatCallStack is called with large and small
 * buffers and from two threads at once, while the output of WriteCallStack and OnAllocationFailure
 * is read back from the crash directory or a RecordingLog.
 */
#include "foundation/process/call_stack.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/process/crash_handlers.h"
#include "foundation/thread/thread_registry.h"
#include "foundation/thread/thread_start.h"
#include "platform/crash_file.h"
#include "recording_log.h"
#include "temporary_directory.h"

namespace NSquemot::test_support {

// Exported (the test program links with exported symbols), so reports name it.
__attribute__((noinline)) int FormatFromHelper(char* buffer, std::size_t size, std::uint16_t skip) {
  // Returning the call directly could let the compiler make it a tail jump, and the frame that
  // skip 1 must show first would be missing.
  const int length = FormatCallStack(buffer, size, skip);
  asm volatile("" ::: "memory");  // keeps this frame on the stack
  return length;
}

}  // namespace NSquemot::test_support

namespace NSquemot {
namespace {

const std::regex kFrameLines(
    R"((\tat [^\n]*, address 0x[0-9A-F]+ \(\+0x[0-9A-F]+\), pure 0x[0-9A-F]+ \(\+0x[0-9A-F]+\)\.\n)"
    R"(in [^\n]* \(0x[0-9A-F]+\)(, err: \d+)?\n)+)");

// Must run on the thread that formatted the text, because it asks for the id of its own caller.
std::string Header(bool context) {
  return std::string("*** ") + (context ? "Context " : "") + "Call stack thread " + std::to_string(gettid()) + " ***\n";
}

// Needs a text with at least one frame. With "\tat main, address" at 10, the name starts at 14 and
// the comma is at 18, so its length is 18 - 10 - 4 = 4.
std::string FirstFrameName(const std::string& text) {
  const auto at = text.find("\tat ");
  return text.substr(at + 4, text.find(", address", at) - at - 4);
}

TEST(CallStack, HeaderAndFrameLinesFromTheFormatterOn) {
  static char buffer[kCallStackBufferSize];
  struct Case {
    std::uint16_t skip;
    const char* first_frame_prefix;
  };
  const Case cases[] = {{0, "NSquemot::FormatCallStack("}, {1, "NSquemot::test_support::FormatFromHelper("}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skip);
    const int length = test_support::FormatFromHelper(buffer, sizeof buffer, c.skip);
    const std::string text = buffer;
    ASSERT_EQ(length, static_cast<int>(text.size()));
    ASSERT_EQ(text.rfind(Header(false), 0), 0u) << text;
    EXPECT_TRUE(std::regex_match(text.substr(Header(false).size()), kFrameLines)) << text;
    EXPECT_EQ(FirstFrameName(text).rfind(c.first_frame_prefix, 0), 0u) << text;
  }
}

TEST(CallStack, TooSmallBufferAnswersMinusTwoWithTerminatedHeader) {
  char buffer[100];
  // The fill makes a missing terminator visible: strnlen would then answer 100 and the check below
  // would fail.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(FormatCallStack(buffer, sizeof buffer, 0), -2);
  const std::size_t length = strnlen(buffer, sizeof buffer);
  ASSERT_LT(length, sizeof buffer);
  EXPECT_EQ(std::string(buffer, length).rfind(Header(false), 0), 0u);

  // The header takes 27 characters plus the digits of the thread id, so it fits into 100 bytes but
  // not into 8, where an empty string is expected.
  char tiny[8];
  EXPECT_EQ(FormatCallStack(tiny, sizeof tiny, 0), -2);
  EXPECT_STREQ(tiny, "");
}

TEST(CallStack, TwoThreadsFormatTwoCompleteTexts) {
  static char buffers[2][kCallStackBufferSize];
  int lengths[2] = {};
  pid_t ids[2] = {};
  std::thread first([&] {
    ids[0] = gettid();
    lengths[0] = FormatCallStack(buffers[0], kCallStackBufferSize, 0);
  });
  std::thread second([&] {
    ids[1] = gettid();
    lengths[1] = FormatCallStack(buffers[1], kCallStackBufferSize, 0);
  });
  first.join();
  second.join();
  for (int i = 0; i < 2; ++i) {
    const std::string text = buffers[i];
    EXPECT_EQ(lengths[i], static_cast<int>(text.size()));
    // Spelled out here because Header would give the id of the test's own thread.
    const std::string header = "*** Call stack thread " + std::to_string(ids[i]) + " ***\n";
    ASSERT_EQ(text.rfind(header, 0), 0u);
    EXPECT_TRUE(std::regex_match(text.substr(header.size()), kFrameLines));
  }
}

TEST(CallStack, WriteCallStackGoesToTheLogOrTheCrashFile) {
  const vantorel::test_support::TemporaryDirectory directory;
  ASSERT_TRUE(SetCrashDirectory(directory.path().c_str()));

  ucontext_t context;
  getcontext(&context);
  EXPECT_EQ(WriteCallStack(nullptr, &context), 0);
  std::ifstream file(directory / "callstack.txt");
  std::stringstream written;
  written << file.rdbuf();
  EXPECT_EQ(written.str().rfind(Header(true), 0), 0u) << written.str();

  test_support::RecordingLog log;
  EXPECT_EQ(WriteCallStack(&log, nullptr), 0);
  const auto messages = log.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, 9999999u);
  EXPECT_EQ(messages[0].second.rfind(Header(false), 0), 0u);

  // Later reports in this process must not go to the temporary directory.
  EXPECT_TRUE(SetCrashDirectory("."));
}

TEST(CrashHandlers, AllocationFailureIsReportedToTheThreadLogAndThrows) {
  test_support::RecordingLog log;
  struct Outcome {
    test_support::RecordingLog* log;
    bool threw = false;
  } outcome{&log};
  // The log is set per thread, so a thread of its own keeps it away from the test's thread. The
  // exception is caught inside that thread, and Join comes before the outcome is read.
  ThreadHandle handle = StartThreadEx(
      0,
      [](void* argument) -> std::uint32_t {
        auto* result = static_cast<Outcome*>(argument);
        EXPECT_TRUE(SetThreadLog(result->log));
        try {
          OnAllocationFailure();
        } catch (const std::bad_alloc&) {
          result->threw = true;
        }
        return 0;
      },
      &outcome);
  handle.Join();
  EXPECT_TRUE(outcome.threw);
  const auto messages = log.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, 9999999u);
  EXPECT_EQ(messages[0].second.rfind("Cannot allocate 0, handled: 0\n*** Call stack thread ", 0), 0u)
      << messages[0].second;
}

}  // namespace
}  // namespace NSquemot
