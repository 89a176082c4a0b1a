#include "server/instance/sub_service_hosts.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "foundation/thread/thread_registry.h"
#include "platform/event.h"
#include "server/instance/instance_reference.h"
#include "server/instance/instance_service_main.h"
#include "server/instance/sub_services.h"
#include "server_core/process/process_flags.h"

namespace vantorel {
namespace {

using NSquemot::ServiceStatusValues;

constexpr uint32_t kHostHint = 15000;
constexpr uint32_t kStopHintPerWorker = 100;
constexpr uint32_t kPauseCheckHint = 1000;
constexpr uint32_t kSmsContinueHint = 3000;
constexpr auto kMainContinueStep = std::chrono::milliseconds(100);
constexpr int kMainContinueSteps = 98;

void Settle(NSquemot::Service& service, uint32_t state) {
  service.SetStatus({state, kMainServiceControls, 0, 0, 0, 0});
  (void)service.ReportStatus();  // nobody acts on a failed report
}

void Progress(NSquemot::Service& service, uint32_t wait_hint) {
  (void)service.Checkpoint(wait_hint);  // a lost progress report changes nothing
}

void Acknowledge(NSquemot::Service& service, NSquemot::ServiceRequest request) {
  service.request(request)->Reset();
  service.acknowledgement(request)->Set();
}

// Continues the instance's paused main service and waits a while until the
// instance runs.
void ContinueMainService(ServerInstance& instance) {
  const auto main = instance.main_service();
  if (!main || !main->IsPaused()) return;
  main->Continue();
  for (int step = 0; step < kMainContinueSteps && (instance.State() & kInstancePaused) != 0; ++step) {
    std::this_thread::sleep_for(kMainContinueStep);
  }
}

// The common start: the instance, held, once it has left starting; none
// when there is none or it is stopping. An object of the kind that is still
// registered is stopped first.
InstanceReference FindStartedInstance(const char* service_name, const InstanceTable& table, bool mail_sync) {
  InstanceReference instance = ReferenceListedInstance(table, table.FindInstanceOfService(service_name));
  if (!instance) return instance;
  const ServiceLoopWaits& waits = instance->environment().waits;
  for (uint32_t step = 0; step < waits.host_start_steps && (instance->State() & kInstanceStarting) != 0; ++step) {
    std::this_thread::sleep_for(waits.host_start_step);
  }
  if (instance->IsStopping()) return {};
  if (auto existing = mail_sync ? instance->mail_sync_service() : instance->sms_service()) {
    StopSubServiceAndWait(std::move(existing));
  }
  return instance;
}

const char* ObjectName(const ServerInstance& instance, const char* service_name, const char* console_name) {
  return instance.environment().console_mode ? console_name : service_name;
}

std::shared_ptr<MailSyncService> NewMailSync(ServerInstance& instance, const char* service_name) {
  auto service = std::make_shared<MailSyncService>(instance, ObjectName(instance, service_name, kConsoleMailSyncName));
  instance.set_mail_sync_service(service);
  return service;
}

std::shared_ptr<SmsService> NewSms(ServerInstance& instance, const char* service_name) {
  auto service = std::make_shared<SmsService>(instance, ObjectName(instance, service_name, kConsoleSmsName));
  instance.set_sms_service(service);
  return service;
}

class MailSyncHost {
 public:
  MailSyncHost(ServerInstance& instance, const char* service_name) : instance_(instance), service_name_(service_name) {}

  void Run();

 private:
  // False when the host ends without its end steps (a parameter change of a
  // stopping instance).
  [[nodiscard]] bool Loop();
  void Prepare();
  void OnPause();
  void OnContinue();
  void IdlePass(bool woken);

  ServerInstance& instance_;
  const char* service_name_;
  std::shared_ptr<MailSyncService> service_;
};

void MailSyncHost::Run() {
  service_ = NewMailSync(instance_, service_name_);
  Settle(*service_, NSquemot::kServiceRunning);
  if (!instance_.IsStarted() || (instance_.State() & kInstancePaused) != 0) {
    service_->Signal(false);
    service_->ClearStateBits(kMailSyncReload);
    service_->Pause();
  }
  const bool end_steps = Loop();
  if (end_steps) Progress(*service_, kHostHint);
  {
    const std::unique_lock<std::shared_mutex> entry(instance_.entry_lock());
    instance_.ForgetSubService(service_.get());
  }
  // The last reference frees the object, whose destructor stops the workers.
  service_.reset();
}

void MailSyncHost::Prepare() {
  const uint8_t state = service_->State();
  if (service_->HasRemovals()) {
    service_->Wake();
  } else if ((state & kMailSyncReload) != 0 && (state & kMailSyncDatabaseReady) != 0) {
    // The request is taken before the load: one that a saved profile asks
    // for while the load runs is kept for the next pass, not cleared with it.
    service_->ClearStateBits(kMailSyncReload);
    {
      const std::unique_lock<std::shared_mutex> entry(instance_.entry_lock());
      (void)service_->LoadProfiles(instance_.log());  // a failed load is logged; the next reload tries again
    }
    // The new workers' SMTP probes wait on the network: never under a lock.
    service_->StartAllSyncs();
  }
}

bool MailSyncHost::Loop() {
  while ((service_->State() & kSubServiceLeave) == 0) {
    Prepare();
    const int which = NSquemot::WaitAny(service_->RequestEvents(), service_->loop_timeout().load());
    switch (which) {
      case NSquemot::kRequestStop:
        Progress(*service_, (service_->WorkerCount() + 5) * kStopHintPerWorker);
        return true;
      case NSquemot::kRequestPause:
        OnPause();
        break;
      case NSquemot::kRequestContinue:
        OnContinue();
        break;
      case NSquemot::kRequestSave:
        service_->AddRequestCount(kSaveCount);
        Acknowledge(*service_, NSquemot::kRequestSave);
        break;
      case NSquemot::kRequestParamChange: {
        const uint32_t counters = service_->request_counters() + kParamChangeCount;
        instance_.ForgetSubService(service_.get());
        service_.reset();
        if (instance_.IsStopping()) return false;
        service_ = NewMailSync(instance_, service_name_);
        service_->AddRequestCount(counters);
        Settle(*service_, NSquemot::kServiceRunning);
        break;
      }
      default:
        IdlePass(which == NSquemot::kRequestWake);
        // A host whose instance stops leaves without waiting to be told.
        if (instance_.IsStopping()) return true;
        break;
    }
  }
  return true;
}

void MailSyncHost::OnPause() {
  service_->AddRequestCount(kPauseCount);
  Progress(*service_, (service_->WorkerCount() + 1) * kStopHintPerWorker);
  while (!service_->AllWorkersStopped()) {
    Progress(*service_, kPauseCheckHint);
    std::this_thread::sleep_for(instance_.environment().waits.mail_worker_end_step);
  }
  service_->SetStateBits(kSubServicePaused);
  Settle(*service_, NSquemot::kServicePaused);
  Acknowledge(*service_, NSquemot::kRequestPause);
}

void MailSyncHost::OnContinue() {
  service_->AddRequestCount(kContinueCount);
  Progress(*service_, kHostHint);
  ContinueMainService(instance_);
  Progress(*service_, (service_->WorkerCount() + 1) * 2 * kStopHintPerWorker);
  service_->SetStateBits(kMailSyncReload);
  service_->Wake();
  service_->ClearStateBits(kSubServicePaused);
  Settle(*service_, NSquemot::kServiceRunning);
  Acknowledge(*service_, NSquemot::kRequestContinue);
}

void MailSyncHost::IdlePass(bool woken) {
  // The acknowledgements stay: a requester resets its own before it asks.
  if ((instance_.State() & kInstancePaused) != 0 &&
      service_->status().current_state.load() == NSquemot::kServiceRunning) {
    service_->Pause();
  }
  // A counter that could not be read holds back every profile load.
  if ((service_->State() & kMailSyncDatabaseReady) == 0) (void)service_->LoadImapMessageIdCounter();
  const std::set<int64_t> removals = service_->TakeRemovals();
  if (!removals.empty()) {
    const std::unique_lock<std::shared_mutex> entry(instance_.entry_lock());
    for (const int64_t id : removals) (void)service_->RemoveWorker(id);  // a worker already gone needs nothing
  }
  if (woken) service_->acknowledgement(NSquemot::kRequestWake)->Set();
}

class SmsHost {
 public:
  SmsHost(ServerInstance& instance, const char* service_name) : instance_(instance), service_name_(service_name) {}
  void Run();

 private:
  [[nodiscard]] bool Loop();

  ServerInstance& instance_;
  const char* service_name_;
  std::shared_ptr<SmsService> service_;
};

void SmsHost::Run() {
  service_ = NewSms(instance_, service_name_);
  Settle(*service_, NSquemot::kServiceRunning);
  if (!instance_.IsStarted() || (instance_.State() & kInstancePaused) != 0) service_->Pause();
  if (Loop()) {
    Progress(*service_, kHostHint);
    Progress(*service_, kHostHint);
  }
  instance_.ForgetSubService(service_.get());
  service_.reset();
}

bool SmsHost::Loop() {
  // Rows try the store's lock once, so failed writes are common; they and
  // overdue delivery reports are written while the service runs, not only
  // when the store goes.
  const auto flush_period = instance_.environment().waits.sms_flush_period;
  auto next_flush = std::chrono::steady_clock::now() + flush_period;
  while ((service_->State() & kSubServiceLeave) == 0) {
    const auto until_flush =
        std::chrono::duration_cast<std::chrono::milliseconds>(next_flush - std::chrono::steady_clock::now());
    const uint32_t timeout = static_cast<uint32_t>(
        std::clamp<int64_t>(until_flush.count(), 0, static_cast<int64_t>(service_->loop_timeout().load())));
    const int which = NSquemot::WaitAny(service_->RequestEvents(), timeout);
    if (std::chrono::steady_clock::now() >= next_flush) {
      if (SmsSpooler* spooler = service_->spooler()) spooler->FlushIfDue();
      next_flush = std::chrono::steady_clock::now() + flush_period;
    }
    switch (which) {
      case NSquemot::kRequestStop:
        Progress(*service_, kHostHint);
        return true;
      case NSquemot::kRequestPause:
        // The transport providers keep running.
        service_->loop_timeout().store(NSquemot::kDefaultLoopTimeout);
        Progress(*service_, kHostHint);
        service_->SetStateBits(kSubServicePaused);
        Settle(*service_, NSquemot::kServicePaused);
        Acknowledge(*service_, NSquemot::kRequestPause);
        break;
      case NSquemot::kRequestContinue:
        Progress(*service_, kHostHint);
        ContinueMainService(instance_);
        Progress(*service_, kSmsContinueHint);
        service_->ClearStateBits(kSubServicePaused);
        Settle(*service_, NSquemot::kServiceRunning);
        Acknowledge(*service_, NSquemot::kRequestContinue);
        break;
      case NSquemot::kRequestSave:
        Acknowledge(*service_, NSquemot::kRequestSave);
        break;
      case NSquemot::kRequestParamChange:
        // The new object reads the settings file again.
        instance_.ForgetSubService(service_.get());
        service_.reset();
        if (instance_.IsStopping()) return false;
        service_ = NewSms(instance_, service_name_);
        Settle(*service_, NSquemot::kServiceRunning);
        break;
      default:
        if ((instance_.State() & kInstancePaused) != 0 &&
            service_->status().current_state.load() == NSquemot::kServiceRunning) {
          service_->Pause();
        }
        if (which == NSquemot::kRequestWake) service_->acknowledgement(NSquemot::kRequestWake)->Set();
        if (instance_.IsStopping()) return true;
        break;
    }
  }
  return true;
}

}  // namespace

void RunMailSyncService(const char* service_name, const InstanceTable& table) {
  InstanceReference instance = FindStartedInstance(service_name, table, true);
  if (!instance) return;
  (void)NSquemot::SetThreadLog(&instance->log());  // a thread outside the registry logs nowhere else
  MailSyncHost(*instance.get(), service_name).Run();
  (void)NSquemot::SetThreadLog(nullptr);  // the log goes with the instance
}

void RunSmsService(const char* service_name, const InstanceTable& table) {
  InstanceReference instance = FindStartedInstance(service_name, table, false);
  if (!instance) return;
  (void)NSquemot::SetThreadLog(&instance->log());  // a thread outside the registry logs nowhere else
  SmsHost(*instance.get(), service_name).Run();
  (void)NSquemot::SetThreadLog(nullptr);  // the log goes with the instance
}

void MailSyncServiceMain(uint32_t argc, char** argv) {
  RunMailSyncService(argc != 0 ? argv[0] : nullptr, ProcessInstanceTable());
}

void MailSyncServiceMainEntry(uint32_t argc, char** argv) { MailSyncServiceMain(argc, argv); }

void SmsServiceMain(uint32_t argc, char** argv) {
  RunSmsService(argc != 0 ? argv[0] : nullptr, ProcessInstanceTable());
}

uint32_t MailSyncServiceThread(void* service_name) {
  RunMailSyncService(static_cast<const char*>(service_name), ProcessInstanceTable());
  return 0;
}

uint32_t SmsServiceThread(void* service_name) {
  RunSmsService(static_cast<const char*>(service_name), ProcessInstanceTable());
  return 0;
}

void StopSubServiceAndWait(std::shared_ptr<InstanceService> service) {
  const NSquemot::EventPtr stopped = service->acknowledgement(NSquemot::kRequestStop);
  if (service->status().current_state.load() != NSquemot::kServiceStopPending) service->Stop();
  service.reset();
  (void)stopped->Wait(NSquemot::kWaitForever);
}

bool IsProcessEnding() {
  return (ProcessFlags().load(std::memory_order_acquire) & (kProcessSignalReceived | kProcessHousekeepingToEnd)) != 0;
}

void RunMailSyncStarter(const char* service_name, const InstanceTable& table, std::chrono::milliseconds step,
                        const std::function<bool()>& ending, const std::function<void(const char*)>& host) {
  for (;;) {
    if (ending()) return;
    {
      const InstanceReference instance = ReferenceListedInstance(table, table.FindInstanceOfService(service_name));
      if (instance && instance->IsRunning()) break;
    }
    std::this_thread::sleep_for(step);
  }
  host(service_name);
}

}  // namespace vantorel
