#pragma once
// The instance as its jobs and its job scheduler see it: the clock,
// settings, log, message table and users of the instance, its shared main
// connection with the main-database mutex, its main loop's wake, and job
// threads; and what its built-in jobs work on.
#include <optional>

#include "scheduler/builtin_jobs.h"
#include "scheduler/export_job_host.h"
#include "scheduler/file_store_job_host.h"
#include "scheduler/force_import_job_host.h"
#include "scheduler/import_job_host.h"
#include "scheduler/job_host.h"

namespace vantorel {

class ServerInstance;
struct VirtualDirectory;

// What Delete Files makes of a virtual directory: none without a delete age
// or a mapped-to path; the recursion and directory removal of its flags.
std::optional<DeleteFilesDirectory> DeleteFilesDirectoryOf(const VirtualDirectory& directory);

class InstanceJobHost final : public JobHost,
                              public BuiltInJobHost,
                              public FileStoreJobHost,
                              public ExportJobHost,
                              public ImportJobHost,
                              public ForceImportJobHost {
 public:
  explicit InstanceJobHost(ServerInstance& instance) : instance_(instance) {}

  int64_t Now() const override;
  int64_t NowMilliseconds() const override;
  const ServerSettings& Settings() const override;
  NSquemot::GeneralLog& InstanceLog() override;
  std::shared_ptr<const NSquemot::LanguageTables> GetMessageTables() const override;
  UserManager* Users() override;
  Database* MainDatabase() override;
  std::unique_lock<std::recursive_timed_mutex> LockMainDatabase() override;
  [[nodiscard]] bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& slot) override;
  void WakeMainLoop() override;
  [[nodiscard]] bool StartJobThread(NSquemot::ThreadRoutineEx routine, void* argument) override;
  BuiltInJobHost* BuiltIns() override { return this; }
  FileStoreJobHost* FileStores() override { return this; }
  ExportJobHost* Exports() override { return this; }
  ImportJobHost* Imports() override { return this; }
  ForceImportJobHost* ForceImports() override { return this; }

  // BuiltInJobHost.
  bool TrimPassRunning() override;
  std::chrono::milliseconds TrimWaitStep() const override;
  void NextStatisticsSlot() override;
  std::shared_mutex* StartupLock() override;
  void RaiseRequest(BuiltInJob job) override;
  void VisitDeleteFilesDirectories(const std::function<void(const DeleteFilesDirectory&)>& visit) override;

  // FileStoreJobHost (its StartupLock is the one above).
  bool HasAppContext() override;
  NumberedStoreManager* Stores() override;
  [[nodiscard]] bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& slot) override;
  bool IsHalting() override;
  bool IsRunning() override;
  void ClearCaches() override;

  // ExportJobHost (its StartupLock is the one above).
  SqlQueryWriter* QueryWriter() override;

  // ImportJobHost (its StartupLock and OpenArchiveDatabase are the ones
  // above).
  DefinitionContext* Definitions() override;
  void ApplyImportEffects(RequestState& state, std::unique_ptr<ServerDatabase>& main, UserEntry* caller,
                          NSquemot::GeneralLog& log) override;
  void OAuthRegistrationsChanged() override;

  // ForceImportJobHost (its StartupLock, Definitions, OpenArchiveDatabase
  // and ClearCaches are the ones above).
  std::shared_ptr<NSquemot::Service> MainService() override;

 private:
  ServerInstance& instance_;
};

}  // namespace vantorel
