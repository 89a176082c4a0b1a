#pragma once
// The SMS tables of a benchmark's fresh database, as the schema check lays
// them out.
#include "database/database.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "database/sync/schema_statement_lists.h"
#include "definitions/installation/sms_tables.h"

namespace vantorel::bench_support {

// Creates every SMS table in the (empty) database `db` is connected to.
inline bool InstallSmsBenchTables(Database& db) {
  ExistingSchema snapshot;
  if (!db.IsConnected() || !ReadSchema(db, nullptr, snapshot) || !snapshot.BuildIndex() ||
      !db.ResetStatement(nullptr, false)) {
    return false;
  }
  MainSchemaLists lists;
  (void)DeclareSmsTables(snapshot, lists);  // a fresh database: everything is queued
  return RunSchemaStatements(db, nullptr, lists.statements);
}

}  // namespace vantorel::bench_support
