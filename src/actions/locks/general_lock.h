#pragma once
// general-lock and admin-unlock: named locks on records (an id within a
// kind of record named by a doc-type text), held in the main database for
// a user through prlock, prunlock and prlockstatus, which decide between
// users. admin-unlock releases anyone's lock, for __r_admin__ or
// __r_unlock__ only.
#include <cstdint>
#include <memory>
#include <string_view>

namespace NSquemot {
class Buffer;
class GeneralLog;
}  // namespace NSquemot

namespace vantorel {

class ActionRegistry;
class ServerDatabase;
class UserEntry;

// What the lock handler asks of the instance; the application context
// answers.
class LockHost {
 public:
  LockHost() = default;
  LockHost(const LockHost&) = delete;
  LockHost& operator=(const LockHost&) = delete;

  // Opens the main database into `holder` unless it holds one.
  [[nodiscard]] virtual bool OpenLockDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) = 0;

 protected:
  ~LockHost() = default;
};

// The modes the branches derive from the request.
inline constexpr int8_t kLockTake = 1;
inline constexpr int8_t kLockRelease = -1;
inline constexpr int8_t kLockQuery = 0;
inline constexpr int8_t kLockReleaseAny = -2;
inline constexpr int8_t kLockInvalidId = 127;
inline constexpr int8_t kUnlockInvalidId = -128;

// Takes, releases or queries the lock of (`id`, `doc_type`) for `caller`
// and appends the reply element; `timeout` 0 takes a lock without an end.
// The procedures' refusals are replies. False, with nothing appended, when
// the database failed (reported into `log`).
[[nodiscard]] bool GeneralLock(LockHost& host, NSquemot::GeneralLog& log, NSquemot::Buffer& reply,
                               std::unique_ptr<ServerDatabase>* main_database, int8_t mode, int64_t id,
                               std::u16string_view doc_type, int32_t timeout, const UserEntry* caller);

// Registers general-lock and admin-unlock; `host` outlives the registry.
[[nodiscard]] bool RegisterLockActions(ActionRegistry& registry, LockHost& host);

}  // namespace vantorel
