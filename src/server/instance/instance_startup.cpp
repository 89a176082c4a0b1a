// ServerInstance::StartUp: definitions, databases, their preparation, the
// statistics, the MIME table, the file stores and the jobs, in this order.
#include <chrono>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "database/admin/database_admin.h"
#include "database/logon/logon_removal.h"
#include "database/stores/store_routines.h"
#include "foundation/log/message_collector.h"
#include "foundation/text/utf.h"
#include "server/instance/builtin_jobs.h"
#include "server/instance/database_names.h"
#include "server/instance/server_instance.h"
#include "server_core/core_database/core_database.h"
#include "server_core/process/process_flags.h"

namespace vantorel {

namespace {

// Takes the lock within `wait`, polling it every millisecond. A timed lock
// would wait on the steady clock through pthread_mutex_clocklock, which the
// thread sanitizer of our compiler does not see, so every later unlock of
// the lock would be reported as the unlock of a free mutex.
bool TryLockWithin(std::unique_lock<std::recursive_timed_mutex>& hold, std::chrono::milliseconds wait) {
  // The deadline is fixed once, and the first try comes before it is checked, so a wait of zero
  // still makes one attempt. `hold` must not own the mutex yet, since try_lock throws on a lock
  // that is already owned.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!hold.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

constexpr uint32_t kMsgStoresLoaded = 1000011;
// Logged with a detail: a word for the step that failed, such as "load" or "mkdir", or the root
// path when the default store could not be made.
constexpr uint32_t kMsgStoresNotInitialized = 1000017;
constexpr uint32_t kMsgDefinitionsLoaded = 1000018;
constexpr uint32_t kMsgDefinitionsNotLoaded = 1000019;
constexpr uint32_t kMsgNoExclusiveDatabaseAccess = 1000084;
constexpr uint32_t kMsgUpdateAvoided = 1000085;
constexpr uint32_t kMsgCoreDatabaseFailing = 1000090;
constexpr uint32_t kMsgPreparationFailed = 1000095;
constexpr uint32_t kMsgDatabaseCheckSkipped = 1000096;
constexpr uint32_t kMsgDatabaseFullyWorking = 1000097;
constexpr uint32_t kMsgStoredNamesWithoutExtension = 1000132;
constexpr uint32_t kMsgExtensionsToRemove = 1000134;
constexpr uint32_t kMsgExtensionRemovalFailed = 1000135;
constexpr uint32_t kMsgJobsLoaded = 2003000;
constexpr uint32_t kMsgJobsNotLoaded = 2003001;

// Service-status wait hints of the start-up's phases, in milliseconds.
constexpr uint32_t kDefinitionsWaitHint = 120000;
constexpr uint32_t kDatabasesWaitHint = 30000;
// Five minutes when the settings forbid an update; the other hint, 18000000 / 3600000 = 5 hours,
// leaves room for one that runs.
constexpr uint32_t kPreparationWaitHintAvoidingUpdate = 300000;
constexpr uint32_t kPreparationWaitHint = 18000000;
constexpr uint32_t kStoresWaitHint = 60000;

constexpr auto kCoreDatabaseWaitStep = std::chrono::milliseconds(50);
// The store path buffer: the file prefix and the highest stored name.
constexpr std::size_t kStorePathLimit = 521;
constexpr const char* kDefaultStoreName = "Default";

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// An absent setting becomes an empty string, so the callers can join paths without testing each
// part.
std::string Utf8(const std::optional<std::u16string>& text) { return text ? NSquemot::ToUtf8(*text) : std::string(); }

}  // namespace

// Only a start-up run from the constructor is marked for a retry; any other caller learns of the
// failure from the false result alone.
void ServerInstance::MarkStartUpFailure(bool from_constructor) {
  if (!from_constructor) return;
  SetStartupStateBits(kStartupRetry);
  ClearStartupStateBits(kStartupRetryLogsAtOnce);
}

// Call it before the phase it announces, since the hint covers the work that follows. The current
// status is loaded first and only three of its fields change; the checkpoint grows by one with
// each report, which shows that a pending start is still moving.
void ServerInstance::ReportStartProgress(bool from_constructor, uint32_t wait_hint) {
  if (!from_constructor) return;
  std::shared_ptr<MainInstanceService> service = main_service();
  if (!service) return;
  NSquemot::ServiceStatusValues values = service->status().Load();
  values.current_state = NSquemot::kServiceStartPending;
  ++values.checkpoint;
  values.wait_hint = wait_hint;
  service->SetStatus(values);
  (void)service->ReportStatus();  // progress only; nobody acts on a failed report
}

// It can run again after a failure: a context, database connections and start-up bits left by an
// earlier call make their phases be skipped. The result is true only when each phase has passed.
// Missing settings and a busy database return false without marking a retry here.
bool ServerInstance::StartUp(const char* service_name, NSquemot::GeneralLog& log, bool from_constructor, bool reset) {
  // Jobs and request parsing wait while the start-up runs. Every exit below
  // lets go of the lock and of whatever database mutex is held.
  const std::unique_lock<std::shared_mutex> startup_hold(startup_lock_);
  if (!settings_) return false;

  if (reset) {
    // Only a ready context is dropped; one that is not ready survives the reset and
    // CreateAppContext keeps it. The database connections stay open in both cases.
    if (app_context_ && app_context_->IsReady()) {
      if (statistics_) (void)statistics_->FlushAndClear();  // the statistics report their own failures
      // Makes the statistics phase further down load them again after the flush has emptied them.
      ClearStartupStateBits(kStartupStatisticsLoaded);
      app_context_.reset();
    }
    ClearStartupStateBits(kStartupStoresLoaded);
  }
  ReportStartProgress(from_constructor, kDefinitionsWaitHint);
  if (!CreateAppContext(log, from_constructor)) return false;
  ReportStartProgress(from_constructor, kDatabasesWaitHint);

  std::unique_lock<std::recursive_timed_mutex> main_hold(main_database_mutex_, std::defer_lock);
  std::unique_lock<std::recursive_timed_mutex> archive_hold(archive_database_mutex_, std::defer_lock);
  // The main mutex is waited for up to the configured time, but the archive mutex gets a single
  // try, so this thread does not keep the main database from others while it waits for the
  // archive.
  if (!TryLockWithin(main_hold, environment_.main_database_wait) || !archive_hold.try_lock()) {
    (void)log.LogText(kMsgNoExclusiveDatabaseAccess, nullptr);
    return false;
  }

  const std::string instance_name = GetName();
  // A connection kept from an earlier call is used as it is, and its name is not worked out again.
  if (!main_database_) {
    main_database_name_ = MainDatabaseName(settings_->dbase, service_name, instance_name);
    if (!FindMainDatabase(log, from_constructor)) return false;
  }
  if (!archive_database_) {
    archive_database_name_ = ArchiveDatabaseName(settings_->archivedbase, service_name, instance_name);
    if (!FindArchiveDatabase(log, from_constructor)) return false;
  }
  ReportStartProgress(from_constructor, settings_->Flag(flag::avoidautomaticupdate) ? kPreparationWaitHintAvoidingUpdate
                                                                                    : kPreparationWaitHint);

  // Besides the setting, a connection without a selected database forces the preparation:
  // FindMainDatabase and FindArchiveDatabase leave that mark on a database that has yet to be
  // created.
  if (settings_->Flag(flag::dbcheck) || main_database_->NoDatabaseSelected() ||
      archive_database_->NoDatabaseSelected()) {
    if (!PrepareDatabases(log, from_constructor)) return false;
  } else {
    (void)log.LogText(kMsgDatabaseCheckSkipped, nullptr);
    // Rows left by an earlier run: their connections are gone.
    if (DeleteAllLogons(&log, *main_database_) && app_context_) app_context_->MarkReady();
  }

  // Statistics that fail to load do not stop the start-up; the bit stays clear, so the next call
  // tries again.
  if ((StartupState() & kStartupStatisticsLoaded) == 0 && statistics_ && statistics_->Load()) {
    SetStartupStateBits(kStartupStatisticsLoaded);
  }

  // The MIME table: loaded from the main database, or seeded there from
  // the shipped file. Its problems never mark the start-up for a retry.
  if (!mime_table_.LoadAtStartUp(log, main_database_.get(), environment_.base_directory)) return false;

  ReportStartProgress(from_constructor, kStoresWaitHint);
  // LoadFileStores sets the bit itself at its very end, so a load that failed half way is repeated
  // by the next call.
  if ((StartupState() & kStartupStoresLoaded) == 0 && !LoadFileStores(log, from_constructor)) return false;
  if (!CheckFileExtensions(log, from_constructor)) return false;
  // The test for an empty scheduler keeps a repeated start-up from queueing the same jobs twice.
  if (!settings_->Flag(flag::init_only) && job_scheduler_ && job_scheduler_->JobCount() == 0) QueueJobs(log);

  // The database mutexes go first, while startup_hold lasts until the return, so jobs and request
  // parsing still wait while the parse data is freed.
  main_hold.unlock();
  archive_hold.unlock();
  // What only the preparation read goes now that the databases are done.
  if (app_context_) app_context_->FreeParseTimeData();
  return true;
}

bool ServerInstance::CreateAppContext(NSquemot::GeneralLog& log, bool from_constructor) {
  // Without a definitions directory this succeeds and leaves the context null, which is why the
  // later phases test the pointer before they use it.
  if (app_context_ || !settings_->daddir) return true;
  const InstanceSeams& seams = environment_.seams;
  auto context = std::make_unique<AppContext>(this, *settings_, log_, *settings_->daddir, log,
                                              seams.app_context ? seams.app_context() : StandInAppContextSeams());
  // The new context stays in a local until its document types are validated, so app_context_ does
  // not receive one that was rejected.
  if (context->HasDefinitionError() || !context->ValidateDocumentTypes(log)) {
    context.reset();
    (void)log.LogText(kMsgDefinitionsNotLoaded, nullptr);
    MarkStartUpFailure(from_constructor);
    return false;
  }
  app_context_ = std::move(context);
  (void)log.LogText(kMsgDefinitionsLoaded, nullptr);
  return true;
}

// There are three outcomes: the database opens; it is missing on PostgreSQL and the connection
// stays, marked as having no database; or the pointer is reset and the collected messages go to
// the log.
bool ServerInstance::FindMainDatabase(NSquemot::GeneralLog& log, bool from_constructor) {
  // The messages of the attempts matter only when no attempt worked.
  NSquemot::MessageCollector collected(settings_->lang, nullptr);
  if (OpenMainDatabase(main_database_, &collected, false)) return true;
  // On PostgreSQL a database that does not exist yet is no failure: the
  // preparation creates it. The system database tells whether it exists.
  if (main_database_ && main_database_->UseDatabase(&collected, &settings_->admin_connection, nullptr) &&
      main_database_->dialect() == kDialectPostgreSql) {
    uint8_t exists = 0;
    // Both halves matter: `exists` starts at 0, so without the check of the call's result a failed
    // query would pass for a missing database.
    if (DatabaseExists(*main_database_, &collected, *main_database_name_, &exists) && exists == 0) {
      main_database_->MarkNoDatabaseSelected();
      return true;
    }
  }
  // StartUp opens the database only when this pointer is null, so the reset is what lets the next
  // call try again.
  main_database_.reset();
  (void)collected.ReplayTo(log);
  MarkStartUpFailure(from_constructor);
  return false;
}

// Follows the path of FindMainDatabase with the archive's own administrative connection, and
// accepts a missing database on a server that is not SQL Server.
bool ServerInstance::FindArchiveDatabase(NSquemot::GeneralLog& log, bool from_constructor) {
  NSquemot::MessageCollector collected(settings_->lang, nullptr);
  if (OpenArchiveDatabase(archive_database_, &collected, false)) return true;
  if (archive_database_ && archive_database_->UseDatabase(&collected, &settings_->archive_admin_connection, nullptr) &&
      archive_database_->IsNotSqlServer()) {
    uint8_t exists = 0;
    if (DatabaseExists(*archive_database_, &collected, *archive_database_name_, &exists) && exists == 0) {
      archive_database_->MarkNoDatabaseSelected();
      return true;
    }
  }
  archive_database_.reset();
  (void)collected.ReplayTo(log);
  MarkStartUpFailure(from_constructor);
  return false;
}

bool ServerInstance::PrepareDatabases(NSquemot::GeneralLog& log, bool from_constructor) {
  // The housekeeping loop makes the first attempt at the core database.
  while ((ProcessFlags().load(std::memory_order_acquire) & kProcessCoreDbNotConnected) != 0) {
    std::this_thread::sleep_for(kCoreDatabaseWaitStep);
  }
  // Leaving the loop shows only that the not-connected bit is gone; whether the core database can
  // be used is told by the separate ready bit.
  if ((ProcessFlags().load(std::memory_order_acquire) & kProcessCoreDbReady) == 0) {
    (void)log.LogText(kMsgCoreDatabaseFailing, "Not initialized");
    MarkStartUpFailure(from_constructor);
    return false;
  }
  // A null context ends here too, with the same message as a failed insertion of the roles.
  if (!app_context_ || !EnsureRoleAccounts(app_context_->role_count(), &log)) {
    (void)log.LogText(kMsgCoreDatabaseFailing, "Cannot insert roles");
    MarkStartUpFailure(from_constructor);
    return false;
  }
  const auto& initialize_users = environment_.seams.initialize_users;
  if (!initialize_users || !initialize_users(*this, *app_context_, log, from_constructor)) {
    // With the context and both connections gone, the next StartUp builds the definitions and
    // opens the databases from the beginning instead of going on with half-prepared ones.
    app_context_.reset();
    main_database_.reset();
    main_database_pool_.Clear();
    archive_database_.reset();
    (void)log.LogText(kMsgPreparationFailed, nullptr);
    MarkStartUpFailure(from_constructor);
    return false;
  }
  // A successful call is not enough: the context must also be ready, otherwise the preparation
  // counts as postponed and the result is false.
  if (app_context_->IsReady()) {
    (void)log.LogText(kMsgDatabaseFullyWorking, nullptr);
    return true;
  }
  // Postponed: an update that the settings forbid, or one that a later
  // start-up installs.
  if (settings_->Flag(flag::avoidautomaticupdate)) {
    (void)log.LogText(kMsgUpdateAvoided, nullptr);
  } else if (from_constructor) {
    // Sets the retry bit alone, unlike MarkStartUpFailure, which also clears
    // kStartupRetryLogsAtOnce.
    SetStartupStateBits(kStartupRetry);
  }
  return false;
}

bool ServerInstance::LoadFileStores(NSquemot::GeneralLog& log, bool from_constructor) {
  if (!store_manager_) return true;
  StoreManager& stores = *store_manager_;
  std::string path = Utf8(settings_->outfileprefix);
  // Leaves one byte of the limit free: a prefix of 600 bytes is cut to 521 - 1 = 520.
  if (path.size() >= kStorePathLimit) path.resize(kStorePathLimit - 1);
  const auto fail = [&](const std::string& detail) {
    (void)log.LogText(kMsgStoresNotInitialized, detail.c_str());
    MarkStartUpFailure(from_constructor);
    return false;
  };
  if (!stores.LoadStores(*main_database_, path, &log)) return fail("load");
  // Saves that died left their file moves half done; they are settled
  // before the counters hand out a name that one of them holds.
  const std::string upload_root = settings_->extfilesroot ? Utf8(settings_->extfilesroot) : std::string();
  if (!stores.RecoverFileMoves(*main_database_, upload_root, &log)) return fail("recover");

  // Stays null when no store needs the upgrade. A new default store gets it, and so does a single
  // store whose upgrade time lies before its creation time, for example 0 against 1000. With two
  // or more stores nothing is upgraded.
  FileStore* upgraded = nullptr;
  const uint32_t count = stores.StoreCount();
  if (count == 0) {
    // The fallback joins the two settings without adding a separator: "/srv/web" and "/files" give
    // "/srv/web/files".
    const std::string root =
        settings_->filesroot ? Utf8(settings_->filesroot) : Utf8(settings_->webroot) + Utf8(settings_->outfileprefix);
    std::unique_ptr<FileStore> store = stores.NewStore(kDefaultStoreName, root, Now());
    if (!store || !store->ReadFreeSpace() || !stores.AddStore(*main_database_, std::move(store), &log)) {
      return fail(root);
    }
    // The store was moved into the manager, so it has to be fetched again from there.
    upgraded = stores.FindStore(0);
    if (upgraded == nullptr) return fail(root);
  } else if (count == 1) {
    FileStore* only = stores.FindStore(0);
    if (only != nullptr && only->UpgradeTime() < only->CreationTime()) {
      // This hold is given back by the first step of UpgradeFileStore, not here.
      if (!only->LockForWriting()) return fail("upgradeLock");
      upgraded = only;
    }
  }
  if (upgraded != nullptr) {
    if (!UpgradeFileStore(*upgraded, path, log)) {
      MarkStartUpFailure(from_constructor);
      return false;
    }
  } else if (settings_->Flag(flag::rewrite_sizes) && !CallStoreRoutine(*main_database_, &log, RewriteSizesRoutine())) {
    return fail("size");
  }
  SetStartupStateBits(kStartupStoresLoaded);
  (void)log.LogUInt32(kMsgStoresLoaded, stores.StoreCount());
  return true;
}

// The steps run in a fixed order and the first failure ends them. The upgrade time is set and
// saved last, so it is not written for an upgrade that broke off.
bool ServerInstance::UpgradeFileStore(FileStore& store, std::string& path, NSquemot::GeneralLog& log) {
  StoreManager& stores = *store_manager_;
  // The store's write hold only keeps others off while it is being set up.
  store.UnlockWriting();
  const auto failed = [&](const char* word) {
    (void)log.LogText(kMsgStoresNotInitialized, word);
    return false;
  };
  if (!CallStoreRoutine(*main_database_, &log, ChangeVirtualReferencesRoutine()) ||
      !CallStoreRoutine(*archive_database_, &log, ChangeVirtualReferencesRoutine())) {
    return false;
  }
  // The first of three passes. It gets the address of `path`, which LoadCounters then reads, so
  // the two must keep their order; the later passes run with the counters loaded.
  if (!stores.UpgradeFileRecords(*main_database_, *archive_database_, &path, &log, false)) return failed("update");
  // Such a run ends before the upgrade time is written, so a later start can find the same store
  // due for the upgrade again.
  if (settings_->Flag(flag::init_only)) return true;
  if (!stores.LoadCounters(*main_database_, path, &log)) return failed("reloadCounters");
  if (!stores.UpgradeFileRecords(*main_database_, *archive_database_, nullptr, &log, true)) {
    return failed("updateDupl");
  }
  if (!stores.UpgradeFileRecords(*main_database_, *archive_database_, nullptr, &log, false)) {
    return failed("updateRest");
  }
  if (!CallStoreRoutine(*archive_database_, &log, DeleteScanRoutine())) return failed("delscan");
  if (settings_->Flag(flag::rewrite_sizes) && !CallStoreRoutine(*main_database_, &log, RewriteSizesRoutine())) {
    return failed("size");
  }
  // Read after the passes, so that the directories match the counters as the passes left them.
  const FileNameCounters counters = stores.Counters();
  if (!store.CreateCounterDirectories(counters.top, counters.middle)) return failed("mkdir");
  // Once saved, this time is no longer below the creation time, and LoadFileStores skips the
  // upgrade at the next start.
  store.SetUpgradeTime(Now());
  if (!store.Save(*main_database_, &log)) return failed("save");
  return true;
}

// Compares the stored names with the setting. Extensions that are present but unwanted are
// removed, and a failure there fails the start-up; names without extensions where they are allowed
// are only logged; the other two cases pass silently.
bool ServerInstance::CheckFileExtensions(NSquemot::GeneralLog& log, bool from_constructor) {
  bool found = false;
  if (!HasStoredNameWithExtension(*main_database_, &log, &found)) {
    MarkStartUpFailure(from_constructor);
    return false;
  }
  const bool no_extensions = settings_->Flag(flag::no_file_extension);
  if (!found && !no_extensions) (void)log.LogText(kMsgStoredNamesWithoutExtension, nullptr);
  if (found && no_extensions) {
    (void)log.LogText(kMsgExtensionsToRemove, nullptr);
    // Without a store manager nothing can remove the extensions, so that counts as a failed
    // removal.
    if (!store_manager_ || !store_manager_->ApplyExtensionRemovals(*main_database_, &log)) {
      (void)log.LogText(kMsgExtensionRemovalFailed, nullptr);
      MarkStartUpFailure(from_constructor);
      return false;
    }
  }
  return true;
}

// The scheduler must exist; StartUp checks that before the call. A failed load is only logged, and
// the built-in jobs are queued either way.
void ServerInstance::QueueJobs(NSquemot::GeneralLog& log) {
  if (job_scheduler_->LoadJobs()) {
    (void)log.LogUInt32(kMsgJobsLoaded, job_scheduler_->JobCount());
  } else {
    (void)log.LogText(kMsgJobsNotLoaded, nullptr);
  }
  // Comes after the log entry, so the logged count covers the loaded jobs without the built-in
  // ones.
  QueueBuiltInJobs(*job_scheduler_, *settings_, Now());
}

}  // namespace vantorel
