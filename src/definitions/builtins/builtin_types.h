#pragma once
// The two document types every instance holds: the mail profiles
// ("x_mail_profile") and the OAuth client registrations of the server's own
// authorization endpoints ("x_oauth_registr"). Each must hold its two tables,
// and in them every listed field with its type: those are counted per table
// and marked as checked built-in fields. Other fields of these tables are
// allowed and not counted.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "definitions/builtins/field_type_rule.h"
#include "definitions/definition_references.h"

namespace vantorel {

inline constexpr std::uint32_t kMsgBuiltInTypeAsUsersRegister = 1000065;  // detail: the document start tag
inline constexpr std::uint32_t kMsgBuiltInFieldType = 1000066;            // detail: the field tag
inline constexpr std::uint32_t kMsgBuiltInTablesMissing = 1000067;        // detail: "Mail" or "OAuth"
inline constexpr std::uint32_t kMsgBuiltInFieldCount = 1000069;           // detail: the table name without "rt_"

enum class BuiltInType : std::uint8_t { kNone, kMailProfiles, kOAuthRegistrations };

// The kind a document type's name gives it.
BuiltInType BuiltInTypeOfName(std::u16string_view type_name);
// Whether the name makes a type built-in (it begins "x_").
bool IsBuiltInTypeName(std::u16string_view type_name);
// The detail of the message about a built-in type without its tables:
// "Mail" or "OAuth".
std::u16string_view BuiltInTypeLabel(BuiltInType type);

struct BuiltInTypeTable {
  BuiltInType type;
  std::u16string_view table_name;  // "rt_" included
  std::size_t field_count;         // the listed fields it must hold
};

struct BuiltInTypeField {
  std::u16string_view table_name;
  std::u16string_view name;
  FieldTypeRule rule;
  // The OAuth server's fields are recorded in the context.
  std::optional<ReferencedField> slot;
};

// The tables of one built-in type.
std::span<const BuiltInTypeTable> BuiltInTypeTables(BuiltInType type);
const BuiltInTypeTable* FindBuiltInTypeTable(BuiltInType type, std::u16string_view table_name);

std::span<const BuiltInTypeField> BuiltInTypeFields();
// The listed field of that name in the table; null for every other name.
const BuiltInTypeField* FindBuiltInTypeField(const BuiltInTypeTable& table, std::u16string_view name);

}  // namespace vantorel
