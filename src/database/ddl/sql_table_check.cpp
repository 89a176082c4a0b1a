/*
 * Vets a table description before DDL is written from it. One checker walks the table, its columns
 * and then the remaining derived names, and the first failure logs its detail and ends the walk,
 * so at most one fault is reported per call. Described names are tested for characters and length;
 * derived names only for length, which relies on their parts having been tested earlier in the
 * same walk.
 */
#include "database/ddl/sql_names.h"
#include "database/ddl/sql_table_def.h"
#include "foundation/log/general_log.h"

namespace vantorel {
namespace {

class DefinitionChecker {
 public:
  DefinitionChecker(const SqlTableDef& table, NSquemot::GeneralLog* log)
      : table_(table), log_(log), limit_(MaxIdentifierLength(table.dialect())) {}

  // A name from the description: `where` tells the log which one it is.
  bool Name(std::u16string_view name, std::u16string_view where) {
    if (!IsPlainIdentifier(name)) return Fail(kMsgBadDefinitionName, where);
    // The character test has to come first: a plain name is pure ASCII, so its count of UTF-16
    // units equals the bytes PostgreSQL limits.
    if (name.size() > limit_) return Fail(kMsgDefinitionNameTooLong, where);
    return true;
  }

  // A name put together from described names (their characters are already
  // checked): only its length can be wrong.
  bool Derived(std::u16string_view prefix, std::u16string_view middle, std::u16string_view suffix) {
    // With the limit of 63, a table and a column name of 30 characters each pass as "i_" plus 61,
    // which is 63, but fail as "fk_" plus 61, which is 64.
    if (prefix.size() + middle.size() + suffix.size() <= limit_) return true;
    std::u16string name(prefix);
    name.append(middle).append(suffix);
    return Fail(kMsgDefinitionNameTooLong, name);
  }

  bool Default(const SqlColumnDef& column) {
    if (!column.default_value || IsValidDefault(column.type_code, *column.default_value)) return true;
    std::u16string detail = ColumnPlace(column.name);
    detail.append(u" = ").append(*column.default_value);
    return Fail(kMsgBadNumericDefault, detail);
  }

  std::u16string ColumnPlace(std::u16string_view column) const {
    std::u16string place = table_.Name();
    place.push_back(u'.');
    place.append(column);
    return place;
  }

 private:
  bool Fail(uint32_t id, std::u16string_view detail) {
    if (log_ != nullptr) log_->LogWide(id, detail);
    return false;
  }

  const SqlTableDef& table_;
  NSquemot::GeneralLog* log_;
  size_t limit_;
};

}  // namespace

bool SqlTableDef::CheckDefinition(NSquemot::GeneralLog* log) const {
  DefinitionChecker check(*this, log);
  if (!check.Name(name_, name_)) return false;
  bool has_primary_key = false;
  for (const auto& column : columns_) {
    if (!check.Name(column->name, check.ColumnPlace(column->name))) return false;
    if (!column->previous_name.empty() &&
        !check.Name(column->previous_name, check.ColumnPlace(column->previous_name))) {
      return false;
    }
    if (const SqlColumnDef* referenced = column->referenced_column) {
      const std::u16string referenced_table = referenced->table != nullptr ? referenced->table->Name() : u"";
      std::u16string place = referenced_table;
      place.push_back(u'.');
      place.append(referenced->name);
      if (!check.Name(referenced_table, place) || !check.Name(referenced->name, place)) return false;
      // AppendKeys adds foreign keys only under this flag. The check covers each referencing
      // column, although a grouped key takes its name from one member.
      if ((flags_ & kForeignKeys) != 0 && !check.Derived(u"fk_", name_ + u"_" + column->name, u"")) {
        return false;
      }
    }
    if ((column->flags & SqlColumnDef::kIndexed) != 0 && !check.Derived(u"i_", name_ + u"_" + column->name, u"")) {
      return false;
    }
    if (!check.Default(*column)) return false;
    // The key name does not depend on the member columns, so it is checked once, after the loop.
    has_primary_key = has_primary_key || (column->flags & SqlColumnDef::kPrimaryKey) != 0;
  }
  if (has_primary_key && !check.Derived(u"pk_", name_, u"")) return false;
  if (!unique_index_columns_.empty() && !check.Derived(u"i_", name_, u"_unique")) return false;
  if (!primary_unique_index_columns_.empty() && !check.Derived(u"pki_", name_, u"_unique")) return false;
  return true;
}

}  // namespace vantorel
