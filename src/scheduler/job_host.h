#pragma once
// What a job asks of its instance. The composition root implements it; tests
// put in a fake whose clock they set, so no test waits for a real time.
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/thread/thread_registry.h"

namespace NSquemot {
class GeneralLog;
struct LanguageTables;
}  // namespace NSquemot

namespace vantorel {

class BuiltInJobHost;
class ExportJobHost;
class ImportJobHost;
class ForceImportJobHost;
class FileStoreJobHost;
class Database;
class ServerDatabase;
class ServerSettings;
class UserManager;

// The stack of a job thread.
inline constexpr std::size_t kJobThreadStack = std::size_t{2} * 1024 * 1024;

class JobHost {
 public:
  virtual ~JobHost() = default;

  // The instance's clock: seconds since the epoch, and milliseconds for the
  // stamps of log rows. Every "now" of a job comes from here.
  virtual int64_t Now() const = 0;
  virtual int64_t NowMilliseconds() const = 0;
  virtual const ServerSettings& Settings() const = 0;
  // The instance log that known messages of a running job go on to.
  virtual NSquemot::GeneralLog& InstanceLog() = 0;
  // The message table of the instance's language; null while none is loaded.
  virtual std::shared_ptr<const NSquemot::LanguageTables> GetMessageTables() const = 0;
  // The user manager; null while the application context is not ready.
  virtual UserManager* Users() = 0;

  // The shared main connection, used only under the main-database mutex
  // that LockMainDatabase takes; null while the instance has none.
  virtual Database* MainDatabase() = 0;
  virtual std::unique_lock<std::recursive_timed_mutex> LockMainDatabase() = 0;
  // Fills an empty slot with a main-database connection of its own; false,
  // reported to the instance log, when it cannot be opened.
  [[nodiscard]] virtual bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& slot) = 0;
  // Wakes the instance's main loop so that it recomputes its wait.
  virtual void WakeMainLoop() = 0;
  // Starts `routine(argument)` on a registered job thread; false when the
  // thread did not start (the routine never runs).
  [[nodiscard]] virtual bool StartJobThread(NSquemot::ThreadRoutineEx routine, void* argument) = 0;
  // What the built-in jobs work on; null: their runs do nothing.
  virtual BuiltInJobHost* BuiltIns() { return nullptr; }
  // What the file-store jobs work on; null: they find no application context.
  virtual FileStoreJobHost* FileStores() { return nullptr; }
  // What the export job works with; null: it finds no application context.
  virtual ExportJobHost* Exports() { return nullptr; }
  // What the import job works with; null: it finds no application context.
  virtual ImportJobHost* Imports() { return nullptr; }
  // What the forced import job works with; null: it finds no application
  // context.
  virtual ForceImportJobHost* ForceImports() { return nullptr; }
};

}  // namespace vantorel
