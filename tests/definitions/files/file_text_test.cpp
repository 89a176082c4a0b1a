// The two routines every definition text passes through: the whole-file
// read and the lower-casing that keeps default values.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "definitions/files/lower_case_except_default.h"
#include "definitions/files/read_whole_file.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::TemporaryDirectory;

// Checks two routines by their plain results: LowerCaseExceptDefault changes a text in place, and
// ReadWholeFile hands out a buffer and answers the byte count. For the first, the tables pair a
// text with its expected form. For the second, failures must answer 0 and leave the caller's
// buffer alone, while a success is compared byte by byte, including the NUL behind the text.
TEST(LowerCaseExceptDefault, KeepsOnlyDefaultValues) {
  // The match is on the characters default= in either case, so the value of XDEFAULT is kept too.
  // Without a closing quote everything up to the end counts as the value. The bytes C3 89 are a
  // capital letter in UTF-8 and stay, as only ASCII letters are lowered.
  const struct {
    const char* name;
    const char* before;
    const char* after;
  } kCases[] = {
      {"name and default", "<field name=\"ABC\" default=\"ABC\"/>", "<field name=\"abc\" default=\"ABC\"/>"},
      {"default in capitals", "<FIELD DEFAULT=\"Xy\" NAME=\"Q\"/>", "<field default=\"Xy\" name=\"q\"/>"},
      {"two defaults", "default=\"A\" x=\"B\" default=\"C\"", "default=\"A\" x=\"b\" default=\"C\""},
      {"empty default", "default=\"\" N=\"A\"", "default=\"\" n=\"a\""},
      {"quote before index 8", "\"AB\" default=\"Q\"", "\"ab\" default=\"Q\""},
      {"default at the start", "default=\"KEEP\"X", "default=\"KEEP\"x"},
      {"missing closing quote", "<F NAME=\"A\" default=\"Rest OF Text", "<f name=\"a\" default=\"Rest OF Text"},
      {"default= ending a longer name", "<f XDEFAULT=\"Kept\" N=\"A\"/>", "<f xdefault=\"Kept\" n=\"a\"/>"},
      {"default without its equals sign", "default \"ABC\"", "default \"abc\""},
      {"only non-letters change nothing", "<f a=\"1-2_3\xC3\x89\"/>", "<f a=\"1-2_3\xC3\x89\"/>"},
      {"empty text", "", ""},
  };
  for (const auto& c : kCases) {
    std::string text = c.before;
    // The routine works on the caller's memory and answers the same pointer.
    EXPECT_EQ(LowerCaseExceptDefault(text.data()), text.data()) << c.name;
    EXPECT_EQ(text, c.after) << c.name;
  }
}

TEST(ReadWholeFile, AnswersZeroAndHandsOutNothingForUnreadableFiles) {
  const TemporaryDirectory directory;
  directory.Write("empty.dad", "");
  std::filesystem::create_directories(directory / "folder.dad");
  const struct {
    const char* name;
    std::string path;
  } kCases[] = {
      {"missing", directory / "missing.dad"},
      {"empty", directory / "empty.dad"},
      {"a directory", directory / "folder.dad"},
      {"a path with a NUL", std::string("/tmp\0x", 6)},
      {"an empty path", ""},
  };
  for (const auto& c : kCases) {
    // Starts with a real buffer, so that a replaced or released one shows in the pointer
    // comparison.
    auto buffer = std::make_unique<char[]>(1);
    char* const before = buffer.get();
    EXPECT_EQ(ReadWholeFile(c.path, buffer), 0u) << c.name;
    EXPECT_EQ(buffer.get(), before) << c.name;
  }
  // The wide overload, this time with a null buffer that has to stay null.
  std::unique_ptr<char[]> buffer;
  EXPECT_EQ(ReadWholeFile(u"/tmp/\0x", buffer), 0u);
  EXPECT_EQ(buffer, nullptr);
}

TEST(ReadWholeFile, HandsOutTheTextWithItsSizeAndATrailingNul) {
  const TemporaryDirectory directory;
  // The length is given because the text holds a NUL: 5 + 1 + 5 + 6 = 17 bytes. A size taken with
  // strlen would stop at 5.
  const std::string content("<dad>\0inner</dad>", 17);
  const std::string path = directory.Write("history.dad", content);
  std::unique_ptr<char[]> buffer;
  ASSERT_EQ(ReadWholeFile(path, buffer), content.size());
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::string(buffer.get(), content.size()), content);
  EXPECT_EQ(buffer[content.size()], '\0');

  std::unique_ptr<char[]> wide_buffer;
  // Widens byte by byte, which is right for an ASCII path.
  std::u16string wide_path(path.begin(), path.end());
  EXPECT_EQ(ReadWholeFile(wide_path, wide_buffer), content.size());
}

}  // namespace
}  // namespace vantorel
