/*
 * Connects a numbered store manager to the instance it belongs to. The factory creates the manager
 * with an empty file prefix and gives it a host object, through which the manager's record upgrade
 * opens databases and reads the instance's settings and stopping state. The host keeps a plain
 * reference, so the instance has to outlive the manager that owns the host.
 */
#include "server/instance/instance_store_upgrade_host.h"

#include <string>
#include <utility>

#include "database/server_database.h"
#include "server/instance/server_instance.h"
#include "server_core/settings/settings_flags.h"

namespace vantorel {
namespace {

class InstanceStoreUpgradeHost final : public StoreUpgradeHost {
 public:
  explicit InstanceStoreUpgradeHost(ServerInstance& instance) : instance_(instance) {}

  bool OpenInstanceDatabases(GeneralLog* log) override {
    // These are the instance's own two slots; the archive is tried only once the main database has
    // opened.
    return instance_.OpenMainDatabase(instance_.main_database(), log, false) &&
           instance_.OpenArchiveDatabase(instance_.archive_database(), log, false);
  }
  bool OpenMainConnection(std::unique_ptr<Database>& slot, GeneralLog* log) override {
    std::unique_ptr<ServerDatabase> opened;
    const bool made = instance_.OpenMainDatabase(opened, log, true);
    // The slot is overwritten even when the opening failed, so a connection it held before is
    // released either way.
    slot = std::move(opened);
    return made;
  }
  bool OpenArchiveConnection(std::unique_ptr<Database>& slot, GeneralLog* log) override {
    std::unique_ptr<ServerDatabase> opened;
    const bool made = instance_.OpenArchiveDatabase(opened, log, true);
    slot = std::move(opened);
    return made;
  }
  bool IsStopping() const override { return instance_.IsStopping(); }
  uint32_t HelperThreadCount() const override {
    const ServerSettings* settings = instance_.settings();
    return settings == nullptr ? 0 : settings->helper_thread_count;
  }
  bool SameDatabaseServer() const override {
    const ServerSettings* settings = instance_.settings();
    return settings != nullptr && settings->Flag(flag::same_db_server);
  }

 private:
  ServerInstance& instance_;
};

}  // namespace

std::unique_ptr<NumberedStoreManager> MakeInstanceStoreManager(ServerInstance& instance) {
  // The file prefix comes with the settings, which LoadStores hands over.
  auto manager = std::make_unique<NumberedStoreManager>(std::u16string(), &instance.log());
  manager->set_upgrade_host(std::make_unique<InstanceStoreUpgradeHost>(instance));
  return manager;
}

}  // namespace vantorel
