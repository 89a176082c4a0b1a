#pragma once
// Fixtures of the connection worker tests: a stub site that answers every
// connection with a 200 naming itself after a short delay, a worker pool on
// a registry of the test's own, and raw loopback clients.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "../../certificates/listener_test_support.h"
#include "certificates/listeners/listener_registry.h"
#include "foundation/net/socket.h"
#include "web/workers/http_worker.h"
#include "web/workers/serving_site.h"

namespace vantorel::test_support {

class FlagSignal : public NSquemot::StopSignal {
 public:
  bool IsSet() const override { return set.load(); }
  std::atomic<bool> set{false};
};

// Answers "HTTP/1.1 200 OK" with the body "<name> <host>" after `delay`,
// then ends the connection. With `hold`, it first waits until `hold` is
// cleared or the site's stop signal is set.
class StubSite : public ServingSite {
 public:
  explicit StubSite(std::string site_name) : name(std::move(site_name)) {}

  uint16_t WorkerCount() const override { return workers; }
  NSquemot::GeneralLog* Log() const override { return &log; }
  const PortBindings& PlainBindings() const override { return plain; }
  const PortBindings& TlsBindings() const override { return tls; }
  const HostTable& Hosts() const override { return hosts; }
  NSquemot::StopSignal& ConnectionStopSignal() override { return stop; }
  uint32_t ConnectionsPerAddress() const override { return per_address; }

  void HandleConnection(NSquemot::Socket& socket, char* head, std::size_t /*head_capacity*/, std::size_t head_length,
                        char* /*response*/, std::size_t /*response_capacity*/, const char* host) override {
    served.fetch_add(1);
    // Fresh for every thread, even one whose id repeats an ended thread's.
    thread_local bool served_before_on_thread = false;
    if (!std::exchange(served_before_on_thread, true)) serving_threads.fetch_add(1);
    last_head_length.store(static_cast<int64_t>(head_length));
    if (socket.GetStopSignal() == &stop) stop_attached.fetch_add(1);
    while (hold.load() && !stop.IsSet()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(delay);
    const std::string body = name + " " + (host != nullptr ? host : "(none)");
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)head;
    (void)socket.Write(answer.data(), static_cast<int>(answer.size()));
  }

  void AddHost(const std::string& host) { hosts[host].accepted = true; }

  std::string name;
  uint16_t workers = 1;
  uint32_t per_address = 0;
  PortBindings plain;
  PortBindings tls;
  HostTable hosts;
  FlagSignal stop;
  std::chrono::milliseconds delay{10};
  std::atomic<bool> hold{false};
  std::atomic<int> served{0};
  std::atomic<int> serving_threads{0};  // threads that served a first connection here
  std::atomic<int> stop_attached{0};
  std::atomic<int64_t> last_head_length{-1};
  mutable NSquemot::test_support::RecordingLog log;
};

// A registry of the test's own with its worker pool. The destructor stops
// the pool and waits until every worker has ended.
class WorkerPool {
 public:
  WorkerPool() : registry(std::make_unique<ListenerRegistry>()) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() {
    registry->SignalStop();
    EXPECT_TRUE(WaitFor([&] { return registry->WorkerThreadCount().load() == 0; }, std::chrono::seconds(30)));
    registry.reset();
  }

  bool Start() { return StartHttpWorker(*registry); }

  // Opens the plain listener of `site` on 127.0.0.1:`port`.
  bool OpenPlain(StubSite& site, int port) {
    site.plain = Bindings(LoopbackIp(), port);
    return registry->OpenSiteListeners(&site, true, false);
  }

  template <typename Condition>
  static bool WaitFor(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::unique_ptr<ListenerRegistry> registry;
};

// A raw loopback client.
class RawClient {
 public:
  // `from` (host order, 0 for any) is the local address the client binds:
  // another loopback address stands for another client machine.
  explicit RawClient(int port, uint32_t from = 0) : handle_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (from != 0) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = htonl(from);
      if (bind(handle_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = connect(handle_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient() { close(handle_); }

  bool Connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    return send(handle_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Everything until the peer closes, at most `limit`; `closed` tells
  // whether it closed.
  std::string ReadToClose(std::chrono::milliseconds limit, bool* closed = nullptr) {
    std::string received;
    const bool peer_closed = Receive(received, limit, [](const std::string&) { return false; });
    if (closed != nullptr) *closed = peer_closed;
    return received;
  }
  // What arrives until it holds `text` (or the peer closes, or `limit`).
  std::string ReadUntil(const std::string& text, std::chrono::milliseconds limit) {
    std::string received;
    (void)Receive(received, limit, [&](const std::string& so_far) { return so_far.find(text) != std::string::npos; });
    return received;
  }
  int Handle() const { return handle_; }
  // What has arrived by now, without waiting; `closed` is set once the peer
  // has closed.
  std::string TakeArrived(bool* closed) {
    std::string received;
    char buffer[4096];
    while (true) {
      const ssize_t got = recv(handle_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got == 0) *closed = true;
      if (got <= 0) return received;
      received.append(buffer, static_cast<std::size_t>(got));
    }
  }

 private:
  // Appends what arrives to `received` until `enough` holds, the peer
  // closes or `limit` passes; whether the peer closed.
  template <typename Enough>
  bool Receive(std::string& received, std::chrono::milliseconds limit, Enough enough) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!enough(received)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd entry{handle_, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(left.count())) != 1) return false;
      char buffer[4096];
      const ssize_t got = recv(handle_, buffer, sizeof buffer, 0);
      if (got <= 0) return true;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    return false;
  }

  int handle_;
  bool connected_ = false;
};

// The status line's code, or 0.
inline int StatusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

// Whether `answer` is a head alone (nothing behind its empty line).
inline bool HeadAlone(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end != std::string::npos && end + 4 == answer.size();
}

}  // namespace vantorel::test_support
