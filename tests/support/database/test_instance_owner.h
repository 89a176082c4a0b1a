#pragma once
// The instance side of server connections in tests: the database-error
// counter, the deferred logon removals, and the instance's own connection
// (none until a test gives one).
#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "database/server_database_owner.h"

namespace vantorel::test_support {

class TestInstanceOwner : public ServerDatabaseOwner {
 public:
  explicit TestInstanceOwner(Database* instance_connection = nullptr) : instance_connection_(instance_connection) {}

  void AddDatabaseErrors(uint64_t count) override { errors.fetch_add(count); }

  void DeferLogonRemoval(int32_t server_process_id, int64_t logon_key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    deferred_[server_process_id] = logon_key;
  }

  bool TakeDeferredLogonRemoval(int32_t server_process_id, int64_t* logon_key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = deferred_.find(server_process_id);
    if (it == deferred_.end()) return false;
    *logon_key = it->second;
    deferred_.erase(it);
    return true;
  }

  bool RunOnInstanceConnection(const std::function<bool(Database&)>& work) override {
    std::lock_guard<std::mutex> lock(connection_mutex_);
    if (!instance_connection_) return false;
    return work(*instance_connection_);
  }

  void SetInstanceConnection(Database* connection) {
    std::lock_guard<std::mutex> lock(connection_mutex_);
    instance_connection_ = connection;
  }

  std::map<int32_t, int64_t> deferred() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deferred_;
  }

  std::atomic<uint64_t> errors{0};

 private:
  std::mutex mutex_;
  std::map<int32_t, int64_t> deferred_;  // guarded by mutex_
  std::mutex connection_mutex_;
  Database* instance_connection_;  // guarded by connection_mutex_; not owned
};

}  // namespace vantorel::test_support
