#pragma once
// The rules of field attributes that turn a value into a setting: nullable=,
// meta=, erase= with erase-value=, and the index rule.
#include <cstdint>
#include <optional>
#include <string_view>

#include "definitions/format/system_columns.h"

namespace vantorel {

// nullable= read only when its value has four or more characters: then
// "true" is nullable and anything else not. A shorter value, an empty one and
// an absent attribute give the default: nullable for fdk/fsk keys only.
bool NullableFromAttribute(std::string_view value, bool is_foreign_key);

// What decides whether meta="true" on a field is accepted.
struct MetaFieldFacts {
  bool nullable = false;
  bool has_default = false;
  bool primary_key = false;  // pdk, psk
  bool foreign_key = false;  // fdk, fsk
  bool owner_key = false;    // tak, tdk
  bool identity = false;     // plain or conditional identity
  bool builtin_checked = false;
  bool join = false;  // join, join-size or itb field
  SystemColumn system_column = SystemColumn::kNone;
};

// Accepted only for a field that is nullable or has a default and is none of:
// a key of any kind, a creation or change date or time, an identity, an
// author of any kind, a checked built-in field, the label, a join or
// join-size field, the division. Otherwise 1000165 with the field tag.
bool MayBeMetaField(const MetaFieldFacts& facts);

// erase=: absent or empty gives none for data fields and inherit for
// attached fields; "pure", "hash", "none"; "inherit" only for attached
// fields. Answers the erase_mode:: value, or nothing for any other value
// (1000153 with the field tag).
std::optional<std::uint8_t> EraseModeFromAttribute(std::string_view value, bool is_attached_field);

// erase-value= is read only when the mode is not none, and is converted by
// the field's value parser only when it is non-empty.
bool TakesEraseValue(std::uint8_t erase_mode, std::string_view value);

// A field is indexed when index="true", when its type is image or file, or
// when it is named "ref" in the type's add-on array.
bool IsIndexedField(bool index_attribute, std::uint8_t type, std::string_view field_name, bool in_add_on_array);

}  // namespace vantorel
