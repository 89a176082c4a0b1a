#pragma once
// What the import job asks of its instance beyond JobHost: the start-up lock
// a run holds for reading, so that the definitions cannot be reloaded under
// it, the definitions the job's document type is found in, a connection of
// the run's own to the archive database, and the effects that follow a
// commit (notices for users, the run-action workers, reloads). The
// composition root implements it; tests put in their own.
#include <memory>
#include <shared_mutex>

namespace NSquemot {
class GeneralLog;
}  // namespace NSquemot

namespace vantorel {

class DefinitionContext;
class RequestState;
class ServerDatabase;
class UserEntry;

class ImportJobHost {
 public:
  virtual ~ImportJobHost() = default;

  // The instance's start-up lock; null without an application context.
  virtual std::shared_mutex* StartupLock() = 0;
  // The application context's definitions; null while it is not ready.
  virtual DefinitionContext* Definitions() = 0;
  // Opens a connection of the run's own to the archive database into
  // `slot`; false when none could be opened.
  [[nodiscard]] virtual bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& slot) = 0;
  // After a commit (or at the end of a run, for the reloads): stores the
  // notices of `state` for their users and wakes those users' sessions,
  // hands its run-action documents to the run-action workers and requests
  // the reloads its flags ask for; `state` ends applied. `main` is the
  // run's main connection, `caller` the job's user or null.
  virtual void ApplyImportEffects(RequestState& state, std::unique_ptr<ServerDatabase>& main, UserEntry* caller,
                                  NSquemot::GeneralLog& log) = 0;
  // After a commit that saved a service client's registration: the
  // registrations kept for the token endpoint are let go, so that its next
  // grant reads the committed row.
  virtual void OAuthRegistrationsChanged() = 0;
};

}  // namespace vantorel
