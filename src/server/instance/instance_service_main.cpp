#include "server/instance/instance_service_main.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <limits>
#include <string>
#include <thread>

#include "database/logon/logon_removal.h"
#include "foundation/log/message_collector.h"
#include "foundation/thread/thread_registry.h"
#include "platform/event.h"
#include "server/instance/server_instance.h"
#include "server_core/process/process_flags.h"

namespace vantorel {
namespace {

using NSquemot::ServiceStatusValues;

// The exit codes of an instance that cannot run.
constexpr uint32_t kServiceSpecificError = 1066;
constexpr uint32_t kInstanceUnusableCode = 100;
constexpr auto kCoreDatabaseAttemptStep = std::chrono::milliseconds(50);

// Wait hints of the requests' progress reports.
constexpr uint32_t kShortHint = 3000;
constexpr uint32_t kContinueHint = 10000;
constexpr uint32_t kReloadHint = 180000;
constexpr uint32_t kSubServicePauseHint = 600000;
// How many steps a pause waits for busy connections and for the trim pass
// and the sub-services.
constexpr int kBusyConnectionSteps = 9;
constexpr int kTrimSteps = 50;
constexpr int kSubServicePauseSteps = 6000;
// The client tokens are refreshed this long before they are due.
constexpr int64_t kClientTokenLead = 120000;

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// The instance's end wakes the housekeeping loop; until the loop has made
// its first core-database attempt its event may not exist yet, and the wake
// would be lost.
void WaitForFirstCoreDatabaseAttempt() {
  while ((ProcessFlags().load(std::memory_order_acquire) & kProcessCoreDbNotConnected) != 0) {
    std::this_thread::sleep_for(kCoreDatabaseAttemptStep);
  }
}

class MainLoop {
 public:
  MainLoop(ServerInstance& instance, MainInstanceService& service, const char* service_name)
      : instance_(instance), service_(service), service_name_(service_name), waits_(instance.environment().waits) {}

  void Start();
  void Run();

 private:
  void Report(const ServiceStatusValues& values);
  void Settle(uint32_t state) { Report({state, kMainServiceControls, 0, 0, 0, 0}); }
  void Progress(uint32_t wait_hint);
  void Acknowledge(NSquemot::ServiceRequest request) {
    service_.request(request)->Reset();
    service_.acknowledgement(request)->Set();
  }
  // Shortens the next wait to `milliseconds` when that is sooner.
  void ShortenTimeout(uint32_t milliseconds) {
    std::atomic<uint32_t>& timeout = service_.loop_timeout();
    if (milliseconds < timeout.load()) timeout.store(milliseconds);
  }

  void OnStop();
  void OnPause();
  void OnContinue();
  void OnSave();
  void OnParamChange();
  void IdlePass(bool woken);

  void DrainWebServer();
  void ClearContextCaches(AppContext& context);
  // Waits for a running trim pass; one still running at the limit is ended.
  void AwaitTrimPass(AppContext& context);
  [[nodiscard]] bool ReloadCountersAndUsers(AppContext& context);
  void ReconnectDatabases();
  void RetryLogonRemovals();
  void ExpireLoginTokens();
  void MaintainContext(AppContext& context);
  void ReloadUsers(AppContext& context, bool message_caches_only);
  void RetryStartUp();
  void RunDueJobs();

  ServerInstance& instance_;
  MainInstanceService& service_;
  const char* service_name_;
  const ServiceLoopWaits& waits_;
  int64_t now_ = 0;
};

void MainLoop::Report(const ServiceStatusValues& values) {
  service_.SetStatus(values);
  (void)service_.ReportStatus();  // nobody acts on a failed report
  const auto& observer = instance_.environment().status_observer;
  if (observer) observer(values);
}

void MainLoop::Progress(uint32_t wait_hint) {
  (void)service_.Checkpoint(wait_hint);  // a lost progress report changes nothing
  const auto& observer = instance_.environment().status_observer;
  if (observer) observer(service_.status().Load());
}

void MainLoop::Start() {
  Report({NSquemot::kServiceRunning, kMainServiceControls, 0, 0, 0, 0});
  AppContext* context = instance_.app_context();
  JobScheduler* jobs = instance_.job_scheduler();
  constexpr uint8_t kLoaded = kStartupStoresLoaded | kStartupStatisticsLoaded;
  // An instance that did not start pauses itself in the first pass.
  if (context == nullptr || !context->IsReady() || (instance_.StartupState() & kLoaded) != kLoaded || jobs == nullptr ||
      jobs->JobCount() == 0) {
    service_.Pause();
  }
}

void MainLoop::Run() {
  while (!instance_.IsStopping()) {
    const int which = NSquemot::WaitAny(service_.RequestEvents(), service_.loop_timeout().load());
    now_ = NowSeconds();
    service_.loop_timeout().store(instance_.base_loop_timeout());
    switch (which) {
      case NSquemot::kRequestStop:
        OnStop();
        return;
      case NSquemot::kRequestPause:
        OnPause();
        break;
      case NSquemot::kRequestContinue:
        OnContinue();
        break;
      case NSquemot::kRequestSave:
        OnSave();
        break;
      case NSquemot::kRequestParamChange:
        OnParamChange();
        break;
      default:  // wake, time-out or a failed wait
        IdlePass(which == NSquemot::kRequestWake);
        break;
    }
  }
}

void MainLoop::OnStop() {
  Progress(NSquemot::kPendingWaitHint);
  instance_.SetStateBits(kInstanceStopping);
  (void)instance_.log().LogText(kMsgInstanceStopping, nullptr);
  if (const auto mail_sync = instance_.mail_sync_service()) mail_sync->Stop();
  if (const auto sms = instance_.sms_service()) sms->Stop();
  instance_.WriteChangedSettings();
  for (uint32_t step = 0; step < waits_.stop_steps && (instance_.mail_sync_service() || instance_.sms_service());
       ++step) {
    std::this_thread::sleep_for(waits_.stop_step);
  }
  // A host that has not ended keeps its object and frees it when it ends;
  // it holds the instance until then and leaves once it sees it stopping.
  instance_.DropSubServices();
  // The hosts the service action started end once their objects are gone.
  instance_.sub_service_starts().Join(waits_.stop_step * waits_.stop_steps);
}

void MainLoop::OnPause() {
  instance_.AddRequestCount(kPauseCount);
  Progress(kShortHint);
  if (const auto mail_sync = instance_.mail_sync_service(); mail_sync && !mail_sync->IsPaused()) {
    instance_.SetStateBits(kInstanceMailSyncPausedWith);
    mail_sync->Pause();
  }
  if (const auto sms = instance_.sms_service(); sms && !sms->IsPaused()) {
    instance_.SetStateBits(kInstanceSmsPausedWith);
    sms->Pause();
  }
  instance_.set_base_loop_timeout(NSquemot::kDefaultLoopTimeout);
  instance_.SetStateBits(kInstancePaused);
  instance_.ClearStartupStateBits(kStartupRetrySucceeded);
  Progress(NSquemot::kPendingWaitHint);
  DrainWebServer();
  Progress(NSquemot::kPendingWaitHint);
  AppContext* context = instance_.app_context();
  if (context != nullptr && context->IsReady()) {
    AwaitTrimPass(*context);
    ClearContextCaches(*context);
  }
  Progress(kSubServicePauseHint);
  for (int step = 0; step < kSubServicePauseSteps; ++step) {
    const auto mail_sync = instance_.mail_sync_service();
    const auto sms = instance_.sms_service();
    const bool mail_sync_settled =
        !mail_sync || (instance_.State() & kInstanceMailSyncPausedWith) == 0 || mail_sync->IsPaused();
    if (mail_sync_settled && (!sms || sms->IsPaused())) break;
    std::this_thread::sleep_for(waits_.pause_step);
  }
  Settle(NSquemot::kServicePaused);
  Acknowledge(NSquemot::kRequestPause);
}

void MainLoop::DrainWebServer() {
  InstanceWebSite* web = instance_.web_server();
  if (web == nullptr) return;
  web->UpdateCountdown(now_);
  while (web->RequestsInProgress() != 0) std::this_thread::sleep_for(waits_.pause_step);
  for (int step = 0; step < kBusyConnectionSteps && web->BusyConnections() > 1; ++step) {
    std::this_thread::sleep_for(waits_.pause_step);
  }
  web->SetPaused(true);
  while (web->BusyConnections() != 0) std::this_thread::sleep_for(waits_.pause_drain_step);
  web->SetPaused(false);
  web->CloseAllSessions();
  web->ClearPageCache();
}

void MainLoop::AwaitTrimPass(AppContext& context) {
  for (int step = 0; step < kTrimSteps; ++step) {
    if (!context.HasTrimThread() || context.CloseEndedTrimThread()) return;
    std::this_thread::sleep_for(waits_.trim_step);
  }
  // The caches are cleared next; no pass may still walk them.
  context.StopTrimThread();
}

void MainLoop::ClearContextCaches(AppContext& context) {
  context.service_registry().Clear();
  context.stylesheet_cache().Clear();
  (void)context.ClearCaches();  // the freed bytes are not counted here
}

bool MainLoop::ReloadCountersAndUsers(AppContext& context) {
  InstanceWebSite* web = instance_.web_server();
  Progress(kReloadHint);
  if (web != nullptr) {
    web->SetReloading(true);
    web->NotifyLiveClients(0);
  }
  bool reloaded = false;
  {
    const auto lock = instance_.LockMainDatabaseForever();
    ServerDatabase* main = instance_.main_database().get();
    ContextMaintenance* maintenance = instance_.context_maintenance();
    reloaded = main != nullptr && context.ReloadKeyCounters(instance_.log(), *main, true) &&
               (maintenance == nullptr || maintenance->LoadUsers(context, *main));
  }
  if (web != nullptr) web->SetReloading(false);
  return reloaded;
}

void MainLoop::OnContinue() {
  instance_.AddRequestCount(kContinueCount);
  Progress(kContinueHint);
  bool resume = false;
  AppContext* context = instance_.app_context();
  if (context != nullptr && context->IsReady()) {
    if ((instance_.StartupState() & kStartupRetrySucceeded) != 0) {
      resume = true;  // the retry has just loaded everything
    } else {
      ClearContextCaches(*context);
      resume = instance_.main_database() && ReloadCountersAndUsers(*context);
    }
  }
  if (resume) {
    Progress(kShortHint);
    // The instance runs before its sub-services continue: a sub-service pass
    // that still found it paused would pause itself again.
    const uint8_t state = instance_.State();
    instance_.ClearStateBits(kInstanceMailSyncPausedWith | kInstanceSmsPausedWith | kInstancePaused);
    if (const auto mail_sync = instance_.mail_sync_service();
        mail_sync && (state & kInstanceMailSyncPausedWith) != 0 && mail_sync->IsPaused()) {
      mail_sync->Continue();
    }
    if (const auto sms = instance_.sms_service(); sms && (state & kInstanceSmsPausedWith) != 0 && sms->IsPaused()) {
      sms->Continue();
    }
    Progress(kContinueHint);
  }
  Settle(resume ? NSquemot::kServiceRunning : NSquemot::kServicePaused);
  Acknowledge(NSquemot::kRequestContinue);
}

void MainLoop::OnSave() {
  instance_.AddRequestCount(kSaveCount);
  instance_.WriteChangedSettings();
  Acknowledge(NSquemot::kRequestSave);
}

void MainLoop::OnParamChange() {
  instance_.AddRequestCount(kParamChangeCount);
  if (const auto sms = instance_.sms_service()) sms->request(NSquemot::kRequestParamChange)->Set();
  if (const auto mail_sync = instance_.mail_sync_service()) {
    mail_sync->request(NSquemot::kRequestParamChange)->Set();
  }
  Acknowledge(NSquemot::kRequestParamChange);
}

void MainLoop::ReconnectDatabases() {
  // A connection that fails leaves the slot empty for the next pass. The
  // slot is looked at only under its mutex, since a statement another thread
  // runs or resets changes what it answers; a mutex someone holds means the
  // connection is in use, and the next pass looks again.
  const auto lost = [](const std::unique_ptr<ServerDatabase>& slot) { return !slot || !slot->IsConnected(); };
  if (instance_.main_database_name()) {
    const auto lock = instance_.TryLockMainDatabase();
    if (lock.owns_lock() && lost(instance_.main_database())) {
      instance_.main_database().reset();
      (void)instance_.OpenMainDatabase(instance_.main_database(), nullptr, true);
    }
  }
  if (instance_.archive_database_name()) {
    const auto lock = instance_.TryLockArchiveDatabase();
    if (lock.owns_lock() && lost(instance_.archive_database())) {
      instance_.archive_database().reset();
      (void)instance_.OpenArchiveDatabase(instance_.archive_database(), nullptr, true);
    }
  }
}

void MainLoop::RetryLogonRemovals() {
  std::unique_lock<std::recursive_timed_mutex> lock;
  instance_.deferred_logons().RemoveEach(
      [this, &lock] {
        lock = instance_.LockMainDatabaseForever();
        return instance_.main_database() && instance_.main_database()->IsConnected();
      },
      [this](int32_t server_process_id, int64_t logon_key) {
        return RemoveLogon(&instance_.log(), *instance_.main_database(), server_process_id, logon_key);
      });
}

void MainLoop::ExpireLoginTokens() {
  const ServerSettings* settings = instance_.settings();
  InstanceWebSite* web = instance_.web_server();
  if (settings == nullptr || web == nullptr || !settings->authservice || settings->authtimeout == 0) return;
  const int64_t timeout = settings->authtimeout;
  AppContext* context = instance_.app_context();
  ContextMaintenance* maintenance = instance_.context_maintenance();
  int64_t earliest = std::numeric_limits<int64_t>::max();
  // A walk that stopped early shortens the time-out by the tokens it saw.
  (void)web->WalkLoginTokens([&](const LoginTokenView& token) {
    const int64_t expiry = LoginTokenExpiry(token, timeout);
    if (expiry < now_) {
      // The bound session keeps its own last use: it ends after its own idle
      // time, not one idle period after its login ended.
      if (context != nullptr && maintenance != nullptr && token.user != nullptr) {
        maintenance->DropUserTokens(*context, *token.user);
      }
      return true;
    }
    earliest = std::min(earliest, expiry);
    return false;
  });
  if (earliest == std::numeric_limits<int64_t>::max()) return;
  const int64_t milliseconds = (earliest - now_) * 1000;
  ShortenTimeout(static_cast<uint32_t>(std::min<int64_t>(milliseconds, std::numeric_limits<uint32_t>::max())));
}

void MainLoop::ReloadUsers(AppContext& context, bool message_caches_only) {
  InstanceWebSite* web = instance_.web_server();
  if (web != nullptr) {
    web->SetReloading(true);
    web->NotifyLiveClients(0);
  }
  {
    const auto lock = instance_.LockMainDatabaseForever();
    ServerDatabase* main = instance_.main_database().get();
    ContextMaintenance* maintenance = instance_.context_maintenance();
    UserManager& users = context.user_manager();
    if (message_caches_only) {
      // Without a user table the load has nothing to do and answers success.
      if (main != nullptr && users.LoadMessageCaches(main, std::nullopt) == 0) service_.Pause();
    } else if (main != nullptr) {
      if (maintenance != nullptr && !maintenance->LoadUsers(context, *main)) service_.Pause();
      // Requests wait while the bit is set; a failed load pauses instead.
      users.ClearStateBits(kUsersReloading);
    }
  }
  if (web != nullptr) web->SetReloading(false);
}

void MainLoop::MaintainContext(AppContext& context) {
  const bool paused = (instance_.State() & kInstancePaused) != 0;
  // 1, 2: fold the statistics after a finished trim pass, start the next.
  if ((context.State() & kAppContextTrimEnded) != 0 && context.CloseEndedTrimThread()) {
    if ((instance_.StartupState() & kStartupStatisticsLoaded) != 0 && !paused && instance_.statistics() != nullptr) {
      instance_.statistics()->Update();
    }
  }
  if (!context.HasTrimThread() && !paused) (void)context.StartTrimThread();  // a failed start waits for the next pass

  // 3: the virtual directories.
  InstanceWebSite* web = instance_.web_server();
  if (web != nullptr && web->WantsVirtualDirectoryReload()) {
    const std::shared_lock<std::shared_mutex> startup(instance_.startup_lock());
    const auto main_lock = instance_.LockMainDatabaseForever();
    const auto archive_lock = instance_.LockArchiveDatabaseForever();
    ServerDatabase* main = instance_.main_database().get();
    ServerDatabase* archive = instance_.archive_database().get();
    if (main != nullptr && archive != nullptr && !web->ReloadVirtualDirectories(*main, *archive)) {
      (void)instance_.log().LogText(kMsgVirtualDirectoriesNotLoaded, instance_.GetName());
    }
  }

  // 4, 5: users and message caches.
  UserManager& users = context.user_manager();
  if ((users.State() & kUsersReloading) != 0) {
    ReloadUsers(context, false);
  } else if ((users.State() & kMessageCachesToReload) != 0) {
    ReloadUsers(context, true);
  }

  ContextMaintenance* maintenance = instance_.context_maintenance();
  // 6: the number allocators.
  if ((context.State() & kAppContextReloadKeyCounters) != 0) {
    const auto lock = instance_.LockMainDatabaseForever();
    ServerDatabase* main = instance_.main_database().get();
    if (main != nullptr && !context.ReloadKeyCounters(instance_.log(), *main, false)) service_.Pause();
    context.ClearStateBits(kAppContextReloadKeyCounters);
  }
  // 7: registrations.
  if ((context.State() & kAppContextPurgeRegistrations) != 0) {
    const auto lock = instance_.LockMainDatabaseForever();
    ServerDatabase* main = instance_.main_database().get();
    if (main != nullptr && maintenance != nullptr && !maintenance->PurgeRegistrations(context, *main)) {
      service_.Pause();
    }
    context.ClearStateBits(kAppContextPurgeRegistrations);
  }
  // 8: the run-action workers that have ended; the others are reaped in a
  // later pass.
  (void)context.ReapActionThreads();
  // 9 to 11; the stylesheets are the context's own.
  ContextMaintenance::UnloadIdleTemplates(context, now_);
  if (maintenance == nullptr) return;
  maintenance->UnloadIdleServices(context, now_);
  maintenance->ExpireIssuedTokens(context, now_);
  // 12: client tokens are refreshed two minutes before they are due.
  const int64_t due = maintenance->MaintainClientTokens(context, now_);
  if (due == kNothingDue) return;
  const int64_t lead = (due - now_) * 1000 - kClientTokenLead;
  if (lead == 0) {
    service_.loop_timeout().store(0);
  } else if (lead > 0 && lead < service_.loop_timeout().load()) {
    service_.loop_timeout().store(static_cast<uint32_t>(lead));
  }
}

void MainLoop::RetryStartUp() {
  const uint8_t startup = instance_.StartupState();
  if ((instance_.State() & kInstancePaused) == 0 || (startup & kStartupRetry) == 0) return;
  NSquemot::MessageCollector collected(instance_.MessageLanguage(), nullptr);
  const bool at_once = (startup & kStartupRetryLogsAtOnce) != 0;
  if (at_once) collected.set_inner_log(&instance_.log());
  if (instance_.StartUp(service_name_, collected, false, (startup & kStartupRetryDropsContext) != 0)) {
    if (!at_once) (void)collected.ReplayTo(instance_.log());
    instance_.ClearStartupStateBits(kStartupRetry | kStartupRetryDropsContext);
    instance_.SetStartupStateBits(kStartupRetryLogsAtOnce | kStartupRetrySucceeded);
    if ((instance_.StartupState() & kStartupContinueAfterRetry) != 0) {
      service_.Continue();
      instance_.ClearStartupStateBits(kStartupContinueAfterRetry);
    }
  } else {
    // A later failing retry no longer logs at once.
    instance_.ClearStartupStateBits(kStartupRetryDropsContext | kStartupRetryLogsAtOnce);
  }
}

void MainLoop::RunDueJobs() {
  const ServerSettings* settings = instance_.settings();
  JobScheduler* jobs = instance_.job_scheduler();
  if (settings == nullptr || jobs == nullptr || settings->Flag(flag::stop_cron)) return;
  if (!instance_.main_database()) return;
  const uint32_t next = jobs->RunDueJobs((instance_.State() & kInstancePaused) != 0, now_);
  if (next != 0) ShortenTimeout(next);
}

void MainLoop::IdlePass(bool woken) {
  if ((instance_.State() & kInstanceWakeHousekeeping) != 0) {
    HousekeepingEvent* housekeeping = instance_.environment().housekeeping_event;
    if (housekeeping != nullptr && housekeeping->Exists()) {
      instance_.ClearStateBits(kInstanceWakeHousekeeping);
      housekeeping->Set();
    }
  }
  instance_.WriteChangedSettings();
  ReconnectDatabases();
  RetryLogonRemovals();
  if (InstanceWebSite* web = instance_.web_server()) {
    web->page_cache_freed.fetch_add(web->PurgePageCache(0), std::memory_order_relaxed);
    web->ExpireSessions();
  }
  ExpireLoginTokens();
  AppContext* context = instance_.app_context();
  if (context != nullptr && context->IsReady()) MaintainContext(*context);
  RetryStartUp();
  RunDueJobs();
  // The acknowledgements stay as they are: a requester resets its own before
  // it asks, and a reset here could take one away from a waiter that has not
  // seen it yet (a time-out of 0 runs the next pass at once).
  if (woken) service_.acknowledgement(NSquemot::kRequestWake)->Set();
}

}  // namespace

void RunInstanceService(const char* service_name, InstanceEnvironment environment) {
  const bool wait_for_housekeeping = environment.wait_for_housekeeping_start;
  InstanceOwner instance(ServerInstance::Create(service_name, std::move(environment)));
  (void)NSquemot::SetThreadLog(&instance->log());  // a thread outside the registry logs nowhere else
  const std::shared_ptr<MainInstanceService> service = instance->main_service();
  if (instance->IsUnusable()) {
    const ServiceStatusValues stop_pending{NSquemot::kServiceStopPending, 0, kServiceSpecificError,
                                           kInstanceUnusableCode,         0, NSquemot::kPendingWaitHint};
    service->SetStatus(stop_pending);
    (void)service->ReportStatus();  // nobody acts on a failed report
    const auto& observer = instance->environment().status_observer;
    if (observer) observer(stop_pending);
    (void)instance->log().LogText(kMsgInstanceCannotRun, std::to_string(kInstanceUnusableCode).c_str());
  } else {
    MainLoop loop(*instance, *service, service_name);
    loop.Start();
    loop.Run();
    (void)service->Checkpoint(kShortHint);  // progress of the end; a lost report changes nothing
  }
  if (wait_for_housekeeping) WaitForFirstCoreDatabaseAttempt();
  (void)NSquemot::SetThreadLog(nullptr);  // the log goes with the instance
}

void InstanceServiceMain(uint32_t argc, char** argv) {
  RunInstanceService(argc != 0 ? argv[0] : nullptr, ProcessInstanceEnvironment());
}

void InstanceServiceMainEntry(uint32_t argc, char** argv) { InstanceServiceMain(argc, argv); }

}  // namespace vantorel
