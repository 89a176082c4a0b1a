/*
 * Works out once per array how its records are bound for saving. The parameters of the insert
 * routine lead: each value parameter is matched by name to a stored field, which is then given its
 * stamp and the nodes that show it. Of builds the plan on first request under the lock and hands
 * out the kept one afterwards, including one that failed.
 */
#include "documents/save/record_save_plans.h"

#include <algorithm>
#include <string_view>

#include "definitions/arrays/row_procedures.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/values/data_type.h"
#include "foundation/text/ascii.h"

namespace vantorel {
namespace {

// The first match wins, so a field that satisfies several tests takes the stamp tested earliest;
// dates and times come before users and division.
SaveStamp StampOf(const FieldDefinition& field) {
  const auto* data = dynamic_cast<const DataFieldDefinition*>(&field);
  if (data == nullptr) return SaveStamp::kNone;
  if ((data->key_flags & key_flag::kCreationDate) != 0) return SaveStamp::kCreationDate;
  if ((data->key_flags & key_flag::kCreationTime) != 0) return SaveStamp::kCreationTime;
  if ((data->key_flags & key_flag::kChangeDate) != 0) return SaveStamp::kChangeDate;
  if ((data->key_flags & key_flag::kChangeTime) != 0) return SaveStamp::kChangeTime;
  if (data->IsAuthorField()) return SaveStamp::kAuthor;
  if (data->IsLastAuthorField()) return SaveStamp::kLastAuthor;
  if (data->IsReaderAuthField()) return SaveStamp::kRealAuthor;
  if (data->IsDivisionField()) return SaveStamp::kDivision;
  return SaveStamp::kNone;
}

// The nodes of the attached fields showing `field`, and of those showing
// them, each once.
void CollectShowingNodes(const FieldDefinition& field, std::vector<const NodeDefinition*>& nodes,
                         std::vector<const FieldDefinition*>& seen) {
  for (const FieldDefinition* dependent : field.dependents) {
    // Remembering visited fields ends the recursion when fields show each other in a circle. Nodes
    // are checked separately, as two fields may belong to one node.
    if (std::find(seen.begin(), seen.end(), dependent) != seen.end()) continue;
    seen.push_back(dependent);
    const NodeDefinition* node = &dependent->node();
    if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
    CollectShowingNodes(*dependent, nodes, seen);
  }
}

FieldDefinition* FieldForParameter(const ArrayDefinition& array, std::u16string_view parameter) {
  for (const auto& [id, field] : array.fields) {
    // Only the field's name is lowered, so the parameter must already be in lower case: field
    // "Total" matches "total" but not "Total".
    if (field->IsStored() && !field->IsMetaField() && NSquemot::LowerAsciiCopy(field->Name()) == parameter) {
      return field.get();
    }
  }
  return nullptr;
}

bool BuildSavePlan(const ArrayDefinition& array, RecordSavePlans::Plan& plan) {
  plan.routines = ArrayRowRoutines(array);
  const std::vector<RoutineParameter>& parameters = plan.routines.main_insert.parameters;
  // A row's routines end with its order number and deleted mark.
  const std::size_t values = parameters.size() - (array.parent != nullptr ? 2 : 0);
  plan.columns.reserve(values);
  // Columns follow the parameter order, which SaveRow depends on. A child array with 8 parameters
  // gets 6 columns.
  for (std::size_t i = 0; i < values; ++i) {
    FieldDefinition* field = FieldForParameter(array, parameters[i].name);
    if (field == nullptr) {
      plan.unmatched = parameters[i].name;
      return false;
    }
    RecordSavePlans::Column column;
    column.field = field;
    column.stamp = StampOf(*field);
    std::vector<const FieldDefinition*> seen;
    CollectShowingNodes(*field, column.showing, seen);
    plan.columns.push_back(std::move(column));
  }
  return plan.routines.main_insert.IsValid() && plan.routines.main_save.IsValid() &&
         plan.routines.archive_save.IsValid();
}

}  // namespace

const RecordSavePlans::Plan& RecordSavePlans::Of(const ArrayDefinition& array) {
  const std::lock_guard<std::mutex> hold(mutex_);
  auto [it, added] = plans_.try_emplace(&array);
  Plan& plan = it->second;
  // Built while the lock is held, so a second saver of the array waits for the finished plan.
  // Later insertions do not move it, as unordered_map keeps references to its elements valid.
  if (added) plan.valid = BuildSavePlan(array, plan);
  return plan;
}

}  // namespace vantorel
