#pragma once
// Queues the per-role views of an array (role_view_texts.h) into the node's
// view list, each compared with the main database's snapshot (SyncView) and
// granted to the login of its role. A role that does not see the node gets
// its views dropped unless `allviews` keeps them; with `allviews` on,
// `fullviews` off and no field of the node visible to the role, the select
// list would be empty, so the views are dropped too.
//
// Runs after QueueViewRebuilds: a view dropped there before a column retype
// (RoleCatalog::IsViewDropped) is queued again as a new view with its grant.
//
// The column of the field mapped to the password and "__passwd__" are never
// listed, whatever `fullviews` and `allviews` say.
#include <cstdint>
#include <string>
#include <vector>

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class ArrayDefinition;
class ExistingSchema;

// The names of every role view the array may make in a database of
// `dialect`, as the snapshot holds them (for QueueViewRebuilds).
std::vector<std::u16string> ArrayRoleViewNames(const ArrayDefinition& array, uint8_t dialect);

// False, with nothing queued, when a role's admin-select uses "[statts]"
// (logged with 1000957, detail "table role"). `changed` is set when
// anything was queued, never cleared.
[[nodiscard]] bool GenerateArrayRoleViews(ArrayDefinition& array, NSquemot::GeneralLog& log,
                                          const ExistingSchema& main_snapshot, bool forced_rebuild, bool& changed);

}  // namespace vantorel
