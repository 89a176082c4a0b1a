/*
 * Composes the CREATE VIEW texts that show an array table to one role. The text starts either from
 * a plain select over the table or from the role's own admin-select, in which parameter names and
 * the key item are replaced. A nested array yields two texts from the same select: the one for
 * deleted rows is copied off before the filter on __deleted__ goes into the other. The select list
 * has to be built first with RoleSelectList and passed in through the inputs.
 */
#include "definitions/arrays/role_view_texts.h"

#include <array>
#include <cstddef>

#include "database/odbc/db_connect_params.h"
#include "foundation/text/text_case.h"

namespace vantorel {
namespace {

// The bracketed names an admin-select may use, each a function of the
// instance (the user id and the rights tests), in the order the parameter
// block lists them.
constexpr std::array<std::u16string_view, 20> kParameterNames = {
    u"userid",      u"isadmin",    u"ispuser",  u"isimport",  u"isexport",      u"isdb",       u"isstat",
    u"isguest",     u"isunlock",   u"islive",   u"ismanage",  u"isefiles",      u"isallfolds", u"isfimport",
    u"isdorequest", u"isdoaction", u"isrepeat", u"ispubload", u"isimpersonate", u"statts"};

// Its length also serves as the mark of an empty block: a block no longer than this has had no
// parameter added.
constexpr std::u16string_view kParameterHead = u"WITH __pars AS (SELECT ";

// The result counts from the start of the text, not from `from`, so it can be used directly as a
// position for replace and insert.
std::size_t FindNoCase(std::u16string_view text, std::u16string_view needle, std::size_t from = 0) {
  if (from > text.size()) return std::u16string_view::npos;
  const char16_t* found = NSquemot::FindNoCaseW(text.data() + from, static_cast<std::ptrdiff_t>(text.size() - from),
                                                needle.data(), static_cast<std::ptrdiff_t>(needle.size()));
  return found == nullptr ? std::u16string_view::npos : static_cast<std::size_t>(found - text.data());
}

// Replaces every occurrence of `needle` (any case); answers whether one was.
bool ReplaceNoCase(std::u16string& text, std::u16string_view needle, std::u16string_view replacement) {
  bool replaced = false;
  std::size_t at = FindNoCase(text, needle);
  while (at != std::u16string_view::npos) {
    text.replace(at, needle.size(), replacement);
    replaced = true;
    // The search goes on behind the inserted text, so a replacement that contains the needle is
    // not replaced again.
    at = FindNoCase(text, needle, at + replacement.size());
  }
  return replaced;
}

std::u16string_view DeletedFalse(uint8_t dialect) {
  return dialect == kDialectPostgreSql ? u"tb.__deleted__ = false" : u"tb.__deleted__ = 0";
}

// Steps through the admin-select: the parameter block, the key item and,
// for a nested array, the deleted filter (into `view`, the text before it
// into `deleted_view`).
void RewriteAdminSelect(const RoleViewInputs& inputs, std::u16string text, std::u16string& view,
                        std::u16string* deleted_view) {
  const bool postgres = inputs.dialect == kDialectPostgreSql;
  std::u16string block(kParameterHead);
  for (std::u16string_view name : kParameterNames) {
    std::u16string bracketed = u"[" + std::u16string(name) + u"]";
    // Only names the text uses enter the block, each once however often it occurs. "[userid]"
    // becomes "__pars.__userid", and the block gets "__userid = dbo.userid()" on SQL Server or
    // "userid() AS __userid" on PostgreSQL.
    if (!ReplaceNoCase(text, bracketed, u"__pars.__" + std::u16string(name))) continue;
    if (block.size() > kParameterHead.size()) block.append(u", ");
    if (postgres) {
      block.append(name).append(u"() AS __").append(name);
    } else {
      block.append(u"__").append(name).append(u" = dbo.").append(name).append(u"()");
    }
  }
  if (block.size() > kParameterHead.size()) {
    block.append(u")\n");
    const std::size_t alias = FindNoCase(text, u"AS tb ");
    if (alias != std::u16string_view::npos) {
      // The join goes in directly behind the six characters of "AS tb ". It is inserted before the
      // block is put in front, because the block would shift the position found.
      text.insert(alias + 6, u"JOIN __pars ON 1=1 ");
      text.insert(0, block);
    }
  }
  std::u16string list(inputs.select_list);
  if (inputs.nested) list.append(u", tb.__order__, tb.__deleted__");
  const std::u16string_view key_item = inputs.nested ? u"tb.psk as 'key'" : u"tb.pdk as 'key'";
  // Unlike the parameter names, the key item is matched with exact case. Each search starts behind
  // the list just inserted.
  for (std::size_t at = text.find(key_item); at != std::u16string::npos; at = text.find(key_item, at + list.size())) {
    text.replace(at, key_item.size(), list);
  }
  if (deleted_view == nullptr) {
    view = std::move(text);
    return;
  }
  *deleted_view = text;
  // Only a WHERE at depth 0 belongs to the outer select. In "SELECT (SELECT x FROM u WHERE y) FROM
  // t AS tb WHERE a OR b" the first WHERE is at depth 1 and is passed over. The parameter block in
  // front has its SELECT in parentheses as well.
  int depth = 0;
  std::size_t where = std::u16string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (depth == 0 && FindNoCase(std::u16string_view(text).substr(i, 5), u"WHERE") == 0) {
      where = i;
      break;
    }
    if (text[i] == u'(') ++depth;
    if (text[i] == u')') --depth;
  }
  if (where != std::u16string::npos) {
    // The six skipped characters are WHERE and the blank after it. The parentheses keep an OR in
    // the old condition from escaping the filter: "WHERE a OR b" becomes "WHERE tb.__deleted__ = 0
    // AND (a OR b)".
    text.insert(where + 6, std::u16string(DeletedFalse(inputs.dialect)) + u" AND (");
    text.push_back(u')');
  } else {
    text.append(u" WHERE ").append(DeletedFalse(inputs.dialect));
  }
  view = std::move(text);
}

}  // namespace

std::u16string RoleSelectList(uint8_t dialect, const std::vector<RoleViewColumn>& columns, bool full_views) {
  const bool postgres = dialect == kDialectPostgreSql;
  std::u16string list;
  for (const RoleViewColumn& column : columns) {
    if (!column.visible && !full_views) continue;
    if (!list.empty()) list.append(u", ");
    if (column.visible) {
      list.append(u"tb.").append(column.name);
    } else {
      list.append(u"NULL");
      // The cast gives the hidden column the type of its field, which a bare NULL does not carry.
      if (postgres) list.append(u"::").append(column.null_type);
    }
    if (postgres) {
      list.append(u" AS ").append(column.name);
    } else {
      list.append(u" AS '").append(column.name).append(u"'");
    }
  }
  return list;
}

// The stem "orders" and role 12 give "orders12", or "_orders12" for the view with deleted rows.
std::u16string RoleViewName(std::u16string_view stem, uint16_t role, bool deleted_rows) {
  std::u16string name;
  if (deleted_rows) name.push_back(u'_');
  name.append(stem);
  for (char c : std::to_string(role)) name.push_back(static_cast<char16_t>(c));
  return name;
}

bool UsesStatisticsParameter(std::u16string_view admin_select) {
  return FindNoCase(admin_select, u"[statts]") != std::u16string_view::npos;
}

RoleViewTexts BuildRoleViewTexts(const RoleViewInputs& inputs) {
  const bool postgres = inputs.dialect == kDialectPostgreSql;
  std::u16string view;
  std::u16string deleted_view;
  if (inputs.admin_select != nullptr) {
    RewriteAdminSelect(inputs, *inputs.admin_select, view, inputs.nested ? &deleted_view : nullptr);
  } else {
    // For a role without the node, DISTINCT folds equal rows together; if all the listed columns
    // are NULL, a table that is not nested shows at most one row.
    std::u16string select(inputs.node_present ? u"SELECT " : u"SELECT DISTINCT ");
    select.append(inputs.select_list);
    if (inputs.nested) select.append(u", tb.__order__, tb.__deleted__");
    select.append(postgres ? u" FROM public.rt_" : u" FROM dbo.rt_").append(inputs.stem).append(u" AS tb");
    if (inputs.nested) {
      // Copied before the filter is appended, so this view keeps the deleted rows.
      deleted_view = select;
      select.append(u" WHERE ").append(DeletedFalse(inputs.dialect));
    }
    view = std::move(select);
  }
  RoleViewTexts texts;
  texts.view = u"CREATE VIEW " + RoleViewName(inputs.stem, inputs.role, false) + u"\nAS\n" + view;
  if (inputs.nested) {
    texts.deleted_view = u"CREATE VIEW " + RoleViewName(inputs.stem, inputs.role, true) + u"\nAS\n" + deleted_view;
  }
  return texts;
}

}  // namespace vantorel
