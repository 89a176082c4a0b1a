/*
 * Writes the CREATE TABLE text and, into separate lists, the statements that can run only once the
 * table exists. The key and unique index builders get no snapshot here, so none of their
 * statements is skipped as already present. The caller has to run the CREATE TABLE text before
 * either list.
 */
#include "database/ddl/sql_names.h"
#include "database/ddl/sql_statement_list.h"
#include "database/ddl/sql_table_def.h"

namespace vantorel {

void SqlTableDef::AppendCreate(std::u16string& text, bool* first, SqlStatementList& index_list,
                               SqlStatementList& key_list, bool unicode) const {
  text.append(u"CREATE TABLE ");
  AppendIdentifier(text, name_, dialect());
  text.append(u" (");
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i > 0) text.append(u", ");
    // Cleared inside the loop, so a table without columns leaves the caller's flag as it was.
    if (first != nullptr) *first = false;
    columns_[i]->AppendDefinition(text, unicode, false, false, short_date_time());
  }
  for (const auto& column : columns_) {
    if ((column->flags & SqlColumnDef::kIndexed) != 0) {
      column->AppendIndex(name_, index_list, nullptr, nullptr, nullptr, false, false);
    }
  }
  AppendKeys(key_list, nullptr, false, nullptr);
  if (!unique_index_columns_.empty() || !primary_unique_index_columns_.empty()) {
    AppendUniqueIndexes(index_list, nullptr, false);
  }
}

std::u16string SqlTableDef::CreateStatement(SqlStatementList& index_list, SqlStatementList& key_list,
                                            bool unicode) const {
  std::u16string text;
  AppendCreate(text, nullptr, index_list, key_list, unicode);
  // AppendCreate leaves the column list open; without this the statement would be incomplete.
  text.push_back(u')');
  return text;
}

}  // namespace vantorel
