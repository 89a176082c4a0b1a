/*
 * Compares pairs of strings in both directions, covering letter case, null members and bytes above
 * ASCII.
 */
#include "foundation/text/string_pair.h"

#include <gtest/gtest.h>

#include <cstring>

namespace NSquemot {
namespace {

// Gives each pair its own new[] array, terminator included. Null passes through as null, because
// the table expects null and "" to differ.
char* Owned(const char* text) {
  if (text == nullptr) return nullptr;
  char* copy = new char[std::strlen(text) + 1];
  std::strcpy(copy, text);
  return copy;
}

TEST(StringPair, EqualityIgnoresCaseAndRespectsNulls) {
  const struct {
    const char *a1, *a2, *b1, *b2;
    bool equal;
  } cases[] = {
      {"Key", "Value", "kEY", "vALUE", true},     {"key", "value", "key", "other", false},
      {nullptr, nullptr, nullptr, nullptr, true}, {"key", nullptr, "key", nullptr, true},
      {"key", nullptr, "key", "", false},         {nullptr, "v", "", "v", false},
      {"\xC9", "v", "\xE9", "v", false},
  };
  for (const auto& c : cases) {
    const StringPair a(Owned(c.a1), Owned(c.a2));
    const StringPair b(Owned(c.b1), Owned(c.b2));
    EXPECT_EQ(a == b, c.equal);
    // The swapped comparison catches an operator that checks for null on one side only.
    EXPECT_EQ(b == a, c.equal);
  }
  EXPECT_TRUE(StringPair() == StringPair());
}

}  // namespace
}  // namespace NSquemot
