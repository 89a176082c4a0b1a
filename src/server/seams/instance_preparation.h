#pragma once
// The preparation of an instance's databases: the instance tells the
// context's preparation where its connections, database names, creation
// parameters and role logins are, the context supplies the user bootstrap's
// hooks, and the context's PrepareDatabase does the pass.
#include "definitions/installation/preparation_host.h"
#include "foundation/log/general_log.h"

namespace vantorel {

class AppContext;
class ServerInstance;

// What an instance knows for the preparation; lives for one pass.
class InstancePreparationHost final : public PreparationHost {
 public:
  explicit InstancePreparationHost(ServerInstance& instance) : instance_(instance) {}
  PreparedDatabase MainDatabase() override;
  PreparedDatabase ArchiveDatabase() override;
  // The record of the process's role-account table.
  [[nodiscard]] bool RoleLoginOf(uint16_t role, RoleLogin& login) override;

 private:
  ServerInstance& instance_;
};

// The initialize_users seam: PrepareDatabase(log, defer_allowed) of the
// context with the instance as its host.
[[nodiscard]] bool PrepareInstanceDatabases(ServerInstance& instance, AppContext& context, NSquemot::GeneralLog& log,
                                            bool defer_allowed);

}  // namespace vantorel
