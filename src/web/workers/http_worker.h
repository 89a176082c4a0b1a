#pragma once
// The connection workers every web site of the process shares. The workers
// take turns at the listening sockets of the listener registry: the one that
// holds the accept turn waits for a ready socket, accepts one connection,
// passes the turn on and serves that connection alone (TLS handshake, the
// request head, the URL handlers, the site's request loop) until it closes;
// then it waits for the turn again, or ends when more wait than the target
// the housekeeping loop sets. Workers start others so that enough wait for
// the turn; a new thread is started at accept time only when none waits.
//
// The registry's read lock is never held across a network wait: the worker
// keeps its own reference to the listener record it accepted on and takes
// the lock only to pick the site and count the connection.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vantorel {

class ListenerRegistry;

// The stack of every worker thread.
inline constexpr std::size_t kWorkerStackSize = 0x200000;

// The most workers that serve connections at once: 4096, less when the
// process's thread limit leaves less room; a connection accepted beyond it,
// or beyond the connections its peer address may hold, gets a bare 503 with
// Retry-After. Tests set the figure through this variable.
inline constexpr const char* kWorkerCapVariable = "VANTOREL_WORKER_CAP";
inline constexpr int32_t kDefaultWorkerCap = 4096;
int32_t ServingWorkerCap();

// The time a new connection has to send its whole first request head, however
// it is split: the two reads of 10 s the worker allowed before; beyond it
// the connection gets a bare 408. Tests shorten it through this variable
// (milliseconds).
inline constexpr const char* kHeadDeadlineVariable = "VANTOREL_HEAD_DEADLINE_MS";
inline constexpr int32_t kDefaultHeadDeadlineMs = 20000;
std::chrono::milliseconds HeadDeadline();

// Counts a worker thread in and starts it on a 2 MB stack; when the thread
// cannot be started the count is taken back. False then.
bool StartHttpWorker(ListenerRegistry& registry);

// The thread body; `argument` is the ListenerRegistry.
void HttpWorkerThread(void* argument);

// Installs the process's start of the first worker, the stop of the pool
// and its worker count for process start-up and shutdown, and the maker of
// the ACME http-01 answers the workers serve.
void InstallProcessHttpWorkers();

}  // namespace vantorel
