#pragma once
// How process start-up and shutdown reach the pool of connection workers,
// which lives above this layer: the program installs the hooks before
// InitializeProcess; without them there is no pool to start, stop or wait
// for.
#include <cstdint>

namespace vantorel {

struct HttpWorkerHooks {
  // Starts the first worker; false when it could not be started.
  bool (*start_first)() = nullptr;
  // Tells every worker to end (no new workers, no new accept turns).
  void (*stop)() = nullptr;
  // Worker threads not yet ended.
  int32_t (*count)() = nullptr;
};

void InstallHttpWorkerHooks(const HttpWorkerHooks& hooks);
const HttpWorkerHooks& InstalledHttpWorkerHooks();

// Shutdown: tells the workers to end and waits in 200 ms steps until none is
// left.
void StopHttpWorkersAndWait();

}  // namespace vantorel
