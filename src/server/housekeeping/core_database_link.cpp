/*
 * Puts the process's core database functions behind the link interface.
 */
#include "server/housekeeping/core_database_link.h"

#include "server_core/core_database/core_database.h"

namespace vantorel {
namespace {

class ProcessCoreDatabase final : public CoreDatabaseLink {
 public:
  bool IsConnected() override { return IsCoreDatabaseConnected(); }
  bool Open() override { return OpenCoreDatabase(); }
  void Close() override { CloseCoreDatabase(); }
};

}  // namespace

CoreDatabaseLink& ProcessCoreDatabaseLink() {
  // Holds no data, so all callers can share it; the connection state lives behind the functions
  // called.
  static ProcessCoreDatabase link;
  return link;
}

}  // namespace vantorel
