#pragma once
// What the file-store jobs ask of their instance beyond JobHost: its stores,
// its start-up lock and state, a connection to its archive database and the
// caches of its application context. The composition root implements it;
// tests put in a fake on the test cluster.
#include <memory>
#include <shared_mutex>

namespace vantorel {

class NumberedStoreManager;
class ServerDatabase;

class FileStoreJobHost {
 public:
  virtual ~FileStoreJobHost() = default;

  // Whether the instance has an application context.
  virtual bool HasAppContext() = 0;
  // The instance's start-up lock; null without an application context.
  virtual std::shared_mutex* StartupLock() = 0;
  // The instance's stores; null while it has none.
  virtual NumberedStoreManager* Stores() = 0;
  // Fills an empty slot with an archive connection of its own; false,
  // reported to the instance log, when it cannot be opened.
  [[nodiscard]] virtual bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& slot) = 0;
  // The instance is starting, stopping or paused: a running job ends.
  virtual bool IsHalting() = 0;
  // The instance runs (neither starting, stopping nor paused).
  virtual bool IsRunning() = 0;
  // Empties the drafts, the query results and every document cache of the
  // application context.
  virtual void ClearCaches() = 0;
};

}  // namespace vantorel
