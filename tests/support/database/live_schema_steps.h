#pragma once
// The two steps every live schema test repeats around a generation: read
// what a database holds into a snapshot, and run a list of generated
// statements in order.
#include "database/database.h"
#include "database/ddl/sql_statement_list.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"

namespace vantorel::test_support {

// A fresh snapshot of `database` with its look-up index; the statement is
// free for the next use afterwards.
[[nodiscard]] inline bool ReadSnapshot(Database& database, NSquemot::GeneralLog& log, ExistingSchema& snapshot) {
  snapshot.Clear();
  if (!ReadSchema(database, &log, snapshot)) return false;
  return snapshot.BuildIndex() && database.ResetStatement(&log, false);
}

// Runs the statements in order and stops at the first that fails; the
// statement is reset after each, also after a failure.
[[nodiscard]] inline bool RunStatements(Database& database, NSquemot::GeneralLog& log, const SqlStatementList& list) {
  for (const std::u16string& text : list) {
    const bool ran = database.ExecDirect(&log, text.c_str());
    if (!database.ResetStatement(&log, false) || !ran) return false;
  }
  return true;
}

}  // namespace vantorel::test_support
