#pragma once
// Queues a generated routine text against the schema snapshot: nothing when
// the database holds the same routine, its redefinition when it holds
// another, the text and its grant when it holds none.
//
// SQL Server: an existing procedure is redefined with ALTER PROCEDURE; a new
// one is granted to public when asked.
// PostgreSQL: an existing routine is redefined with CREATE OR REPLACE, or,
// when its parameters or result change, dropped (as FUNCTION or PROCEDURE,
// as it is) and created again. A new routine loses EXECUTE for PUBLIC and,
// when asked, gains it for the instance's login group.
//
// The snapshot is only read: queuing the same routine twice in one pass
// queues it twice.
#include <string>
#include <string_view>

namespace vantorel {

class ExistingSchema;
class SqlStatementList;

// Returns false when the database holds the same text and nothing was
// queued, true otherwise. `force` treats the routine as new. When a grant is
// queued, `text` is overwritten with the grant text. `login_group` is the
// PostgreSQL grantee of `grant` (nothing is granted without one).
bool SyncProcedure(std::u16string& text, const ExistingSchema& snapshot, SqlStatementList& routines, bool force,
                   bool grant, std::u16string_view login_group = {});

// Queues the drop of the routine the CREATE text names when the snapshot
// holds it (the stored text is not compared); answers whether it queued.
bool DropProcedureIfExists(std::u16string_view text, const ExistingSchema& snapshot, SqlStatementList& routines);

// "DROP PROCEDURE " + name.
std::u16string DropProcedureText(std::u16string_view name);

}  // namespace vantorel
