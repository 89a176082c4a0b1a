#pragma once
// The stop path of the process: run for SIGINT, SIGTERM and SIGQUIT by the
// signal thread, and with 0 as the first step of the shutdown.
namespace vantorel {

// Only one call runs at a time; a caller that finds another one running waits
// for it to end and returns without doing anything itself.
void OnSignal(int signal_number);

}  // namespace vantorel
