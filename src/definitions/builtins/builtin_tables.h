#pragma once
// The built-in tables that may stand in any document type: the action
// registrations (xactrgs and its user and role arrays) and the
// web-authentication profiles (xprfl and its arrays). An array with its own
// table of one of these names is recorded in the role catalogue, under the
// parent the list requires, and the listed fields of a recorded table are
// recorded by name. Their types are checked once every definition file is
// read, since a table may be completed by a later type.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "definitions/builtins/field_type_rule.h"
#include "definitions/definition_references.h"
#include "definitions/rights/role_catalog.h"

namespace vantorel {

inline constexpr std::uint32_t kMsgRegistrationTableParent = 1000124;  // detail: the array tag
inline constexpr std::uint32_t kMsgProfileTableParent = 1000156;       // detail: the array tag

struct BuiltInTable {
  std::u16string_view stem;  // the table name without "rt_"
  CatalogArray slot;
  // The recorded table the array must stand under; none for the top tables.
  std::optional<CatalogArray> parent;
  // The error of an array under another parent.
  std::uint32_t wrong_parent_message;
};

// Where a listed field is recorded: a slot of the role catalogue, a recorded
// reference of the context, or nowhere (the optional registration fields).
using BuiltInFieldSlot = std::variant<std::monostate, CatalogField, ReferencedField>;

struct BuiltInTableField {
  CatalogArray table;
  std::u16string_view name;
  BuiltInFieldSlot slot;
  FieldTypeRule rule;
  // Optional fields are neither required nor type-checked.
  bool required;
};

std::span<const BuiltInTable> BuiltInTables();
// The table of that stem; null for every other name.
const BuiltInTable* FindBuiltInTable(std::u16string_view stem);

std::span<const BuiltInTableField> BuiltInTableFields();
// The listed field of that name in `table`; null for every other name.
const BuiltInTableField* FindBuiltInTableField(CatalogArray table, std::u16string_view name);

}  // namespace vantorel
