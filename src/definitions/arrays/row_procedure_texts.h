#pragma once
// The texts of the row procedures of an array table rt_<stem>: the main
// database reads the current rows (pr_), updates one (ps_) and inserts one
// (pn_); the archive reads the rows as they were at a time (pr_) and stores
// one version (ps_; the root's also writes the document's history row).
//
// SQL Server gets T-SQL procedures. PostgreSQL gets their twins: both pr_
// are set-returning functions (a document is read in one round trip without
// a transaction of its own), ps_ and pn_ procedures with the status as
// their first INOUT parameter. Each twin comes with the routine descriptor
// its callers bind through, and the same descriptor gives the SQL Server
// call text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/routines/routine_descriptor.h"

namespace vantorel {

// How a column's value travels in a PostgreSQL twin.
struct RowValueType {
  RoutineType type = RoutineType::kBigInt;
  uint16_t size = 0;  // the precision of a numeric, the width of a char
  int16_t scale = 0;
  // The width an argument is cut to before it is stored (0: none), as SQL
  // Server cuts a text parameter to its declared width.
  uint32_t cut = 0;
  // The cast that turns the stored column into the value type ("::text" for
  // a varchar column), empty when the types agree.
  std::u16string_view read_cast;
  // The cast that turns an argument into the stored type (money), or empty.
  std::u16string_view write_cast;
};

// The value type of a field column of data type `data_type` (the codes of
// sql_type_code.h) as the table stores it on PostgreSQL.
RowValueType PostgresRowValueType(uint8_t data_type, uint32_t length, uint16_t scale, bool short_date_time);

// A column of a row procedure.
struct RowProcedureColumn {
  std::u16string name;
  std::u16string type{};  // the declared type in the main database's dialect (T-SQL texts)
  RowValueType value{};
};

struct RowProcedureInputs {
  std::u16string_view stem;  // the table name without "rt_"
  bool nested = false;
  // The procedure columns: the fields with a column in role 1's current
  // definition, in field-id order.
  std::vector<RowProcedureColumn> columns;
  // Every field of the node with a column, whether role 1 has it or not.
  std::vector<RowProcedureColumn> archive_columns;
};

struct RowProcedureTexts {
  std::u16string main_read;
  std::u16string main_save;
  std::u16string main_insert;
  std::u16string archive_read;
  std::u16string archive_save;
};

RowProcedureTexts SqlServerRowProcedures(const RowProcedureInputs& inputs);

// The descriptors of the five routines, each with both dialects' call
// texts. A descriptor whose routine cannot exist (a main read without
// columns) has no result columns and is not valid.
struct RowRoutines {
  RoutineDescriptor main_read;
  RoutineDescriptor main_save;
  RoutineDescriptor main_insert;
  RoutineDescriptor archive_read;
  RoutineDescriptor archive_save;
};

RowRoutines RowRoutineDescriptors(const RowProcedureInputs& inputs);

// The PostgreSQL texts (CREATE OR REPLACE FUNCTION|PROCEDURE, as the server
// prints their headers back) of the routines. A text whose descriptor is not
// valid is left empty.
RowProcedureTexts PostgresRowProcedures(const RowProcedureInputs& inputs, const RowRoutines& routines);

}  // namespace vantorel
