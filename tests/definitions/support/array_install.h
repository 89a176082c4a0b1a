#pragma once
// The install of a generated schema pass for live tests of array
// generation: the lists of the role catalogue and the arrays' schema
// phases, run in the installer's order.
#include <gtest/gtest.h>

#include "database/database.h"
#include "definitions/definition_context.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/role_catalog.h"
#include "live_schema_steps.h"

namespace vantorel::test_support {

// Schema phase `phase` of every type's arrays; after a failure both
// statements are freed for the test's next query.
[[nodiscard]] inline bool RunArrayPhase(DefinitionContext& context, NSquemot::GeneralLog& log, Database& main,
                                        Database& archive, int phase) {
  for (DocumentType* type : context.document_types()) {
    if (!type->root_array->RunSchemaPhase(log, main, archive, phase)) {
      EXPECT_TRUE(main.ResetStatement(&log, false));
      EXPECT_TRUE(archive.ResetStatement(&log, false));
      return false;
    }
  }
  return true;
}

// Runs what one pass queued: drops, the early phases, column changes,
// tables, keys and indexes, the later phases, functions, routines and
// views, and the last phases. Stops at the first failure.
[[nodiscard]] inline bool InstallGeneratedPass(DefinitionContext& context, NSquemot::GeneralLog& log, Database& main,
                                               Database& archive) {
  const MainSchemaLists& m = context.role_catalog().main_lists();
  const ArchiveSchemaLists& a = context.role_catalog().archive_lists();
  auto phase = [&](int number) { return RunArrayPhase(context, log, main, archive, number); };
  return RunStatements(main, log, m.statements.drops) && RunStatements(archive, log, a.statements.drops) && phase(1) &&
         phase(2) && RunStatements(main, log, m.statements.column_changes) &&
         RunStatements(archive, log, a.statements.column_changes) && RunStatements(main, log, m.statements.tables) &&
         RunStatements(archive, log, a.statements.tables) && phase(4) && phase(3) && phase(5) && phase(6) &&
         RunStatements(main, log, m.statements.keys) && RunStatements(archive, log, a.statements.keys) &&
         RunStatements(main, log, m.statements.indexes) && RunStatements(archive, log, a.statements.indexes) &&
         phase(7) && phase(8) && RunStatements(main, log, m.functions) &&
         RunStatements(main, log, m.statements.routines) && RunStatements(archive, log, a.statements.routines) &&
         RunStatements(main, log, m.views) && RunStatements(archive, log, a.views) && phase(9) && phase(10);
}

}  // namespace vantorel::test_support
