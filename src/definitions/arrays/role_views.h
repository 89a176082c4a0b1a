#pragma once
// Queues the per-role views of an array (role_view_texts.h) into the node's
// view list, each compared with the main database's snapshot (SyncView) and
// granted to the login of its role. A role that does not see the node gets
// its views dropped unless `allviews` keeps them; with `allviews` on,
// `fullviews` off and no field of the node visible to the role, the select
// list would be empty, so the views are dropped too.
//
// The array's schema generation queues them. A column retype found later in
// the pass may make QueueViewRebuilds drop some of them (a view reads its
// table, and an admin-select may join other tables), so after it
// RequeueDroppedRoleViews queues the views of those arrays again, the
// dropped ones as new views with their grants (RoleCatalog::IsViewDropped).
//
// PostgreSQL re-prints a view's query in its own form, which cannot be
// predicted for an admin-select. A role view there keeps the digest of its
// generated text in its comment ("COMMENT ON VIEW ... IS 'sha256:...'"), and
// the snapshot's definition ends with that comment: an unchanged text
// queues nothing, a changed one is replaced (or dropped and created when its
// columns change) and gets the new digest.
//
// The column of the field mapped to the password and "__passwd__" are never
// listed, whatever `fullviews` and `allviews` say.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class ArrayDefinition;
class DefinitionContext;
class ExistingSchema;

// What a role view's comment starts with, followed by the hex SHA-256 of its
// generated text.
inline constexpr std::u16string_view kViewDigestPrefix = u"sha256:";

// The names of every role view the array may make in a database of
// `dialect`, as the snapshot holds them (for QueueViewRebuilds).
std::vector<std::u16string> ArrayRoleViewNames(const ArrayDefinition& array, uint8_t dialect);

// False, with nothing queued, when a role's admin-select uses "[statts]"
// (logged with 1000957, detail "table role"), or when on PostgreSQL a view
// name would pass 63 bytes (1000981 with the name). `changed` is set when
// anything was queued, never cleared.
[[nodiscard]] bool GenerateArrayRoleViews(ArrayDefinition& array, NSquemot::GeneralLog& log,
                                          const ExistingSchema& main_snapshot, bool forced_rebuild, bool& changed);

// Runs after QueueViewRebuilds: the role views of every array that has one
// of them dropped are generated again in place of what the array's
// generation queued.
void RequeueDroppedRoleViews(DefinitionContext& context, NSquemot::GeneralLog& log, const ExistingSchema& main_snapshot,
                             bool& changed);

}  // namespace vantorel
