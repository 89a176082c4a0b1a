#include "definitions/format/field_attribute_rules.h"

#include <gtest/gtest.h>

#include "definitions/values/data_type.h"

namespace vantorel {
namespace {

// nullable= counts only with four or more characters; shorter values are
// as good as absent and give the default, which is nullable for fdk/fsk keys.
TEST(FieldAttributeRules, Nullable) {
  const struct {
    const char* value;
    bool foreign_key;
    bool nullable;
  } cases[] = {
      {"true", false, true}, {"true", true, true}, {"false", false, false}, {"false", true, false},
      {"nope", true, false}, {"yes", true, true},  {"yes", false, false},   {"no", true, true},
      {"", true, true},      {"", false, false},   {"tru", false, false},   {"true ", false, false},
      {"1", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NullableFromAttribute(c.value, c.foreign_key), c.nullable) << c.value << " " << c.foreign_key;
  }
}

TEST(FieldAttributeRules, MetaFields) {
  const MetaFieldFacts nullable{.nullable = true};
  const MetaFieldFacts with_default{.has_default = true};
  EXPECT_TRUE(MayBeMetaField(nullable));
  EXPECT_TRUE(MayBeMetaField(with_default));
  EXPECT_FALSE(MayBeMetaField(MetaFieldFacts{}));  // neither nullable nor defaulted

  const struct {
    const char* what;
    MetaFieldFacts facts;
    bool accepted;
  } cases[] = {
      {"pdk/psk", {.nullable = true, .primary_key = true}, false},
      {"fdk/fsk", {.nullable = true, .foreign_key = true}, false},
      {"tak/tdk", {.nullable = true, .owner_key = true}, false},
      {"identity", {.has_default = true, .identity = true}, false},
      {"built-in", {.nullable = true, .builtin_checked = true}, false},
      {"join", {.nullable = true, .join = true}, false},
      {"author", {.nullable = true, .system_column = SystemColumn::kAuthor}, false},
      {"reading author", {.nullable = true, .system_column = SystemColumn::kReadingAuthor}, false},
      {"last author", {.nullable = true, .system_column = SystemColumn::kLastAuthor}, false},
      {"creation date", {.nullable = true, .system_column = SystemColumn::kCreationDate}, false},
      {"change date", {.nullable = true, .system_column = SystemColumn::kChangeDate}, false},
      {"creation time", {.nullable = true, .system_column = SystemColumn::kCreationTime}, false},
      {"change time", {.nullable = true, .system_column = SystemColumn::kChangeTime}, false},
      {"label", {.nullable = true, .system_column = SystemColumn::kLabel}, false},
      {"division", {.nullable = true, .system_column = SystemColumn::kDivision}, false},
      {"deleted flag", {.nullable = true, .system_column = SystemColumn::kDeletedFlag}, true},
      {"archived flag", {.has_default = true, .system_column = SystemColumn::kArchivedFlag}, true},
      {"deletion moment", {.nullable = true, .system_column = SystemColumn::kDeletionMoment}, true},
      {"archiving moment", {.nullable = true, .system_column = SystemColumn::kArchivingMoment}, true},
      {"deleted flag, not nullable", {.system_column = SystemColumn::kDeletedFlag}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(MayBeMetaField(c.facts), c.accepted) << c.what;
}

TEST(FieldAttributeRules, EraseModes) {
  const struct {
    const char* value;
    bool attached;
    std::optional<std::uint8_t> mode;
  } cases[] = {
      {"", false, erase_mode::kNone},     {"", true, erase_mode::kInherit},   {"pure", false, erase_mode::kPure},
      {"pure", true, erase_mode::kPure},  {"hash", false, erase_mode::kHash}, {"hash", true, erase_mode::kHash},
      {"none", false, erase_mode::kNone}, {"none", true, erase_mode::kNone},  {"inherit", true, erase_mode::kInherit},
      {"inherit", false, std::nullopt},   {"wipe", false, std::nullopt},      {"wipe", true, std::nullopt},
      {"pure ", false, std::nullopt},     {"true", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EraseModeFromAttribute(c.value, c.attached), c.mode) << c.value << " " << c.attached;
  }

  EXPECT_TRUE(TakesEraseValue(erase_mode::kPure, "x"));
  EXPECT_TRUE(TakesEraseValue(erase_mode::kInherit, "0"));
  EXPECT_FALSE(TakesEraseValue(erase_mode::kHash, ""));
  EXPECT_FALSE(TakesEraseValue(erase_mode::kNone, "x"));
}

TEST(FieldAttributeRules, IndexRule) {
  const struct {
    bool index_attribute;
    std::uint8_t type;
    const char* name;
    bool add_on;
    bool indexed;
  } cases[] = {
      {true, data_type::kVarc, "x", false, true},     {false, data_type::kVarc, "x", false, false},
      {false, data_type::kImag, "x", false, true},    {false, data_type::kFile, "x", false, true},
      {false, data_type::kVarc, "ref", true, true},   {false, data_type::kVarc, "ref", false, false},
      {false, data_type::kVarc, "refs", true, false}, {false, data_type::kSizedBin, "x", true, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(IsIndexedField(c.index_attribute, c.type, c.name, c.add_on), c.indexed) << "row " << i;
  }
}

}  // namespace
}  // namespace vantorel
