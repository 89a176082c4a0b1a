#include "definitions/format/field_attribute_rules.h"

#include "definitions/values/data_type.h"

namespace vantorel {
namespace {

constexpr std::size_t kShortestNullableValue = 4;

bool IsRefusedMetaColumn(SystemColumn column) {
  switch (column) {
    case SystemColumn::kAuthor:
    case SystemColumn::kReadingAuthor:
    case SystemColumn::kLastAuthor:
    case SystemColumn::kCreationDate:
    case SystemColumn::kChangeDate:
    case SystemColumn::kCreationTime:
    case SystemColumn::kChangeTime:
    case SystemColumn::kLabel:
    case SystemColumn::kDivision:
      return true;
    case SystemColumn::kNone:
    case SystemColumn::kDeletedFlag:
    case SystemColumn::kArchivedFlag:
    case SystemColumn::kDeletionMoment:
    case SystemColumn::kArchivingMoment:
      return false;
  }
  return false;
}

}  // namespace

bool NullableFromAttribute(std::string_view value, bool is_foreign_key) {
  if (value.size() < kShortestNullableValue) return is_foreign_key;
  return value == "true";
}

bool MayBeMetaField(const MetaFieldFacts& facts) {
  if (!facts.nullable && !facts.has_default) return false;
  return !facts.primary_key && !facts.foreign_key && !facts.owner_key && !facts.identity && !facts.builtin_checked &&
         !facts.join && !IsRefusedMetaColumn(facts.system_column);
}

std::optional<std::uint8_t> EraseModeFromAttribute(std::string_view value, bool is_attached_field) {
  if (value.empty()) return is_attached_field ? erase_mode::kInherit : erase_mode::kNone;
  if (value == "pure") return erase_mode::kPure;
  if (value == "hash") return erase_mode::kHash;
  if (value == "none") return erase_mode::kNone;
  if (value == "inherit" && is_attached_field) return erase_mode::kInherit;
  return std::nullopt;
}

bool TakesEraseValue(std::uint8_t erase_mode, std::string_view value) {
  return erase_mode != erase_mode::kNone && !value.empty();
}

bool IsIndexedField(bool index_attribute, std::uint8_t type, std::string_view field_name, bool in_add_on_array) {
  return index_attribute || type == data_type::kImag || type == data_type::kFile ||
         (in_add_on_array && field_name == "ref");
}

}  // namespace vantorel
