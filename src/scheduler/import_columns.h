#pragma once
// How the columns of an import reach the records of a new document, worked
// out once per run against the definitions and the rights of the run's
// role: the field of each column, the path of nodes from the root's child
// down to each column's node, the identities numbered under a condition
// along those paths, and whether the users area takes part.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

class DefinitionContext;
class DocumentType;
class FieldDefinition;
class NodeDefinition;

struct ImportColumnPlan {
  DocumentType* type = nullptr;
  // One field per column, in column order.
  std::vector<const FieldDefinition*> fields;
  // One path per distinct column node, from the child of the root down to
  // that node; a column of the root node has an empty path.
  std::vector<std::vector<const NodeDefinition*>> paths;
  // The identities numbered under a condition that belong to a node on a
  // path (the root included) and are no column.
  std::vector<const FieldDefinition*> conditional_fields;
  // A column node, or a node on a path, is the users area.
  bool users = false;
};

// Why a plan could not be made: the message and its argument.
struct ImportPlanRefusal {
  uint32_t message = 0;
  std::u16string argument;
};

// Makes the plan of the job `job_name` (the argument of a refusal that
// names the job) for `type_name`, the fields `column_ids` and the run's
// role (1 and up). False with `refusal` filled.
[[nodiscard]] bool PrepareImportColumns(DefinitionContext& definitions, std::u16string_view type_name,
                                        const std::vector<uint32_t>& column_ids, uint16_t role,
                                        std::u16string_view job_name, ImportColumnPlan& plan,
                                        ImportPlanRefusal& refusal);

// The longest detail of a value that does not fit its field.
inline constexpr std::size_t kImportDetailLimit = 254;

// "row->field", the detail of that message: at most kImportDetailLimit
// UTF-16 units, cut before a unit that would split a surrogate pair.
std::u16string ImportBadValueDetail(uint64_t row, std::u16string_view field_name);

// Whether `node` is the root node of the users register.
bool IsImportUsersNode(DefinitionContext& definitions, const NodeDefinition& node);

}  // namespace vantorel
