#include "web/workers/http_worker.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>
#include <thread>

#include "certificates/acme/acme_client.h"
#include "certificates/listeners/listener_registry.h"
#include "foundation/net/socket.h"
#include "foundation/thread/thread_registry.h"
#include "foundation/thread/thread_start.h"
#include "foundation/tls/openssl_socket.h"
#include "server_core/process/http_worker_hooks.h"
#include "web/response/response_head.h"
#include "web/workers/acme_http_challenge_handler.h"
#include "web/workers/head_scan.h"
#include "web/workers/serving_site.h"
#include "web/workers/site_choice.h"

namespace vantorel {
namespace {

using RecordRef = ListenerRegistry::RecordRef;

// Reads wait in polls of 250 ms.
constexpr int kPollMs = 250;
constexpr int kAcceptSliceMs = 1000;
// How often a waiting worker checks whether it is one too many.
constexpr uint32_t kIdleCheckMs = 1000;
// What a refused connection is told to wait before it tries again.
constexpr int kRetryAfterSeconds = 5;
constexpr auto kNoListenerSleep = std::chrono::milliseconds(1000);
// Threads the cap leaves to everything else of the process.
constexpr long kThreadsKeptFree = 256;
// Head length markers of the dispatch: the second read timed out, or the
// connection failed.
constexpr int kHeadTimedOut = -2;

// The process's thread limit as this process may use it: the smaller of the
// user's process limit and the kernel's thread limit; 0 for no limit known.
long ThreadLimit() {
  long limit = 0;
  rlimit processes{};
  if (getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY) {
    limit = static_cast<long>(processes.rlim_cur);
  }
  std::ifstream threads_max("/proc/sys/kernel/threads-max");
  long kernel = 0;
  if (threads_max >> kernel && kernel > 0 && (limit == 0 || kernel < limit)) limit = kernel;
  return limit;
}

int32_t DefaultCap() {
  const long limit = ThreadLimit();
  if (limit == 0) return kDefaultWorkerCap;
  return static_cast<int32_t>(std::clamp(limit - kThreadsKeptFree, 1L, static_cast<long>(kDefaultWorkerCap)));
}

int32_t PositiveFromVariable(const char* variable, int32_t fallback) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return fallback;
  int32_t value = 0;
  const std::string_view digits(text);
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return parsed.ec == std::errc() && parsed.ptr == digits.data() + digits.size() && value > 0 ? value : fallback;
}

// A 503 also tells the client when to try again.
void SendBareAnswer(NSquemot::Socket& socket, int status, char* response) {
  std::size_t length = WriteResponseHead(response, kResponseCapacity, status, nullptr, false, false, nullptr, true);
  if (length == 0) return;
  if (status == 503) {
    char line[32];
    const int line_length = std::snprintf(line, sizeof line, "Retry-After: %d\r\n", kRetryAfterSeconds);
    const std::string_view head(response, length);
    const std::size_t behind_status = head.find("\r\n") + 2;
    if (line_length > 0 && length + static_cast<std::size_t>(line_length) <= kResponseCapacity) {
      std::memmove(response + behind_status + line_length, response + behind_status, length - behind_status);
      std::memcpy(response + behind_status, line, static_cast<std::size_t>(line_length));
      length += static_cast<std::size_t>(line_length);
    }
  }
  (void)socket.Write(response, static_cast<int>(length));
}

// The per-address limit of the connections accepted on `record`: the most
// generous of its sites (0, no limit, wins). Under the registry's lock.
uint32_t AddressLimitOf(const ListenerRecord& record) {
  uint32_t limit = 0;
  bool first = true;
  for (const auto& [name, claim] : record.Hosts()) {
    const auto* site = dynamic_cast<const ServingSite*>(claim.site);
    if (site == nullptr) continue;
    const uint32_t own = site->ConnectionsPerAddress();
    if (own == 0) return 0;
    limit = first ? own : std::max(limit, own);
    first = false;
  }
  return limit;
}

bool TurnHeld(const ListenerRegistry& registry) { return (registry.StateFlags() & kAcceptTurnHeld) != 0; }

// A worker that has just counted itself among the `waiting` ones: whether it
// starts another so that enough wait.
bool StartsWorkerWhileWaiting(const ListenerRegistry& registry, int32_t waiting) {
  const int32_t limit = registry.WorkerLimit();
  return limit != 0 && TurnHeld(registry) ? waiting < limit : waiting <= limit;
}

// The same worker: whether it is one too many. Workers started while the
// turn was free for a moment would otherwise wait idle for good after a
// burst of connections, beyond what the sites asked for.
bool IsSurplusWorker(const ListenerRegistry& registry, int32_t waiting) {
  const int32_t limit = registry.WorkerLimit();
  return TurnHeld(registry) ? waiting > limit : waiting > limit + 1;
}

// Takes a waiting worker out of the count when there are more than the
// target, one at a time however many check at once; whether it did.
bool RetireIfSurplus(ListenerRegistry& registry) {
  std::atomic<int32_t>& count = registry.WaitingWorkerCount();
  int32_t waiting = count.load();
  while (IsSurplusWorker(registry, waiting)) {
    if (count.compare_exchange_weak(waiting, waiting - 1)) return true;
  }
  return false;
}

// Whether a TLS connection may be served by `site`: the certificate
// configuration that owns the handshake's context must list it. Under the
// registry's lock.
// A handshake without a server name was promised no host: the default
// certificate answered it, and the site the Host picks serves it.
bool TlsContextServes(const ListenerRegistry& registry, NSquemot::Socket& socket, ListenerSite* site) {
  if (!socket.IsSecure()) return true;
  auto* tls = dynamic_cast<NSquemot::OpenSSLSocket*>(&socket);
  if (tls == nullptr || tls->Session() == nullptr) return false;
  if (SSL_get_servername(tls->Session(), TLSEXT_NAMETYPE_host_name) == nullptr) return true;
  const CertificateConfig* configuration = registry.ConfigurationFor(SSL_get_SSL_CTX(tls->Session()));
  return configuration != nullptr && configuration->sites.count(site) != 0;
}

bool SelectedAcmeTls(NSquemot::Socket& socket) {
  if (!socket.IsSecure()) return false;
  auto* tls = dynamic_cast<NSquemot::OpenSSLSocket*>(&socket);
  if (tls == nullptr || tls->Session() == nullptr) return false;
  const unsigned char* protocol = nullptr;
  unsigned length = 0;
  SSL_get0_alpn_selected(tls->Session(), &protocol, &length);
  return protocol != nullptr && std::string_view(reinterpret_cast<const char*>(protocol), length) == kAcmeTlsProtocol;
}

// The buffers of one connection, on the worker's stack.
struct ConnectionBuffers {
  std::array<char, kHeadCapacity> head;
  std::array<char, kHostCapacity> host;
  std::array<char, kResponseCapacity> response;
};

class Connection {
 public:
  Connection(ListenerRegistry& registry, RecordRef record, std::unique_ptr<NSquemot::Socket> socket,
             ConnectionBuffers& buffers)
      : registry_(registry), record_(std::move(record)), socket_(std::move(socket)), buffers_(buffers) {}

  void Serve() {
    if (!record_->Socket()->AcceptHandShake(socket_.get())) return;
    // The handshake itself answered a TLS-ALPN challenge.
    if (SelectedAcmeTls(*socket_)) return;
    const int length = ReadHead();
    if (length == -1) return;
    Dispatch(length);
  }

 private:
  // The head length, kHeadTimedOut, or -1 after an answer or a failure
  // (nothing more to do). Reads until the head ends, fills the head buffer
  // (414) or the head's deadline passes, however the head was split. Sets
  // has_host_ when a host was read.
  int ReadHead() {
    std::size_t length = 0;
    const auto deadline = std::chrono::steady_clock::now() + HeadDeadline();
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return kHeadTimedOut;
      const auto polls = static_cast<std::uint16_t>(std::clamp<long long>((left + kPollMs - 1) / kPollMs, 1, 0xFFFF));
      const int got = socket_->Read(buffers_.head.data() + length, static_cast<int>(kHeadCapacity - length), polls, 0);
      if (got == -1 || got == 0) return -1;
      if (got == -2) continue;
      length += static_cast<std::size_t>(got);
      const std::string_view bytes(buffers_.head.data(), length);
      const std::size_t end = FindHeadEnd(bytes);
      if (end == 0) {
        if (length >= kHeadCapacity) {
          SendBareAnswer(*socket_, 414, buffers_.response.data());
          return -1;
        }
        continue;
      }
      switch (FindHost(bytes.substr(0, end), buffers_.host)) {
        case HostScan::kTooLong:
          SendBareAnswer(*socket_, 414, buffers_.response.data());
          return -1;
        case HostScan::kFound:
          has_host_ = true;
          return static_cast<int>(length);
        case HostScan::kAbsent:
          http10_ = IsHttp10Head(bytes.substr(0, end));
          return static_cast<int>(length);
      }
    }
  }

  void Dispatch(int length) {
    const char* host = has_host_ ? buffers_.host.data() : nullptr;
    ServingSite* site = nullptr;
    ListenerRegistry::HandlerRef handler;
    bool misdirected = false;
    registry_.LockRead();
    // An HTTP/1.0 request without Host goes to the listener's default site.
    if (host != nullptr || (length >= 0 && http10_)) {
      // A record closed meanwhile has no hosts left, so it gives no site.
      ListenerSite* chosen = ChooseSite(record_->Hosts(), host != nullptr ? host : "");
      if (chosen != nullptr && TlsContextServes(registry_, *socket_, chosen)) {
        site = dynamic_cast<ServingSite*>(chosen);
      } else if (chosen != nullptr) {
        misdirected = true;
      }
      if (site != nullptr) {
        site->active_connections.fetch_add(1);
        site->connection_total.fetch_add(1);
      }
    }
    if (length >= 1) handler = registry_.FindHandler(buffers_.head.data(), static_cast<std::size_t>(length), host);
    registry_.UnlockRead();

    if (handler) {
      const uint8_t result =
          handler->Handle(*socket_, buffers_.head.data(), kHeadCapacity, static_cast<std::size_t>(length),
                          buffers_.response.data(), kResponseCapacity, host);
      if ((result & kHandlerDeclined) != 0) {
        handler.reset();
      } else if ((result & kHandlerAnswered) != 0) {
        if (site != nullptr) site->active_connections.fetch_sub(1);
        return;
      }
    }
    if (site != nullptr) {
      (void)NSquemot::SetThreadLog(site->Log());
      socket_->SetStopSignal(&site->ConnectionStopSignal());
      site->HandleConnection(*socket_, buffers_.head.data(), kHeadCapacity, static_cast<std::size_t>(length),
                             buffers_.response.data(), kResponseCapacity, host);
      (void)NSquemot::SetThreadLog(nullptr);
      // The socket closes after the site may be gone: it asks the registry's
      // stop again.
      socket_->SetStopSignal(&registry_);
      site->active_connections.fetch_sub(1);
      return;
    }
    if (length == kHeadTimedOut) {
      SendBareAnswer(*socket_, 408, buffers_.response.data());
    } else if (!handler) {
      // A head without Host names no site (400); a site whose certificate
      // the handshake did not use must not answer on it (421).
      const int status = host == nullptr && !http10_ ? 400 : misdirected ? 421 : 503;
      SendBareAnswer(*socket_, status, buffers_.response.data());
    }
  }

  ListenerRegistry& registry_;
  RecordRef record_;
  std::unique_ptr<NSquemot::Socket> socket_;
  ConnectionBuffers& buffers_;
  bool has_host_ = false;
  bool http10_ = false;
};

// Holds the accept turn until a listening socket is ready, then accepts on
// it and passes the turn on. Null when the worker ends without a connection
// (stop, or a failed wait).
std::unique_ptr<NSquemot::Socket> TakeConnection(ListenerRegistry& registry, RecordRef& accepted_on) {
  NSquemot::Event& stop = registry.StopEvent();
  std::array<RecordRef, kMaxWatchedListeners> records;
  std::array<pollfd, kMaxWatchedListeners> polled{};
  std::size_t ready = kMaxWatchedListeners;
  while (ready == kMaxWatchedListeners) {
    if (stop.IsSet()) {
      registry.SetAcceptTurnHeld(false);
      return nullptr;
    }
    // The lock is taken only to copy the records: the wait runs without it,
    // so that writers never wait for a slice of it.
    registry.LockRead();
    const std::size_t count = registry.CollectListeners(records);
    registry.UnlockRead();
    if (count == 0) {
      std::this_thread::sleep_for(kNoListenerSleep);
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) polled[i] = pollfd{records[i]->Socket()->Handle(), POLLIN, 0};
    const int result = poll(polled.data(), count, kAcceptSliceMs);
    if (result < 0 && errno != EINTR) {
      registry.SetAcceptTurnHeld(false);
      registry.AcceptTurnEvent().Set();
      return nullptr;
    }
    // A listener closed since the copy wakes the poll as well: it is never
    // accepted on, and the next copy leaves it out.
    for (std::size_t i = 0; result > 0 && i < count && ready == kMaxWatchedListeners; ++i) {
      if (polled[i].revents != 0 && records[i]->IsListening()) ready = i;
    }
    // Records dropped since the copy close here once no one else holds them.
    if (ready == kMaxWatchedListeners) std::fill(records.begin(), records.begin() + count, nullptr);
  }
  registry.SetAcceptTurnHeld(false);
  registry.NoteAccept();
  accepted_on = records[ready];
  std::unique_ptr<NSquemot::Socket> socket = accepted_on->Socket()->Accept();
  registry.AcceptTurnEvent().Set();
  // Served workers come back for the turn, so only a turn that nobody waits
  // for needs a new thread at once; the workers that then join the wait start
  // more up to the target (RunWorker). Starting one whenever no more than the
  // target waited made a thread per connection again, as the worker coming
  // back found the waiting set full and retired.
  if (registry.WaitingWorkerCount().load() == 0) (void)StartHttpWorker(registry);
  return socket;
}

// One round of a worker: waits for the accept turn, accepts and serves one
// connection. False when the worker is to end instead: the process stops,
// the worker is one too many for the target, or the wait or the accept
// failed.
bool RunWorker(ListenerRegistry& registry) {
  // The back-off delays drawn on this thread come from a generator the
  // drawing code seeds per thread: nothing to seed here (the process-wide
  // rand() is not per thread).
  NSquemot::Event& stop = registry.StopEvent();
  if (stop.IsSet()) return false;

  const int32_t waiting = registry.WaitingWorkerCount().fetch_add(1) + 1;
  if (IsSurplusWorker(registry, waiting)) {
    registry.WaitingWorkerCount().fetch_sub(1);
    return false;
  }
  if (StartsWorkerWhileWaiting(registry, waiting)) (void)StartHttpWorker(registry);
  NSquemot::Event* const events[] = {&stop, &registry.AcceptTurnEvent()};
  int woken = NSquemot::kWaitTimedOut;
  while (woken == NSquemot::kWaitTimedOut) {
    woken = NSquemot::WaitAny(events, kIdleCheckMs);
    // A waiting worker above the target retires: the target may have
    // fallen, or a burst left more waiting than the sites ask for.
    if (woken == NSquemot::kWaitTimedOut && RetireIfSurplus(registry)) return false;
  }
  registry.SetAcceptTurnHeld(true);
  registry.WaitingWorkerCount().fetch_sub(1);
  if (woken != 1) {
    registry.SetAcceptTurnHeld(false);
    return false;
  }

  RecordRef record;
  std::unique_ptr<NSquemot::Socket> socket = TakeConnection(registry, record);
  if (!socket) return false;
  // A failed accept ends no worker: the turn has been passed on.
  if (!socket->IsOpen()) return true;

  // On the worker's own 2 MB stack: a connection allocates no buffers.
  ConnectionBuffers buffers;
  const int32_t serving = registry.ServingWorkerCount().fetch_add(1) + 1;
  registry.LockRead();
  const uint32_t address_limit = AddressLimitOf(*record);
  registry.UnlockRead();
  const uint32_t address = socket->PeerAddress().sin_addr.s_addr;
  // Past the cap, or past what one address may hold, the connection is
  // refused at once: slow clients from one address cannot take every worker.
  if (serving > ServingWorkerCap() || !registry.ConnectionsByAddress().TryAdd(address, address_limit)) {
    SendBareAnswer(*socket, 503, buffers.response.data());
  } else {
    Connection(registry, std::move(record), std::move(socket), buffers).Serve();
    registry.ConnectionsByAddress().Remove(address);
  }
  registry.ServingWorkerCount().fetch_sub(1);
  return true;
}

}  // namespace

int32_t ServingWorkerCap() {
  static const int32_t default_cap = DefaultCap();
  return PositiveFromVariable(kWorkerCapVariable, default_cap);
}

std::chrono::milliseconds HeadDeadline() {
  return std::chrono::milliseconds(PositiveFromVariable(kHeadDeadlineVariable, kDefaultHeadDeadlineMs));
}

bool StartHttpWorker(ListenerRegistry& registry) {
  registry.WorkerThreadCount().fetch_add(1);
  if (NSquemot::StartThread(HttpWorkerThread, kWorkerStackSize, &registry) == 0) return true;
  registry.WorkerThreadCount().fetch_sub(1);
  return false;
}

void HttpWorkerThread(void* argument) {
  auto& registry = *static_cast<ListenerRegistry*>(argument);
  // A worker that has served a connection waits for the turn again, counted
  // among the waiting workers like a new one, and ends when it finds itself
  // one too many for the target the housekeeping loop sets.
  while (RunWorker(registry)) {
  }
  // Another worker when too few wait, or when the turn is free and nobody
  // waits to take it. (Starting one whenever the turn is free for a moment
  // piles idle workers up beyond the limit under load.)
  const int32_t waiting = registry.WaitingWorkerCount().load();
  if (!registry.StopEvent().IsSet() && (waiting < registry.WorkerLimit() || (!TurnHeld(registry) && waiting == 0))) {
    (void)StartHttpWorker(registry);
  }
  // The thread's OpenSSL state goes before the worker counts as ended. Left
  // to the thread's exit, it would be freed after whoever waits for the
  // workers may have gone on, at the program's end even after OpenSSL's own
  // clean-up had freed the lock that freeing takes.
  OPENSSL_thread_stop();
  registry.WorkerThreadCount().fetch_sub(1);
}

void InstallProcessHttpWorkers() {
  HttpWorkerHooks hooks;
  hooks.start_first = [] { return StartHttpWorker(ProcessListenerRegistry()); };
  hooks.stop = [] { ProcessListenerRegistry().SignalStop(); };
  hooks.count = [] { return ProcessListenerRegistry().WorkerThreadCount().load(); };
  InstallHttpWorkerHooks(hooks);
  // The ACME client's http-01 answers are served by these workers.
  InstallAcmeHandlerMaker(&MakeAcmeHttpChallengeHandler);
}

}  // namespace vantorel
