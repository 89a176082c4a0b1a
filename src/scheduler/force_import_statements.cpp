#include "scheduler/force_import_statements.h"

#include "definitions/arrays/row_procedures.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "documents/history/history_stamp.h"
#include "scheduler/force_import_run.h"

namespace vantorel {

std::vector<FieldDefinition*> ForceImportFields(const ArrayDefinition& table) {
  (void)table;
  return {};
}

void FileDependentNodes(HistoryStamp& stamp, const FieldDefinition& field, int64_t key) {
  for (const FieldDefinition* dependent : field.dependents) {
    const NodeDefinition* node = &dependent->node();
    (void)stamp.dependents.try_emplace(node->id, DependentStamp{node, key});
    FileDependentNodes(stamp, *dependent, key);
  }
}

bool ForceImportTableStatements::Prepare(const ArrayDefinition& table) {
  table_ = &table;
  return run_.test();
}

bool ForceImportTableStatements::SaveRow(std::span<TypedFieldValue* const> values, const ForceImportRowPlace& place) {
  (void)values;
  (void)place;
  return false;
}

void ForceImportTableStatements::Reset() { table_ = nullptr; }

bool WriteTouchedDocuments(ForceImportRun& run) {
  (void)run;
  return false;
}

}  // namespace vantorel
