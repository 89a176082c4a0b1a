#pragma once
// What the forced import job asks of its instance beyond JobHost: the
// start-up lock a run holds for reading (a writer holds it while the
// definitions are reloaded), the definitions, a connection of the run's own
// to the archive database, the instance's main service, which a run pauses
// while it writes, and the emptying of the application context's caches
// after a commit. The composition root implements it; tests put in their
// own.
#include <memory>
#include <shared_mutex>

namespace NSquemot {
class Service;
}  // namespace NSquemot

namespace vantorel {

class DefinitionContext;
class ServerDatabase;

class ForceImportJobHost {
 public:
  virtual ~ForceImportJobHost() = default;

  // The instance's start-up lock; null without an application context.
  virtual std::shared_mutex* StartupLock() = 0;
  // The application context's definitions; null while it is not ready.
  virtual DefinitionContext* Definitions() = 0;
  // Opens a connection of the run's own to the archive database into
  // `slot`; false when none could be opened.
  [[nodiscard]] virtual bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& slot) = 0;
  // The instance's main service; null when the instance runs without one.
  virtual std::shared_ptr<NSquemot::Service> MainService() = 0;
  // Empties every document type's document cache and the application
  // context's other caches, so that later requests read what a run wrote.
  virtual void ClearCaches() = 0;
};

}  // namespace vantorel
