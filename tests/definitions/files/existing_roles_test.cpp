// The role count from existing-roles.xrl: the forms it refuses and the
// counts it takes.
#include <gtest/gtest.h>

#include <string>

#include "definitions/definition_context.h"
#include "foundation/text/utf.h"
#include "support/model_builder.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::TemporaryDirectory;
using test_support::TestContext;

// Writes one existing-roles.xrl per case into a temporary directory and has a fresh context load
// it. A refused file must answer false and leave the role count as it was, which the starting
// value of 7 makes visible. An accepted one must replace the starting value of 0 with the number
// in the root element's highest-role-id.
TEST(LoadExistingRoles, RefusesWhatGivesNoRoleCount) {
  // The two large values catch a check made after narrowing: 65536 is 0 in 16 bits, and
  // 4294967299, which is 2^32 + 3, would pass as 3 in 32 bits.
  const struct {
    const char* name;
    const char* content;
  } kCases[] = {
      {"empty file", ""},
      {"not XML", "highest-role-id=\"3\""},
      {"not well-formed", "<roles highest-role-id=\"3\">"},
      {"no attribute", "<roles/>"},
      {"zero", "<roles highest-role-id=\"0\"/>"},
      {"empty value", "<roles highest-role-id=\"\"/>"},
      {"letters", "<roles highest-role-id=\"three\"/>"},
      {"trailing letters", "<roles highest-role-id=\"3x\"/>"},
      {"negative", "<roles highest-role-id=\"-1\"/>"},
      {"sign", "<roles highest-role-id=\"+3\"/>"},
      {"above 65535", "<roles highest-role-id=\"65536\"/>"},
      {"far above 65535", "<roles highest-role-id=\"4294967299\"/>"},
      {"on a child only", "<roles><role highest-role-id=\"3\"/></roles>"},
  };
  for (const auto& c : kCases) {
    const TemporaryDirectory directory;
    const std::string path = directory.Write("existing-roles.xrl", c.content);
    TestContext test(7);
    EXPECT_FALSE(test.context().LoadExistingRoles(NSquemot::ToUtf16(path))) << c.name;
    EXPECT_EQ(test.context().role_count(), 7u) << c.name;
  }
  TestContext test(7);
  EXPECT_FALSE(test.context().LoadExistingRoles(u"/nonexistent-vantorel-test/existing-roles.xrl"));
}

// The name of the root element does not matter and leading zeros are accepted, "007" giving 7. The
// cases include both ends of the range, 1 and 65535.
TEST(LoadExistingRoles, TakesCountsFromOneTo65535) {
  const struct {
    const char* content;
    uint16_t count;
  } kCases[] = {
      {"<existing-roles highest-role-id=\"1\"/>", 1},
      {"<?xml version=\"1.0\"?>\n<any-root highest-role-id=\"3\"><role id=\"1\"/></any-root>", 3},
      {"<roles highest-role-id=\"007\"/>", 7},
      {"<roles highest-role-id=\"65535\"/>", 65535},
  };
  for (const auto& c : kCases) {
    const TemporaryDirectory directory;
    const std::string path = directory.Write("existing-roles.xrl", c.content);
    // No case expects 0, so a count left untouched cannot pass.
    TestContext test(0);
    EXPECT_TRUE(test.context().LoadExistingRoles(NSquemot::ToUtf16(path))) << c.content;
    EXPECT_EQ(test.context().role_count(), c.count) << c.content;
  }
}

}  // namespace
}  // namespace vantorel
