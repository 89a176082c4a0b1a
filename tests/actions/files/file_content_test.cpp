// The file-type words and the code-page words of the file actions.
#include "actions/files/file_content.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(FileContent, FileTypeWords) {
  const struct {
    uint32_t code;
    std::string_view word;
  } kCases[] = {{0, "hex"}, {1, "xml"}, {2, "pdf"},   {3, "csv"},   {4, "txt"},   {5, "base64"}, {6, "json"},
                {7, ""},    {251, ""},  {252, "raw"}, {253, "raw"}, {254, "raw"}, {255, ""},     {0x10000, ""}};
  for (const auto& c : kCases) EXPECT_EQ(FileTypeName(c.code), c.word) << c.code;
}

TEST(FileContent, CodePageWords) {
  const struct {
    const char16_t* word;
    int32_t code_page;
  } kCases[] = {{u"acp", 0},         {u"utf8", 65001}, {u"utf16", -1},
                {u"1250", 1250},     {u"-2", -2},      {u"2147483647", 2147483647},
                {u"2147483648", 42}, {u"UTF8", 42},    {u"", 42},
                {u"12a", 42},        {u" 1250", 42},   {u"+5", 42}};
  for (const auto& c : kCases) EXPECT_EQ(ReadCodePageWord(c.word, 42), c.code_page);
}

}  // namespace
}  // namespace vantorel
