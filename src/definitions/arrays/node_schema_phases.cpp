// The node operations of a schema check that every node shares: the base
// generation (the fields' numbering), the install phases and the clearing of
// the lists.
#include "database/database.h"
#include "definitions/arrays/node_schema_lists.h"
#include "definitions/nodes/node_definition.h"

namespace vantorel {
namespace {

struct PhaseStep {
  SqlStatementList NodeSchemaLists::*list;
  bool archive;
};

// What each phase runs, in order; phase 8 runs nothing.
std::vector<PhaseStep> StepsOf(int phase) {
  using L = NodeSchemaLists;
  switch (phase) {
    case 1:
      return {{&L::main_constraint_drops, false}, {&L::main_index_drops, false}, {&L::archive_index_drops, true}};
    case 2:
      return {{&L::main_renames, false}, {&L::archive_renames, true}};
    case 3:
      return {{&L::main_column_changes, false}, {&L::archive_column_changes, true}};
    case 4:
      return {{&L::main_table, false}, {&L::archive_table, true}};
    case 5:
      return {{&L::main_late_constraints, false}};
    case 6:
      return {{&L::main_keys, false}, {&L::archive_keys, true}};
    case 7:
      return {{&L::main_indexes, false}, {&L::archive_indexes, true}};
    case 9:
      return {{&L::views, false}};
    case 10:
      return {{&L::main_procedures, false}, {&L::archive_procedures, true}};
    default:
      return {};
  }
}

}  // namespace

bool NodeDefinition::GenerateSchema(NSquemot::GeneralLog& log, ExistingSchema& main_snapshot,
                                    ExistingSchema& archive_snapshot, bool& changed, bool forced_rebuild) {
  for (auto& [field_id, field] : fields) {
    if (!field->GenerateNumbering(log, main_snapshot, archive_snapshot, changed, forced_rebuild)) return false;
  }
  return true;
}

bool NodeDefinition::RunSchemaPhase(NSquemot::GeneralLog& log, Database& main_database, Database& archive_database,
                                    int phase) {
  if (settings) {
    NodeSchemaLists& lists = settings->schema_lists;
    for (const PhaseStep& step : StepsOf(phase)) {
      Database& database = step.archive ? archive_database : main_database;
      for (const std::u16string& text : lists.*step.list) {
        // A statement's cursor is closed before the next one runs.
        if (!database.ExecDirect(&log, text.c_str()) || !database.CloseCursor(&log)) return false;
      }
    }
  }
  for (auto& [child_id, child] : child_nodes) {
    if (!child->RunSchemaPhase(log, main_database, archive_database, phase)) return false;
  }
  return true;
}

void NodeDefinition::ClearRoleSettingsTree() {
  if (settings) settings->schema_lists.Clear();
  for (auto& [child_id, child] : child_nodes) child->ClearRoleSettingsTree();
}

}  // namespace vantorel
