#pragma once
// The texts of the per-role views of an array table: for role R the view
// S + R shows the rows of rt_S with the columns the role may see; a nested
// array also gets "_" + S + R, which shows the rows marked deleted too.
//
// A role's admin-select text replaces the plain select. Its bracketed
// parameter names ("[userid]", "[isadmin]", ...) become columns of a
// parameter block joined to the table alias "tb", the key item
// "tb.pdk as 'key'" (nested: "tb.psk as 'key'") becomes the role's select
// list, and the deleted filter goes after the first WHERE that is not inside
// parentheses. The admin-select is definition text written for the
// instance's dialect; the key item is the same text on both dialects.
//
// Role views never show password digests: the caller leaves those columns out
// of the column list.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// One column of the node, in field-id order.
struct RoleViewColumn {
  std::u16string name;
  bool visible = false;      // the field is in the role's current definition
  std::u16string null_type;  // PostgreSQL: the column's type, for the NULL of a hidden column
};

// The role select list: visible columns as "tb.c AS 'c'" (PostgreSQL
// "tb.c AS c"); hidden ones as "NULL AS 'c'" (PostgreSQL "NULL::type AS c")
// when `full_views`, otherwise left out. Empty when nothing is listed.
std::u16string RoleSelectList(uint8_t dialect, const std::vector<RoleViewColumn>& columns, bool full_views);

struct RoleViewInputs {
  uint8_t dialect = 0;
  bool nested = false;
  std::u16string_view stem;  // the table name without "rt_"
  uint16_t role = 0;
  bool node_present = false;                     // the node is in the role's current definition
  std::u16string_view select_list;               // RoleSelectList of the role
  const std::u16string* admin_select = nullptr;  // the role's admin-select text, if any
};

struct RoleViewTexts {
  std::u16string view;          // "CREATE VIEW " + S + R ...
  std::u16string deleted_view;  // nested only: "CREATE VIEW _" + S + R ...
};

// The names of the role's views: S + R, and for a nested array "_" + S + R.
std::u16string RoleViewName(std::u16string_view stem, uint16_t role, bool deleted_rows);

// Whether an admin-select text uses "[statts]", which has no argument to
// pass and cannot stand in a view (letters compared without regard to case).
bool UsesStatisticsParameter(std::u16string_view admin_select);

// Builds both texts. The caller refuses an admin-select that
// UsesStatisticsParameter before calling.
RoleViewTexts BuildRoleViewTexts(const RoleViewInputs& inputs);

}  // namespace vantorel
