#pragma once
// Messages of the database preparation and the schema installation.
#include <cstdint>

namespace vantorel {

inline constexpr uint32_t kMsgSchemaNotPrepared = 1000059;    // generation failed or a change not allowed
inline constexpr uint32_t kMsgDatabaseCreated = 1000070;      // with the database name
inline constexpr uint32_t kMsgDatabaseNotCreated = 1000071;   // with the database name
inline constexpr uint32_t kMsgSnapshotNotRead = 1000072;      // with the database name
inline constexpr uint32_t kMsgCoreDatabaseFailing = 1000090;  // with kCannotCreateUsers
inline constexpr uint32_t kMsgInstallFailed = 1000093;
inline constexpr uint32_t kMsgInstallStarts = 1000094;

// The detail of 1000090 when a role login cannot be asked for or created.
inline constexpr const char* kCannotCreateUsers = "Cannot create users";

}  // namespace vantorel
