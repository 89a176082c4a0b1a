#pragma once
// The SMS tables of a benchmark's fresh database, as the schema check lays
// them out.
#include "database/database.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "database/sync/schema_statement_lists.h"
#include "definitions/installation/sms_tables.h"

namespace bench_support {

// Creates every SMS table in the (empty) database `db` is connected to.
inline bool InstallSmsBenchTables(vantorel::Database& db) {
  vantorel::ExistingSchema snapshot;
  if (!db.IsConnected() || !vantorel::ReadSchema(db, nullptr, snapshot) || !snapshot.BuildIndex() ||
      !db.ResetStatement(nullptr, false)) {
    return false;
  }
  vantorel::MainSchemaLists lists;
  (void)vantorel::DeclareSmsTables(snapshot, lists);  // a fresh database: everything is queued
  return vantorel::RunSchemaStatements(db, nullptr, lists.statements);
}

}  // namespace bench_support
