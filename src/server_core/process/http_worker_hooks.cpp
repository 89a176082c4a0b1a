/*
 * Keeps one process-wide set of hooks, with null pointers until the program installs its own.
 * ShutdownProcess reaches the stop hook twice, through OnSignal and through
 * StopHttpWorkersAndWait, so it must bear a repeated call.
 */
#include "server_core/process/http_worker_hooks.h"

#include <chrono>
#include <thread>

namespace vantorel {
namespace {

constexpr auto kWorkerWaitStep = std::chrono::milliseconds(200);

HttpWorkerHooks& Hooks() {
  static HttpWorkerHooks hooks;
  return hooks;
}

}  // namespace

void InstallHttpWorkerHooks(const HttpWorkerHooks& hooks) { Hooks() = hooks; }

const HttpWorkerHooks& InstalledHttpWorkerHooks() { return Hooks(); }

void StopHttpWorkersAndWait() {
  const HttpWorkerHooks& hooks = Hooks();
  if (hooks.stop != nullptr) hooks.stop();
  if (hooks.count == nullptr) return;
  while (hooks.count() > 0) std::this_thread::sleep_for(kWorkerWaitStep);
}

}  // namespace vantorel
