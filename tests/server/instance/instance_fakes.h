#pragma once
// An instance environment of a test's own: a table, a base directory, a log
// dispatcher and a housekeeping event, seams whose fakes write what happens
// to them into one journal, a copy of every logged message and the
// destruction's steps in the same journal.
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "captured_log.h"
#include "server/instance/instance_environment.h"
#include "server/instance/server_instance.h"
#include "temporary_directory.h"

namespace vantorel::test_support {

class Journal {
 public:
  void Add(std::string entry) {
    const std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// The destruction's steps and the logged ids in the journal; every line also
// in a captured log.
class JournalingLog final : public NSquemot::GeneralLog, public InstanceTeardownObserver {
 public:
  explicit JournalingLog(Journal& journal) : journal_(journal) {}
  uint32_t LogText(uint32_t id, const char* text) override {
    journal_.Add("log " + std::to_string(id));
    return captured.LogText(id, text);
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
  void OnTeardownStep(int step) override { journal_.Add("step " + std::to_string(step)); }

  CapturedLog captured;

 private:
  Journal& journal_;
};

class RecordingWebServer final : public WebServer {
 public:
  explicit RecordingWebServer(Journal& journal) : journal_(journal) {}
  ~RecordingWebServer() override { journal_.Add("web deleted"); }
  void Stop() override { journal_.Add("web stopped"); }

 private:
  Journal& journal_;
};

class RecordingJobs final : public JobScheduler {
 public:
  RecordingJobs(Journal& journal, int running_polls) : journal_(journal), running_polls_(running_polls) {}
  ~RecordingJobs() override { journal_.Add("jobs deleted"); }
  [[nodiscard]] bool LoadJobs() override { return true; }
  uint32_t JobCount() const override { return 0; }
  uint32_t NewJobId() override { return 1; }
  std::unique_ptr<Job> NewBuiltInJob(BuiltInJob job) override { return std::make_unique<Job>(BuiltInJobName(job)); }
  void Insert(std::unique_ptr<Job> /*job*/, uint32_t /*flags*/) override {}
  // A job runs while polls are left.
  uint32_t RunningJobCount() const override {
    if (running_polls_.load() > 0) {
      --running_polls_;
      return 1;
    }
    return 0;
  }
  void Clear(bool /*keep_lock*/) override { journal_.Add("jobs cleared"); }

 private:
  Journal& journal_;
  mutable std::atomic<int> running_polls_;
};

class RecordingStatistics final : public Statistics {
 public:
  explicit RecordingStatistics(Journal& journal) : journal_(journal) {}
  ~RecordingStatistics() override { journal_.Add("statistics deleted"); }
  [[nodiscard]] bool Load() override { return true; }
  [[nodiscard]] bool FlushAndClear() override {
    journal_.Add("statistics flushed");
    return true;
  }
  uint16_t CurrentSlotIndex() const override { return kNoStatisticsLoaded; }
  void LockSpin() override {}
  void UnlockSpin() override {}
  bool IsSlotInUse(uint16_t /*index*/) const override { return false; }
  SlotCacheFigures MergedSlotFigures(uint16_t /*index*/) const override { return {}; }
  uint64_t UniqueUsers(uint16_t /*index*/) const override { return 0; }
  void SetMemoryBudget(uint64_t /*bytes*/) override {}

 private:
  Journal& journal_;
};

class InstanceWorld {
 public:
  // The instances file's names; `default_instance` keeps the default slot.
  explicit InstanceWorld(std::vector<std::string> names, bool default_instance = false) {
    InstanceNames listed;
    listed.names = std::move(names);
    listed.default_instance = default_instance;
    table.Assign(listed);
    event.Create();
  }

  // Writes "<base><name>.cfg".
  void WriteConfig(const std::string& name, const std::string& text) const {
    std::ofstream(base() + name + ".cfg") << text;
  }
  std::string base() const { return directory.path() + "/"; }

  InstanceEnvironment Environment() {
    InstanceEnvironment environment;
    environment.table = &table;
    environment.base_directory = base();
    environment.console_mode = true;
    environment.log_dispatcher = &dispatcher;
    environment.housekeeping_event = &event;
    environment.log_copy = &log;
    environment.teardown_observer = &log;
    environment.seams.web_server = [this](ServerInstance&) { return std::make_unique<RecordingWebServer>(journal); };
    environment.seams.job_scheduler = [this](ServerInstance&) {
      return std::make_unique<RecordingJobs>(journal, running_job_polls);
    };
    environment.seams.statistics = [this](ServerInstance&) { return std::make_unique<RecordingStatistics>(journal); };
    environment.seams.listener_setup_thread = [](void* record) -> uint32_t {
      auto* setup = static_cast<ListenerSetupRecord*>(record);
      (void)setup->log->LogText(kListenerSetupRan, nullptr);
      return 0;
    };
    return environment;
  }

  // The listener set-up fake logs this id.
  static constexpr uint32_t kListenerSetupRan = 1000999;

  TemporaryDirectory directory;
  InstanceTable table;
  NSquemot::LogDispatcher dispatcher{false};
  HousekeepingEvent event;
  Journal journal;
  JournalingLog log{journal};
  int running_job_polls = 0;
};

}  // namespace vantorel::test_support
