#pragma once
// What a save that runs its own transactions needs of the instance: its
// connections, opened on demand into the request's holders, and the runner
// of the trigger procedures the save filed.
#include <memory>

#include "foundation/log/general_log.h"

namespace vantorel {

class Database;
class ServerDatabase;
class TriggerList;

class SaveHost {
 public:
  SaveHost() = default;
  SaveHost(const SaveHost&) = delete;
  SaveHost& operator=(const SaveHost&) = delete;

  // The main or the archive connection: the holder's, or one opened into
  // it. Null, logged, when none can be opened.
  virtual Database* Connection(std::unique_ptr<ServerDatabase>& holder, bool archive, NSquemot::GeneralLog* log) = 0;
  // Runs every procedure of `triggers` for each of its keys on `main`
  // inside the open transaction; false when one refused or failed.
  [[nodiscard]] virtual bool RunTriggerProcedures(Database& main, const TriggerList& triggers,
                                                  NSquemot::GeneralLog* log) = 0;

 protected:
  ~SaveHost() = default;
};

}  // namespace vantorel
