#pragma once
// The preparation of an instance's databases until the schema generator
// exists: a main or archive connection that reaches no database of its own
// gets its database created with the settings' creation parameters and is
// moved to it with its own connection record (1000070; on failure the
// connection's report and 1000071). Nothing is generated or installed, so
// the preparation then reports 1000059 and answers false.
#include "foundation/log/general_log.h"

namespace vantorel {

class AppContext;
class ServerInstance;

inline constexpr uint32_t kMsgDatabaseCreated = 1000070;
inline constexpr uint32_t kMsgDatabaseNotCreated = 1000071;
inline constexpr uint32_t kMsgSchemaNotPrepared = 1000059;

// The detail of 1000059.
inline constexpr const char* kSchemaGeneratorMissing = "the schema generator is not available yet";

[[nodiscard]] bool InterimInitializeUsers(ServerInstance& instance, AppContext& context, NSquemot::GeneralLog& log,
                                          bool defer_allowed);

}  // namespace vantorel
