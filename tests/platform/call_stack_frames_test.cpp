#include "platform/call_stack_frames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <string>

namespace NSquemot {
namespace {

std::string Format(void* const* frames, int count, bool first_is_exact, bool demangle) {
  static char buffer[16384];
  CrashText text(buffer, sizeof buffer);
  EXPECT_TRUE(AppendCallStackFrames(text, frames, count, first_is_exact, demangle));
  return buffer;
}

TEST(CallStackFrames, ResolvedFrameNamesSymbolAndModule) {
  // umask() lives in the C library under every sanitizer (a function the
  // sanitizer runtime intercepts, such as write(), resolves into the program
  // itself where that runtime is linked statically).
  const auto umask_address = reinterpret_cast<std::uintptr_t>(&::umask);
  // A return address just past the start of umask(), looked up one byte earlier.
  void* frames[] = {reinterpret_cast<void*>(umask_address + 1)};
  const std::string text = Format(frames, 1, false, true);
  const std::regex frame(
      R"(\tat (\w+), address 0x([0-9A-F]+) \(\+0x([0-9A-F]+)\), pure 0x([0-9A-F]+) \(\+0x([0-9A-F]+)\)\.\n)"
      R"(in (/\S+\.so[.0-9]*) \(0x([0-9A-F]+)\)\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(text, match, frame)) << text;
  EXPECT_EQ(match[1], "umask");
  const std::uint64_t symbol = std::stoull(match[2], nullptr, 16);
  const std::uint64_t base = std::stoull(match[7], nullptr, 16);
  EXPECT_EQ(symbol, umask_address);
  EXPECT_EQ(std::stoull(match[3], nullptr, 16), symbol - base);
  EXPECT_EQ(std::stoull(match[4], nullptr, 16), umask_address + 1);
  EXPECT_EQ(std::stoull(match[5], nullptr, 16), umask_address + 1 - base);
}

TEST(CallStackFrames, UnknownAddressShowsEmptyNameAndError) {
  void* frames[] = {reinterpret_cast<void*>(0x10)};
  EXPECT_EQ(Format(frames, 1, true, false), "\tat , address 0x10 (+0x10), pure 0x10 (+0x10).\nin  (0x0), err: 2\n");
}

TEST(CallStackFrames, CppNamesAreDemangledOnlyWhenAsked) {
  // A C++ function of the standard library with external linkage.
  void* frames[] = {
      reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(static_cast<void (*)()>(&std::terminate)) + 1)};
  EXPECT_NE(Format(frames, 1, false, true).find("\tat std::terminate()"), std::string::npos);
  EXPECT_NE(Format(frames, 1, false, false).find("\tat _ZSt9terminatev"), std::string::npos);
}

TEST(CallStackFrames, StopsAtThePartThatDoesNotFit) {
  void* frames[] = {reinterpret_cast<void*>(0x10), reinterpret_cast<void*>(0x20)};
  const std::string one = "\tat , address 0x10 (+0x10), pure 0x10 (+0x10).\nin  (0x0), err: 2\n";
  char buffer[128];
  CrashText text(buffer, one.size() + 10);
  EXPECT_FALSE(AppendCallStackFrames(text, frames, 2, true, false));
  // The second frame's name part fits; its address part does not.
  EXPECT_EQ(std::string(buffer), one + "\tat ");
}

}  // namespace
}  // namespace NSquemot
