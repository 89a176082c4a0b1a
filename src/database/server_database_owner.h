#pragma once
// What a server connection needs from the instance that opened it. The
// instance implements it; the connection holds it without owning it.
#include <cstdint>

namespace vantorel {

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
  virtual bool TakeDeferredLogonRemoval(int32_t server_process_id, int64_t* logon_key) = 0;

 protected:
  ~ServerDatabaseOwner() = default;
};

}  // namespace vantorel
