#include "definitions/format/node_attribute_rules.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

// The text is lower-cased before it is read, so "Histcheck" arrives as
// "histcheck".
TEST(NodeAttributeRules, RemovableAndTrashOnly) {
  const struct {
    const char* removable;
    const char* trash_only;
    std::uint8_t mode;
    bool trash;
  } cases[] = {
      {"", "", 0, true},           {"", "false", 0, true},  // trash-only= is not read without removable=
      {"true", "", 3, true},       {"true", "false", 3, false},     {"true", "true", 3, true},
      {"true", "no", 3, true},     {"actcheck", "false", 2, false}, {"histcheck", "", 1, true},
      {"yes", "false", 0, false},  // a present removable= lets trash-only= count, even when it removes nothing
      {"histcheck ", "", 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RemovalModeFromAttribute(c.removable), c.mode) << c.removable;
    EXPECT_EQ(TrashOnlyFromAttributes(c.removable, c.trash_only), c.trash) << c.removable << " " << c.trash_only;
  }
}

TEST(NodeAttributeRules, ArrayIds) {
  const struct {
    const char* value;
    std::optional<std::uint32_t> id;
  } cases[] = {
      {"1", 1u},
      {" 7x", 7u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"x", std::nullopt},
      {"-1", std::nullopt},
      {"-4294967295", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ArrayIdFromAttribute(c.value), c.id) << c.value;
}

TEST(NodeAttributeRules, ArrayMeta) {
  const struct {
    const char* value;
    bool meta;
    bool table;
    bool view;
  } cases[] = {
      {"true", true, true, true},   {"table", true, true, false}, {"view", true, false, true},
      {"none", true, false, false}, {"xxxx", true, false, false}, {"tabl", true, false, false},
      {"", false, false, false},    {"yes", false, false, false}, {"vie", false, false, false},
  };
  for (const auto& c : cases) {
    const ArrayMetaMode mode = ArrayMetaFromAttribute(c.value);
    EXPECT_EQ(mode.meta, c.meta) << c.value;
    EXPECT_EQ(mode.table, c.table) << c.value;
    EXPECT_EQ(mode.view, c.view) << c.value;
  }
}

TEST(NodeAttributeRules, AdminSelectEntities) {
  const struct {
    const char* value;
    const char* decoded;
  } cases[] = {
      {"a &lt; b and c &gt; d", "a < b and c > d"},
      {"x = &quot;q&quot; &amp;&amp; y", "x = \"q\" && y"},
      {"&amp;lt;", "&lt;"},  // &amp; is decoded after &lt;, so the result is not decoded again
      {"&amp;quot;", "\""},  // &quot; is decoded after &amp;
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeAdminSelect(c.value), c.decoded) << c.value;
}

}  // namespace
}  // namespace vantorel
