#pragma once
// The T-SQL texts of the row procedures of an array table rt_<stem>: the main
// database reads the current rows (pr_), updates one (ps_) and inserts one
// (pn_); the archive reads the rows as they were at a time (pr_) and stores
// one version (ps_; the root's also writes the document's history row).
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// A procedure column: a field with a column in role 1's current definition,
// in field-id order, with its declared type in the main database's dialect.
struct RowProcedureColumn {
  std::u16string name;
  std::u16string type;
};

struct RowProcedureInputs {
  std::u16string_view stem;  // the table name without "rt_"
  bool nested = false;
  std::vector<RowProcedureColumn> columns;
  // Every field of the node with a column, whether role 1 has it or not.
  std::vector<std::u16string> archive_columns;
};

struct RowProcedureTexts {
  std::u16string main_read;
  std::u16string main_save;
  std::u16string main_insert;
  std::u16string archive_read;
  std::u16string archive_save;
};

RowProcedureTexts SqlServerRowProcedures(const RowProcedureInputs& inputs);

}  // namespace vantorel
