#pragma once
// The idle pass's sweep of the registrations.
#include <cstdint>

#include "database/database.h"

namespace vantorel {

// Marks the used-up and expired registrations deleted and, when
// `realdel_seconds` is not negative, removes the deleted ones (the
// register_realdel setting: how long a deleted one is kept). False when the
// call failed or the procedure answered an error (reported on the
// connection).
[[nodiscard]] bool PurgeRegistrations(Database& main, GeneralLog* log, int32_t realdel_seconds);

}  // namespace vantorel
