#include "actions/run_action/run_action_workers.h"

#include <cerrno>

#include "foundation/thread/thread_registry.h"

namespace vantorel {

RunActionWorkers::~RunActionWorkers() {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const std::unique_ptr<Running>& running : running_) running->thread.Join();
  running_.clear();
}

bool RunActionWorkers::Start(std::unique_ptr<RunActionWorker> worker, NSquemot::GeneralLog* log) {
  auto running = std::make_unique<Running>();
  running->worker = std::move(worker);
  // Under the lock until the handle is stored: a worker that ends at once
  // is reaped only once its handle is there to join.
  const std::lock_guard<std::mutex> lock(mutex_);
  running->thread = NSquemot::StartThreadEx(kRunActionStackSize, &RunActionWorkers::Run, running.get());
  if (!running->thread) {
    // The start leaves the reason in errno.
    if (log != nullptr) (void)log->LogInt32(kMsgRunActionThreadFailed, errno);
    return false;
  }
  running_.push_back(std::move(running));
  return true;
}

bool RunActionWorkers::Reap() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(running_, [](const std::unique_ptr<Running>& running) {
    if (!running->done.load(std::memory_order_acquire)) return false;
    running->thread.Join();
    return true;
  });
  return running_.empty();
}

std::size_t RunActionWorkers::count() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return running_.size();
}

uint32_t RunActionWorkers::Run(void* argument) {
  auto* running = static_cast<Running*>(argument);
  RunActionWorker& worker = *running->worker;
  // Only a thread that did not start through the start routines has no
  // record to carry the log; the log is still passed explicitly below.
  (void)NSquemot::SetThreadLog(worker.log);
  uint16_t role = worker.role;
  if (role == 0 && worker.context.user_entry != nullptr) role = worker.context.user_entry->DefaultRole();
  worker.context.current_role = role;
  std::string reply;
  const ServiceCallResult result = worker.services != nullptr
                                       ? worker.services->ExecuteInProcessCall(
                                             worker.action, worker.envelope, worker.context, role, worker.depth, reply)
                                       : ServiceCallResult::kFailed;
  if (result != ServiceCallResult::kDone && worker.log != nullptr) {
    (void)worker.log->LogText(kMsgRunActionCallFailed, reply.c_str());
  }
  // The holds on the user entry go before the list may drop the record.
  worker.context.Reset();
  running->worker.reset();
  running->done.store(true, std::memory_order_release);
  return 0;
}

}  // namespace vantorel
