/*
 * Builds one instance, starts it and takes it down, and opens its databases on request. Create
 * allocates the object and runs Construct, which claims a table slot, reads the settings, opens
 * the log and goes on to StartClaimed only with a slot and a password digest. Destroy undoes this
 * in numbered steps, from work in progress through databases and settings to the slot and the
 * remaining parts. Parts may be null, because a factory was not supplied or teardown has passed
 * them, so the methods test before use. The service pointers are copied under main_service_lock_,
 * and the main connection is used under its own mutex.
 */
#include "server/instance/server_instance.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "foundation/log/message_table.h"
#include "foundation/thread/thread_start.h"
#include "server/instance/instance_reference.h"
#include "server_core/process/program_version.h"
#include "server_core/settings/settings_flags.h"

namespace vantorel {
namespace {

// The listener set-up thread's stack; the thread start raises it to its floor.
constexpr std::size_t kListenerSetupStack = std::size_t{32} * 1024;
// Longest text without its terminator; snprintf cuts anything longer at this length.
constexpr std::size_t kMaxVersionText = 256;
// Pause between two looks at the running-job count, so teardown can notice the last job's end up
// to about this much late.
constexpr auto kJobWaitStep = std::chrono::milliseconds(300);

// Status reports of the destruction.
constexpr uint32_t kTeardownCheckpoint = 9999;
constexpr uint32_t kTeardownWaitHint = 30000;
// Higher than the first report's checkpoint (9999, then 10000), so the second stop-pending report
// shows progress.
constexpr uint32_t kSettingsFreedCheckpoint = 10000;
constexpr uint32_t kSettingsFreedWaitHint = 5000;

// The four sink switches together: a log with none of these bits set has nowhere to write.
constexpr uint8_t kLogSinksEnabled =
    NSquemot::kDatabaseEnabled | NSquemot::kFileEnabled | NSquemot::kConsoleEnabled | NSquemot::kEventLogEnabled;

// The name the instance has before (and without) its slot: the service name
// after the product word and its underscore, or the product word.
std::string NameOfService(const char* service_name) {
  // Strictly longer is needed because the offset also skips the underscore. With a product word of
  // 8 letters, a 12-character name yields its last 3 characters, and a 9-character one yields the
  // empty string, since the offset then lands on the terminator.
  if (service_name != nullptr && std::strlen(service_name) > std::strlen(kProductWord)) {
    return service_name + std::strlen(kProductWord) + 1;
  }
  return kProductWord;
}

}  // namespace

std::string InstanceVersionText() {
  char text[kMaxVersionText + 1];
  const int length =
      std::snprintf(text, sizeof text, "%.*s(%.*s)", static_cast<int>(kProgramVersion.size()), kProgramVersion.data(),
                    static_cast<int>(kLibraryVersion.size()), kLibraryVersion.data());
  // snprintf answers a negative length only on an encoding error; the buffer is not used then.
  return length < 0 ? std::string() : std::string(text);
}

uint32_t ServerInstance::InstanceLog::LogText(uint32_t id, const char* text) {
  if (copy_ != nullptr) (void)copy_->LogText(id, text);  // a copy for the watcher; its answer is not ours
  return protocol_.LogText(id, text);
}

// The constructor only makes the parts; the steps that can log, claim the slot or start threads
// follow on the complete object. The reference count begins at 1, and that one belongs to the
// caller.
ServerInstance* ServerInstance::Create(const char* service_name, InstanceEnvironment environment) {
  auto* instance = new ServerInstance(service_name, std::move(environment));
  instance->Construct();
  return instance;
}

ServerInstance::ServerInstance(const char* service_name, InstanceEnvironment environment)
    : environment_(std::move(environment)),
      service_name_(service_name != nullptr ? std::optional<std::string>(service_name) : std::nullopt),
      log_directory_(environment_.base_directory),
      name_(NameOfService(service_name)),
      protocol_(*this),
      log_(protocol_, environment_.log_copy) {
  // Each factory may be empty, and its part then stays null. The factories receive an instance
  // without slot or settings, so GetName answers the instance's own name and settings() answers
  // null at this point.
  const InstanceSeams& seams = environment_.seams;
  if (seams.web_server) web_server_ = seams.web_server(*this);
  main_service_ = std::make_shared<MainInstanceService>(*this, service_name);
  if (seams.job_scheduler) job_scheduler_ = seams.job_scheduler(*this);
  if (seams.statistics) statistics_ = seams.statistics(*this);
  if (seams.store_manager) store_manager_ = seams.store_manager(*this);
  if (seams.context_maintenance) context_maintenance_ = seams.context_maintenance(*this);
}

ServerInstance::~ServerInstance() = default;

void ServerInstance::ReleaseReference() {
  // fetch_sub answers the count before the subtraction, so 1 means this was the last reference.
  // The acquire-release order makes the other threads' last writes visible to the one that
  // deletes.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void ServerInstance::Construct() {
  std::shared_ptr<MainInstanceService> service = main_service();
  ClearStateBits(kInstanceStopping);
  SetStateBits(kInstanceStarting);
  (void)service->ReportStatus();  // start pending; nobody acts on a failed report
  // Both sub-services count as paused until a start-up succeeds; StartClaimed clears these two
  // bits then. The slot bit is set ahead of the claim and taken back if the claim fails.
  SetStateBits(kInstanceHasSlot | kInstanceWakeHousekeeping | kInstanceSmsPausedWith | kInstanceMailSyncPausedWith);
  SetStartupStateBits(kStartupContinueAfterRetry | kStartupRetryLogsAtOnce);

  const char* service_name = service_name_ ? service_name_->c_str() : nullptr;
  if (!environment_.table->ClaimInstanceSlot(this, service_name)) ClearStateBits(kInstanceHasSlot);
  // Without a slot, settings_ stays null. The usable test further down checks the slot bit first
  // for that reason.
  if ((State() & kInstanceHasSlot) != 0) ReadSettingsAndOpenLog();

  if (environment_.log_dispatcher != nullptr) (void)environment_.log_dispatcher->AddProtocol(protocol_);

  const std::string version = InstanceVersionText();
  // A password digest that the settings do not know leaves the users without
  // one: such an instance does not run.
  const bool usable = (State() & kInstanceHasSlot) != 0 && settings_->password_hash != NSquemot::kNoDigest;
  if (usable) {
    StartClaimed(version);
  } else {
    SetStateBits(kInstanceStopping);
    (void)log_.LogText(kMsgInstanceUnusable, version.c_str());
  }
}

// The order matters: the settings give the language for the message table and the flags for the
// sinks, and the log's own copies of language and directory must be in place before a sink opens.
// The settings object gets log_ at once, although no sink is open yet.
void ServerInstance::ReadSettingsAndOpenLog() {
  SettingsSource source;
  source.log = &log_;
  source.base_directory = environment_.base_directory;
  source.instance_name = GetName();
  source.console_mode = environment_.console_mode;
  settings_ = std::make_unique<ServerSettings>(std::move(source));
  message_language_.store(settings_->lang, std::memory_order_release);
  log_directory_ = settings_->logdir;
  if (settings_->dbase) main_database_name_ = settings_->dbase;
  if (settings_->archivedbase) archive_database_name_ = settings_->archivedbase;

  // Test and load happen under one hold of the table's lock, so two instances with the same
  // language do not both load it.
  LockInstanceTable();
  if (!NSquemot::HasMessageTable(settings_->lang)) {
    const uint32_t failure = NSquemot::LoadMessageTable(settings_->lang, environment_.base_directory);
    // Queued rather than written, because the sinks are opened only below.
    if (failure != 0) (void)protocol_.QueueMessage(failure, nullptr);
  }
  UnlockInstanceTable();

  if (settings_->Flag(flag::con_log)) protocol_.EnableConsole();
  // A sink that cannot be opened reports itself into the log's queue.
  if (settings_->Flag(flag::event_log)) (void)protocol_.OpenEventLog();
  if (settings_->Flag(flag::file_log)) (void)protocol_.OpenLogFile();
  if (settings_->Flag(flag::db_log)) protocol_.EnableDatabaseSink();
  // Looks at what the protocol really has enabled, not at the settings.
  if ((protocol_.sink_flags() & kLogSinksEnabled) != 0) {
    (void)protocol_.Flush();  // what stays queued waits for the message table
  } else {
    (void)protocol_.QueueMessage(NSquemot::kRunningWithoutLog, nullptr);
  }
}

void ServerInstance::StartClaimed(const std::string& version) {
  (void)log_.LogText(kMsgInstanceStarted, version.c_str());
  // Lives on this stack frame while the set-up thread reads it through a pointer, which is why
  // every path has to reach the join at the end.
  ListenerSetupRecord record;
  record.web_server = web_server_.get();
  record.log = &log_;
  record.service_name = service_name_ ? service_name_->c_str() : nullptr;
  NSquemot::ThreadHandle listener_setup;
  if (environment_.seams.listener_setup_thread != nullptr) {
    listener_setup = NSquemot::StartThreadEx(kListenerSetupStack, environment_.seams.listener_setup_thread, &record);
  }

  // A stop can arrive while the instance is still starting; the start-up is skipped then, but the
  // clean-up below still runs.
  if (!IsStopping()) {
    if (StartUp(record.service_name, log_, true, false)) {
      ClearStateBits(kInstanceSmsPausedWith | kInstanceMailSyncPausedWith);
      // After a failed start-up the retry bits survive only when asyncupdate is set; otherwise
      // they are cleared here and no retry stays requested.
      ClearStartupStateBits(kStartupContinueAfterRetry);
    } else if (!settings_->Flag(flag::asyncupdate)) {
      ClearStartupStateBits(kStartupRetry | kStartupRetryLogsAtOnce);
    }
  }
  // With init_only the start-up has done its work by now; the stopping bit makes IsUnusable true,
  // so the main loop does not run.
  if (settings_->Flag(flag::init_only)) SetStateBits(kInstanceStopping);
  ClearStateBits(kInstanceStarting);
  // The handle is empty when no thread function was supplied.
  if (listener_setup) listener_setup.Join();
}

void ServerInstance::ReportStopStatus(uint32_t checkpoint, uint32_t wait_hint) {
  std::shared_ptr<MainInstanceService> service = main_service();
  // Null once Destroy has dropped the service object; there is no status left to report.
  if (!service) return;
  // Works on a copy of the current values, so fields other than the three set here keep what they
  // had.
  NSquemot::ServiceStatusValues values = service->status().Load();
  values.current_state = NSquemot::kServiceStopPending;
  values.checkpoint = checkpoint;
  values.wait_hint = wait_hint;
  service->SetStatus(values);
  (void)service->ReportStatus();  // nobody acts on a failed report
}

void ServerInstance::Step(int step) {
  if (environment_.teardown_observer != nullptr) environment_.teardown_observer->OnTeardownStep(step);
}

void ServerInstance::Destroy() {
  // The exchange lets exactly one caller through; a second call returns at once, without waiting
  // for the first to finish.
  if (destroyed_.exchange(true, std::memory_order_acq_rel)) return;
  // Readers that find the instance from now on leave it alone.
  SetStateBits(kInstanceStopping);

  Step(1);
  ReportStopStatus(kTeardownCheckpoint, kTeardownWaitHint);
  Step(2);
  // Has to come before the databases and the context go, since the counters are written back
  // through them; without a ready context there is nothing to write from.
  if (app_context_ && app_context_->IsReady() && statistics_) {
    (void)statistics_->FlushAndClear();  // the statistics report their own failures
  }
  // The mail-synchronisation and SMS service objects are shared with their
  // host threads, which the main loop stopped; a host that has not ended
  // frees its object itself.
  Step(3);
  DropSubServices();
  Step(4);
  while (job_scheduler_ && job_scheduler_->RunningJobCount() != 0) std::this_thread::sleep_for(kJobWaitStep);
  Step(5);
  // Comes after the wait, so no job is running when the queue is emptied.
  if (job_scheduler_) job_scheduler_->Clear(false);
  Step(6);
  // The site stops before the connections close: its requests borrow from the pool and have given
  // their connections back when Stop returns. The object itself is freed only at the end.
  if (web_server_) web_server_->Stop();
  Step(7);
  {
    // Waits without limit for whoever is using the connection, so it is not deleted in the middle
    // of a call.
    const std::lock_guard<std::recursive_timed_mutex> lock(main_database_mutex_);
    main_database_.reset();
  }
  main_database_pool_.Clear();
  {
    const std::lock_guard<std::recursive_timed_mutex> lock(archive_database_mutex_);
    archive_database_.reset();
  }
  app_context_.reset();
  Step(8);
  // Taken off the dispatcher first, then flushed here for the last time; the end message follows
  // through log_.
  if (environment_.log_dispatcher != nullptr) environment_.log_dispatcher->RemoveProtocol(protocol_);
  (void)protocol_.Flush();  // what cannot be delivered stays queued
  (void)log_.LogText(kMsgInstanceEnded, nullptr);
  Step(9);
  main_database_name_.reset();
  archive_database_name_.reset();
  // Logging still works after this, because the log reads its language and directory from the
  // instance's copies. WebRoot and its neighbours fall back to their answers for missing settings.
  settings_.reset();
  Step(10);
  ReportStopStatus(kSettingsFreedCheckpoint, kSettingsFreedWaitHint);
  Step(11);
  // The housekeeping loop reads the instance's parts while it holds the
  // table's lock; once the slot is empty under it, no pass sees them again.
  LockInstanceTable();
  // From here GetName finds no listed name and answers the instance's own.
  UnlistInstance(*environment_.table, this);
  UnlockInstanceTable();
  Step(12);
  // Set after the slot is cleared, so the woken loop already sees the table without this instance.
  if (environment_.housekeeping_event != nullptr) environment_.housekeeping_event->Set();
  Step(13);
  mime_table_.ClearMimeTypes();
  store_manager_.reset();
  statistics_.reset();
  {
    // A reader still holding the service object lets it go later; its
    // destruction sets the acknowledgements and reports the state stopped.
    const std::lock_guard<std::mutex> lock(main_service_lock_);
    main_service_.reset();
  }
  job_scheduler_.reset();
  deferred_logons_.Clear();
  web_server_.reset();
}

std::u16string_view ServerInstance::WebRoot() const {
  // The view points into the settings, so it is valid only until Destroy frees them.
  if (!settings_ || !settings_->webroot) return {};
  return *settings_->webroot;
}

std::u16string_view ServerInstance::SoapConfigDir() const {
  if (!settings_ || !settings_->soap_config_dir) return {};
  return *settings_->soap_config_dir;
}

// Without settings the answer is true, so files are verified by default.
bool ServerInstance::VerifyStylesheetFiles() const { return !settings_ || settings_->Flag(flag::soap_request_verify); }

bool ServerInstance::SkipOutputDeclaration() const {
  return !settings_ || settings_->Flag(flag::soap_skip_parse_instruction);
}

const char* ServerInstance::GetName() const {
  // Slot names live as long as the table; the instance's own spelling serves
  // before the slot is claimed and after it is given back.
  const char* listed = environment_.table->GetInstanceName(this);
  return listed != nullptr ? listed : name_.c_str();
}

const char* ServerInstance::LogDirectory() const { return log_directory_.c_str(); }

bool ServerInstance::IsDefaultInstance() const {
  // Uses the same length limit as NameOfService: a name no longer than the product word carries no
  // instance part.
  return !service_name_ || service_name_->size() <= std::strlen(kProductWord);
}

bool ServerInstance::IsStarted() const {
  return IsStartedState(app_context_ && app_context_->IsReady(), StartupState(),
                        job_scheduler_ && job_scheduler_->JobCount() != 0);
}

std::shared_ptr<MainInstanceService> ServerInstance::main_service() const {
  const std::lock_guard<std::mutex> lock(main_service_lock_);
  // The copy is made under the lock and adds a reference, so the object outlives a concurrent
  // reset for as long as the caller keeps it.
  return main_service_;
}

std::shared_ptr<InstanceService> ServerInstance::mail_sync_service() const {
  const std::lock_guard<std::mutex> lock(main_service_lock_);
  return mail_sync_service_;
}

std::shared_ptr<InstanceService> ServerInstance::sms_service() const {
  const std::lock_guard<std::mutex> lock(main_service_lock_);
  return sms_service_;
}

void ServerInstance::set_mail_sync_service(std::shared_ptr<InstanceService> service) {
  const std::lock_guard<std::mutex> lock(main_service_lock_);
  mail_sync_service_ = std::move(service);
}

void ServerInstance::set_sms_service(std::shared_ptr<InstanceService> service) {
  const std::lock_guard<std::mutex> lock(main_service_lock_);
  sms_service_ = std::move(service);
}

// Compares addresses under the lock, so a host that ends late does not remove a successor already
// installed in its place.
void ServerInstance::ForgetSubService(const InstanceService* service) {
  std::shared_ptr<InstanceService> forgotten;  // freed outside the lock
  const std::lock_guard<std::mutex> lock(main_service_lock_);
  if (mail_sync_service_.get() == service) forgotten = std::move(mail_sync_service_);
  if (sms_service_.get() == service) forgotten = std::move(sms_service_);
}

void ServerInstance::DropSubServices() {
  // Declared before the lock guard and therefore destroyed after it: the objects are freed with
  // the lock released, and a destructor that asks for the lock does not block on it.
  std::shared_ptr<InstanceService> mail_sync;
  std::shared_ptr<InstanceService> sms;
  const std::lock_guard<std::mutex> lock(main_service_lock_);
  mail_sync = std::move(mail_sync_service_);
  sms = std::move(sms_service_);
}

void ServerInstance::WriteChangedSettings() {
  if (!settings_) return;
  // Steady time in seconds serves only to space out the failure messages, so a change of the wall
  // clock does not disturb it.
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // A failed write keeps `changed` and the keys to append, so the next idle
  // pass tries again; it logs the failure once a minute.
  (void)settings_write_.WriteIfChanged(*settings_, changed_keys_, now, NSquemot::SystemFileReplaceCalls());
}

void ServerInstance::StopAndWait() {
  std::shared_ptr<MainInstanceService> service = main_service();
  if (!service) return;
  // Waits on the acknowledgement itself, which outlives the service object.
  const NSquemot::EventPtr stopped = service->acknowledgement(NSquemot::kRequestStop);
  if (service->status().current_state.load() != NSquemot::kServiceStopPending) service->Stop();
  // Must be dropped before the wait: the event is set when the service object is destroyed, and
  // this reference would keep it alive for ever.
  service.reset();
  (void)stopped->Wait(NSquemot::kWaitForever);
}

void ServerInstance::DeferLogonRemoval(int32_t server_process_id, int64_t logon_key) {
  deferred_logons_.Defer(server_process_id, logon_key);
}

bool ServerInstance::TakeDeferredLogonRemoval(int32_t server_process_id, int64_t* logon_key) {
  return deferred_logons_.Take(server_process_id, logon_key);
}

bool ServerInstance::RunOnInstanceConnection(const std::function<bool(Database&)>& work) {
  const std::unique_lock<std::recursive_timed_mutex> lock = LockMainDatabase();
  // False covers a timed-out mutex, a missing or lost connection and a refusal by the work itself;
  // the caller cannot tell them apart. The mutex is recursive, so a thread that already holds it
  // may call this.
  if (!lock.owns_lock() || !main_database_ || !main_database_->IsConnected()) return false;
  return work(*main_database_);
}

bool ServerInstance::OpenDatabase(std::unique_ptr<ServerDatabase>& slot, DbConnectParams& params,
                                  const std::optional<std::u16string>& name, NSquemot::GeneralLog* log,
                                  bool delete_on_failure) {
  // A filled slot counts as open without a test of its connection. A caller that passes
  // delete_on_failure as false keeps the failed object in the slot and must empty it before
  // another attempt.
  if (slot) return true;
  const OdbcEnvironment& odbc = environment_.odbc != nullptr ? *environment_.odbc : ProcessOdbcEnvironment();
  slot =
      std::make_unique<ServerDatabase>(params, name ? name->c_str() : nullptr, this, nullptr, 0, nullptr, 0, odbc, log);
  if (slot->IsConnected()) return true;
  if (log != nullptr) (void)slot->ReportError(log, nullptr);  // the report is the answer's reason
  if (delete_on_failure) slot.reset();
  return false;
}

bool ServerInstance::OpenMainDatabase(std::unique_ptr<ServerDatabase>& slot, NSquemot::GeneralLog* log,
                                      bool delete_on_failure) {
  // The connection parameters live in the settings, so nothing can be opened before they are read
  // or after they are freed.
  if (!settings_) return false;
  return OpenDatabase(slot, settings_->main_connection, main_database_name_, log, delete_on_failure);
}

bool ServerInstance::OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& slot, NSquemot::GeneralLog* log,
                                         bool delete_on_failure) {
  if (!settings_) return false;
  return OpenDatabase(slot, settings_->archive_connection, archive_database_name_, log, delete_on_failure);
}

}  // namespace vantorel
