/*
 * Writes small texts to a file in a temporary directory and parses them with ReadKeyValueFile,
 * checking the resulting map. Each write replaces the former content, so the cases in a loop do
 * not mix.
 */
#include "foundation/text/key_value_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "temporary_directory.h"

namespace NSquemot {
namespace {

class KeyValueFileTest : public ::testing::Test {
 protected:
  // The stream is a temporary, destroyed at the end of its statement, so the content is on file
  // before the path is returned. Binary mode keeps "\r\n" as given.
  const char* Write(const std::string& content) {
    std::ofstream(path_, std::ios::binary) << content;
    return path_.c_str();
  }

  vantorel::test_support::TemporaryDirectory directory_;
  // Must stay below directory_, since members are initialized in order of declaration and this one
  // uses it.
  std::string path_ = directory_ / "key_value_file.txt";
};

TEST_F(KeyValueFileTest, ReadsFirstOccurrenceOfEachKey) {
  KeyValueMap map;
  // "A = 2" repeats key a and loses to the first value, "d" has no "=", and " # note" is cut from
  // the value 5; two pairs remain.
  ASSERT_TRUE(ReadKeyValueFile(Write("a=1\nA = 2\n# c=3\nd\n e = 5 # note\n"), map));
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("a"), "1");
  EXPECT_EQ(map.at("E"), "5") << "keys are case-insensitive";
}

TEST_F(KeyValueFileTest, LineForms) {
  const struct {
    std::string content;
    std::string key;
    std::string value;
  } cases[] = {
      {"key = value with  spaces \r\n", "key", "value with  spaces"},
      {"\tpath=C:\\x=y\r\n", "path", "C:\\x=y"},  // the first "=" splits
      {"empty=\n", "empty", ""},
      {"=anonymous\n", "", "anonymous"},
      {"last=no newline", "last", "no newline"},
      {"\xC4\x8D\xC3\xAD=\xC5\x88", "\xC4\x8D\xC3\xAD", "\xC5\x88"},
  };
  for (const auto& c : cases) {
    KeyValueMap map;
    ASSERT_TRUE(ReadKeyValueFile(Write(c.content), map));
    ASSERT_EQ(map.size(), 1u) << c.content;
    EXPECT_EQ(map.begin()->first, c.key) << c.content;
    EXPECT_EQ(map.begin()->second, c.value) << c.content;
  }
}

TEST_F(KeyValueFileTest, SkipsLinesWithoutPairs) {
  KeyValueMap map;
  ASSERT_TRUE(ReadKeyValueFile(Write("\n   \n# x=1\nplain words\n#=\n"), map));
  EXPECT_TRUE(map.empty());
}

TEST_F(KeyValueFileTest, MissingFileFails) {
  KeyValueMap map;
  EXPECT_FALSE(ReadKeyValueFile((::testing::TempDir() + "no/such/file.txt").c_str(), map));
  EXPECT_FALSE(ReadKeyValueFile(nullptr, map));
}

}  // namespace
}  // namespace NSquemot
