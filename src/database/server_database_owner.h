#pragma once
// What a server connection needs from the instance that opened it. The
// instance implements it; the connection holds it without owning it.
#include <cstdint>
#include <functional>

namespace vantorel {

class Database;

class ServerDatabaseOwner {
 public:
  // Adds reported diagnostic records to the instance's database-error
  // counter; safe from any thread.
  virtual void AddDatabaseErrors(uint64_t count) = 0;
  // Keeps a logon row that could not be removed, for a later connection that
  // gets the same server process id.
  virtual void DeferLogonRemoval(int32_t server_process_id, int64_t logon_key) = 0;
  // Takes the deferred removal of `server_process_id` out of the keeping;
  // false when there is none.
  [[nodiscard]] virtual bool TakeDeferredLogonRemoval(int32_t server_process_id, int64_t* logon_key) = 0;
  // Runs `work` on the instance's own connection, whose login alone may call
  // the logon routines on PostgreSQL, while no other thread uses that
  // connection; answers what `work` answers, or false without running it when
  // the instance has no usable connection. Safe from any thread.
  [[nodiscard]] virtual bool RunOnInstanceConnection(const std::function<bool(Database&)>& work) = 0;

 protected:
  ~ServerDatabaseOwner() = default;
};

}  // namespace vantorel
