#pragma once
// The run-action workers of an application context: each runs one node's
// action as an in-process service call on a thread of its own, and the list
// keeps their handles until Reap joins the finished ones. A context going
// away reaps until the list is empty, so no worker outlives what it uses.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "actions/service_call.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "foundation/thread/thread_start.h"

namespace vantorel {

// The run-action service call failed (argument: its reply).
inline constexpr uint32_t kMsgRunActionCallFailed = 1000145;
// Reading the run-action nodes failed (argument: the node key, or none).
inline constexpr uint32_t kMsgRunActionNodesUnread = 1000146;
// A node has more than one run-action (argument: the node key).
inline constexpr uint32_t kMsgRunActionNodeAmbiguous = 1000148;
// The user of a node could not be bound (argument: the node key).
inline constexpr uint32_t kMsgRunActionUserUnbound = 1000149;
// A worker thread could not start (argument: the error number).
inline constexpr uint32_t kMsgRunActionThreadFailed = 1000150;

inline constexpr std::size_t kRunActionStackSize = std::size_t{2} * 1024 * 1024;

// What one worker runs: the action (the service's name) with the envelope
// as the request body, under a context bound to the node's user, in the
// node's role (0: the bound user's default role), one nesting level below
// the request whose saves started it. The worker frees it.
struct RunActionWorker {
  RunActionWorker() : context(nullptr) {}
  ServiceCallExecutor* services = nullptr;  // null: the call fails
  NSquemot::GeneralLog* log = nullptr;
  std::u16string action;
  std::string envelope;
  NSquemot::RequestContext context;
  uint16_t role = 0;
  // The nesting depth of the request that started the worker.
  uint8_t depth = 0;
};

class RunActionWorkers {
 public:
  RunActionWorkers() = default;
  RunActionWorkers(const RunActionWorkers&) = delete;
  RunActionWorkers& operator=(const RunActionWorkers&) = delete;
  // Waits for every worker still running.
  ~RunActionWorkers();

  // Starts `worker` on a thread with a 2 MB stack and lists it. False when
  // the thread could not start: logged (1000150) to `log`, the record freed.
  [[nodiscard]] bool Start(std::unique_ptr<RunActionWorker> worker, NSquemot::GeneralLog* log);
  // Joins and drops the workers that have finished; true when none is left.
  bool Reap();
  std::size_t count() const;

 private:
  struct Running {
    std::unique_ptr<RunActionWorker> worker;
    NSquemot::ThreadHandle thread;
    // Set by the worker once it has freed its record.
    std::atomic<bool> done{false};
  };
  static uint32_t Run(void* argument);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Running>> running_;  // guarded by mutex_
};

}  // namespace vantorel
