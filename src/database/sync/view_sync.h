#pragma once
// Queues a generated view text against the schema snapshot, as routine_sync.h
// does for routines.
//
// SQL Server: an existing view is redefined with ALTER VIEW; a new one is
// granted to public or to the account of one role.
// PostgreSQL: an existing view is redefined with CREATE OR REPLACE, or, when
// its columns change other than by new ones at the end, dropped and created
// again. What SQL Server grants to public goes to the instance's login group.
#include <cstdint>
#include <string>
#include <string_view>

#include "database/sync/schema_grants.h"

namespace vantorel {

class ExistingSchema;
class SqlStatementList;

// Returns false when the database holds the same view and nothing was
// queued, true otherwise. `role_number` selects the grant of a new view:
// kNoGrantRole none, kPublicGrantRole public (PostgreSQL: `login_group`),
// any other the account of that role, and nothing when the role has no
// account. When a grant is queued, `text` is overwritten with it.
bool SyncView(std::u16string& text, const ExistingSchema& snapshot, SqlStatementList& routines, bool force,
              uint16_t role_number, std::u16string_view login_group = {});

// When the snapshot holds the view the CREATE text names, overwrites `text`
// with "DROP VIEW " + name and queues a copy; answers whether it queued.
bool DropViewIfExists(std::u16string& text, const ExistingSchema& snapshot, SqlStatementList& routines);

}  // namespace vantorel
