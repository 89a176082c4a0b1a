#pragma once
// The instance as a file-store job's benchmark run sees it: the cluster's two
// databases under the names the benchmark gives, a store in the build tree,
// the users the benchmark hands in (none: the run's user 0 needs none) and a
// log that prints failures.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "database/server_database.h"
#include "database/statements/database_call_hook.h"
#include "filestores/store_manager.h"
#include "job_bench_host.h"
#include "scheduler/file_store_job_host.h"
#include "scheduler/job_host.h"
#include "server_core/settings/server_settings.h"
#include "users/user_manager.h"

namespace bench_support {

class FileStoreBenchHost final : public vantorel::JobHost, public vantorel::FileStoreJobHost {
 public:
  FileStoreBenchHost(vantorel::DbConnectParams& params, vantorel::NumberedStoreManager& stores, const char* program,
                     const char16_t* main, const char16_t* archive, vantorel::UserManager* users = nullptr)
      : params_(params),
        stores_(stores),
        main_(main),
        archive_(archive),
        users_(users),
        log_(program),
        settings_log_(program, true),
        settings_(vantorel::SettingsSource{&settings_log_, "/nonexistent-vantorel-bench/", "absent", false}) {}

  int64_t Now() const override { return static_cast<int64_t>(std::time(nullptr)); }
  int64_t NowMilliseconds() const override { return Now() * 1000; }
  const vantorel::ServerSettings& Settings() const override { return settings_; }
  NSquemot::GeneralLog& InstanceLog() override { return log_; }
  std::shared_ptr<const NSquemot::LanguageTables> GetMessageTables() const override { return nullptr; }
  vantorel::UserManager* Users() override { return users_; }
  vantorel::Database* MainDatabase() override { return nullptr; }
  std::unique_lock<std::recursive_timed_mutex> LockMainDatabase() override {
    return std::unique_lock<std::recursive_timed_mutex>(mutex_);
  }
  [[nodiscard]] bool OpenMainDatabase(std::unique_ptr<vantorel::ServerDatabase>& slot) override {
    return Open(slot, main_);
  }
  void WakeMainLoop() override {}
  [[nodiscard]] bool StartJobThread(NSquemot::ThreadRoutineEx /*routine*/, void* /*argument*/) override {
    return false;
  }
  vantorel::FileStoreJobHost* FileStores() override { return this; }

  bool HasAppContext() override { return true; }
  std::shared_mutex* StartupLock() override { return &startup_; }
  vantorel::NumberedStoreManager* Stores() override { return &stores_; }
  [[nodiscard]] bool OpenArchiveDatabase(std::unique_ptr<vantorel::ServerDatabase>& slot) override {
    return Open(slot, archive_);
  }
  bool IsHalting() override { return false; }
  bool IsRunning() override { return true; }
  void ClearCaches() override {}

 private:
  bool Open(std::unique_ptr<vantorel::ServerDatabase>& slot, const char16_t* name) {
    if (slot != nullptr) return true;
    slot = std::make_unique<vantorel::ServerDatabase>(params_, name, nullptr);
    if (slot->IsConnected()) return true;
    slot.reset();
    return false;
  }

  vantorel::DbConnectParams& params_;
  vantorel::NumberedStoreManager& stores_;
  const char16_t* main_;
  const char16_t* archive_;
  vantorel::UserManager* users_;
  JobBenchLog log_;
  JobBenchLog settings_log_;
  vantorel::ServerSettings settings_;
  std::recursive_timed_mutex mutex_;
  std::shared_mutex startup_;
};

// The stored name of the benchmark's file `n` in the numbered layout.
inline std::string NumberedBenchStoredName(int n) {
  char name[40];
  (void)std::snprintf(name, sizeof name, "000000000/%09d/%09d", n / 1000, n % 1000);
  return name;
}

// The routine calls a job's run makes, counted through the database call
// hook while it runs: one relaxed increment per call, which goes out as one
// round trip to the server.
inline std::atomic<uint64_t> file_store_routine_calls{0};

inline void CountFileStoreRoutineCall(vantorel::DatabaseCallPoint point) {
  if (point == vantorel::DatabaseCallPoint::kRoutineCall) {
    file_store_routine_calls.fetch_add(1, std::memory_order_relaxed);
  }
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench_support
