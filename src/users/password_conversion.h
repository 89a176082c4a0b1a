#pragma once
// The one-time conversion of stored plain passwords into digests, in the
// archive database and then the main database. Each pass reads every row's
// key and password through a connection of its own and writes the digest
// through the instance's connection to that database, inside one transaction
// per database; main commits first, then archive, and any failure rolls both
// back, so that no database is left half converted.
//
// An empty or missing password becomes a digest of zero bytes, which no
// password matches; the main database's key-0 user gets random bytes
// instead, so that the bootstrap finds a stored value afterwards.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/crypto/digest.h"
#include "foundation/log/general_log.h"

namespace vantorel {

class Database;
class DbConnectParams;
class ServerDatabaseOwner;

inline constexpr uint32_t kMsgPasswordConversion = 1000141;

struct PasswordConversion {
  NSquemot::DigestType kind = NSquemot::kNoDigest;
  // The instance's connection record and its databases, for the reading
  // connections.
  DbConnectParams* params = nullptr;
  // The archive database's record when it differs (its own DSN); null: the
  // same record.
  DbConnectParams* archive_params = nullptr;
  std::u16string main_database;
  std::u16string archive_database;
  ServerDatabaseOwner* owner = nullptr;
  // The longest password the users' password field holds.
  std::size_t password_length = 128;
  // Users are rows of an array (keyed by psk) rather than documents (pdk).
  bool users_as_rows = false;
  // Fills exactly `count` bytes; null: the kernel's secure source.
  std::function<void(void* area, std::size_t count)> random;
};

// Converts both databases; false (logged, both rolled back) on failure.
[[nodiscard]] bool hashPasswords(const PasswordConversion& conversion, Database& main, Database& archive,
                                 NSquemot::GeneralLog& log);

}  // namespace vantorel
