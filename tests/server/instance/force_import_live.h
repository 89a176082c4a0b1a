#pragma once
// A forced import on a prepared instance: a main loop of the test's own that
// acknowledges a pause late, the instance's side of a run with that loop as
// its main service, and the instance as a job sees it with the job's
// messages recorded.
#include <atomic>
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <thread>

#include "instance_preparation_live.h"
#include "main_loop_world.h"
#include "model/job_world.h"
#include "platform/event.h"
#include "scheduler/force_import_job_host.h"
#include "scheduler/job_host.h"
#include "server/instance/server_instance.h"
#include "server_core/service/service.h"

namespace vantorel::test_support {

// A main loop of the test's own: acknowledges a pause only after a while,
// a continue at once, and counts both.
class LateAcknowledgingLoop {
 public:
  LateAcknowledgingLoop() : thread_([this] { Run(); }) {}
  ~LateAcknowledgingLoop() {
    stop_ = true;
    service->Wake();
    thread_.join();
  }
  LateAcknowledgingLoop(const LateAcknowledgingLoop&) = delete;
  LateAcknowledgingLoop& operator=(const LateAcknowledgingLoop&) = delete;

  bool Running() const { return service->status().current_state.load() == NSquemot::kServiceRunning; }
  // Waits until the loop has settled `count` pauses and a continue for
  // each: a run asks for the continue without waiting for it, and may end
  // before its pause was acknowledged.
  bool SettledPauses(int count) const {
    return Eventually([&] { return pauses.load() >= count && continues.load() >= pauses.load(); });
  }

  const std::shared_ptr<NSquemot::Service> service = std::make_shared<NSquemot::Service>("vantorel_ForceImport");
  std::atomic<int> pauses{0};
  std::atomic<int> continues{0};

 private:
  void Run() {
    service->SetStatus({NSquemot::kServiceRunning, NSquemot::kAcceptBasic, 0, 0, 0, 0});
    while (!stop_) {
      const int which = NSquemot::WaitAny(service->RequestEvents(), 1000);
      if (which == NSquemot::kRequestPause) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        Settle(NSquemot::kRequestPause, NSquemot::kServicePaused, pauses);
      } else if (which == NSquemot::kRequestContinue) {
        Settle(NSquemot::kRequestContinue, NSquemot::kServiceRunning, continues);
      }
    }
  }
  void Settle(NSquemot::ServiceRequest request, uint32_t state, std::atomic<int>& count) {
    service->request(request)->Reset();
    service->SetStatus({state, NSquemot::kAcceptBasic, 0, 0, 0, 0});
    ++count;
    service->acknowledgement(request)->Set();
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The instance's side of a run with the test's loop as its main service;
// the archive may be made not to open.
class LoopedForceImports final : public ForceImportJobHost {
 public:
  LoopedForceImports(ForceImportJobHost& instance, LateAcknowledgingLoop& loop) : instance_(instance), loop_(loop) {}
  std::shared_mutex* StartupLock() override { return instance_.StartupLock(); }
  DefinitionContext* Definitions() override { return instance_.Definitions(); }
  [[nodiscard]] bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& slot) override {
    return !refuse_archive && instance_.OpenArchiveDatabase(slot);
  }
  std::shared_ptr<NSquemot::Service> MainService() override { return loop_.service; }
  void ClearCaches() override {
    ++clearings;
    instance_.ClearCaches();
  }
  bool refuse_archive = false;
  int clearings = 0;

 private:
  ForceImportJobHost& instance_;
  LateAcknowledgingLoop& loop_;
};

// The instance as a job sees it, the job's messages recorded.
class ForceLiveHost final : public JobHost {
 public:
  ForceLiveHost(ServerInstance& instance, FakeJobHost& fake, ForceImportJobHost& imports)
      : instance_(instance.job_host()), fake_(fake), imports_(imports) {}
  int64_t Now() const override { return instance_.Now(); }
  int64_t NowMilliseconds() const override { return instance_.NowMilliseconds(); }
  const ServerSettings& Settings() const override { return instance_.Settings(); }
  NSquemot::GeneralLog& InstanceLog() override { return log; }
  std::shared_ptr<const NSquemot::LanguageTables> GetMessageTables() const override { return fake_.tables; }
  UserManager* Users() override { return instance_.Users(); }
  Database* MainDatabase() override { return instance_.MainDatabase(); }
  std::unique_lock<std::recursive_timed_mutex> LockMainDatabase() override { return instance_.LockMainDatabase(); }
  [[nodiscard]] bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& slot) override {
    return instance_.OpenMainDatabase(slot);
  }
  void WakeMainLoop() override {}
  [[nodiscard]] bool StartJobThread(NSquemot::ThreadRoutineEx routine, void* argument) override {
    return instance_.StartJobThread(routine, argument);
  }
  ForceImportJobHost* ForceImports() override { return &imports_; }

  RecordingJobLog log;

 private:
  JobHost& instance_;
  FakeJobHost& fake_;
  ForceImportJobHost& imports_;
};

class ImportingJob final : public Job {
 public:
  explicit ImportingJob(JobHost& job_host) : Job(&job_host, nullptr, u"fi-run") { id = 31; }
  [[nodiscard]] bool Execute() override { return true; }
};

}  // namespace vantorel::test_support
