#pragma once
// The key-0 rows of the users document: the root row of the users-register
// type and the row of its users area, which is the built-in user "system".
// Author and reference columns that name nobody hold 0, and the foreign keys
// accept 0 only once these rows exist, so they are written once per
// database, in the main and the archive database together, together with the
// history row of the root.
//
// On SQL Server the seeding switches the constraints of each table off
// around its insert (NOCHECK / CHECK); PostgreSQL has no such switch, so the
// main transaction defers its deferrable keys and checks them at commit: a
// key-0 value whose target never exists fails the commit and both
// transactions roll back.
#include <cstdint>
#include <string>

#include "foundation/log/general_log.h"

namespace vantorel {

class Database;
class DefinitionContext;

// "Systemoveho uzivatele se nepodarilo vytvorit.": a failed seeding, logged
// by its callers.
inline constexpr uint32_t kMsgSystemUserNotCreated = 1000076;

// The local date and time of one seeding, taken once and written into every
// row of the pass.
struct SeedTime {
  uint16_t year = 1900;
  uint16_t month = 1;
  uint16_t day = 1;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t millisecond = 0;
};

// The process's local time now.
SeedTime LocalSeedTime();

// The key-0 check of the users area in the main database of `dialect`:
// "SELECT Count(*) FROM dbo." + users table + " WHERE psk = 0" for a users
// area that is a child array, " WHERE pdk = 0" for a root; no "dbo." on
// PostgreSQL. Empty when the definitions know no users area.
std::u16string KeyZeroCheckText(const DefinitionContext& context, uint8_t dialect);

// Runs the key-0 check on `main`; `count` holds the count. False, logged by
// the connection, when the query failed; false without a log line when no
// users area is known.
[[nodiscard]] bool CountKeyZeroUsers(NSquemot::GeneralLog& log, Database& main, const DefinitionContext& context,
                                     int64_t& count);

// The seeding of DefinitionContext::SeedKeyZeroRows at a given time: the
// root array of the users-register type and, when that is not the users
// area, the users area among its direct children; one transaction on each
// database, both rolled back at the first failure. Does not log
// kMsgSystemUserNotCreated.
[[nodiscard]] bool SeedKeyZeroRowsAt(const DefinitionContext& context, NSquemot::GeneralLog& log, Database& main,
                                     Database& archive, const SeedTime& time);

}  // namespace vantorel
