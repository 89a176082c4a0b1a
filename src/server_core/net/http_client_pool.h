#pragma once
// The process-wide pool of the outgoing HTTP client: idle connections parked
// by host key (scheme and host, never port or path), the host-name cache of
// the resolver, the verifying default TLS client context and the client
// contexts made from client-certificate files. One reader/writer lock guards
// all four; readers never wait for an upgrade (Acquire and the context
// choice back off and start over, the aging pass gives up).
#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/sync/lock_words.h"
#include "foundation/tls/openssl_handles.h"

namespace NSquemot {
class OpenSSLSocket;
}

namespace vantorel {

class HttpClientConnection;

// Clock and back-off of a pool; tests put their own in.
struct HttpPoolTiming {
  // Seconds since 1970.
  std::function<int64_t()> now;
  // Sleeps the given milliseconds before a failed upgrade starts over.
  std::function<void(uint32_t)> back_off;
};
HttpPoolTiming SystemHttpPoolTiming();

// Flags of a connection's client-context choice (HttpClientConnection).
inline constexpr uint8_t kConnectionUsedTls = 0x01;
inline constexpr uint8_t kConnectionCertificateUnreadable = 0x02;
inline constexpr uint8_t kConnectionNoContext = 0x04;

// Idle times after which the aging pass drops what it finds (seconds).
inline constexpr int64_t kIdleConnectionLimit = 600;
inline constexpr int64_t kHostNameLifetime = 1800;
inline constexpr int64_t kClientContextLifetime = 3600;
// The aging pass's answer when nothing is left to age.
inline constexpr uint32_t kNothingToAge = 4294967295u;
// The housekeeping wait the aging pass sets at the shortest.
inline constexpr uint32_t kShortestAgingWait = 1000;

class HttpClientPool {
 public:
  HttpClientPool() : HttpClientPool(SystemHttpPoolTiming()) {}
  explicit HttpClientPool(HttpPoolTiming timing);
  ~HttpClientPool();
  HttpClientPool(const HttpClientPool&) = delete;
  HttpClientPool& operator=(const HttpClientPool&) = delete;

  // --- Host-name cache. ----------------------------------------------------
  // The cached address of `name` (letter case ignored), 0 when none; takes
  // the read lock.
  uint32_t FindHostAddress(std::string_view name);
  // Stores `address` under `name` with the time now unless the name is
  // present by now; takes the write lock. Answers the address the map holds
  // afterwards.
  uint32_t AddHostAddress(std::string_view name, uint32_t address);
  // Forgets `name` (a server answered 400: its address may have changed).
  void RemoveHostAddress(std::string_view name);
  // Number of cached names (read lock).
  std::size_t HostNameCount();

  // --- Connections. --------------------------------------------------------
  // A parked connection for `host_key` and `port`, taken out of the pool, or
  // null. With `source_address` (IPv4, network order; 0 none) an open
  // connection must be bound to it; with a certificate file it must use the
  // pair's current context (a changed file gets a new one here).
  std::unique_ptr<HttpClientConnection> Acquire(std::string_view host_key, uint16_t port, uint32_t source_address,
                                                const char* certificate_file, const char* key_file);
  // Parks `connection` under `host_key`.
  void Release(std::string_view host_key, std::unique_ptr<HttpClientConnection> connection);
  // Deletes every parked connection and empties every table.
  void Clear();

  // Chooses the TLS client context of a new connection and hands it to
  // `socket`; answers the connection flags (kConnectionCertificateUnreadable,
  // kConnectionNoContext) or 0.
  uint8_t ChooseClientContext(NSquemot::OpenSSLSocket& socket, const char* certificate_file, const char* key_file);

  // One aging pass (see ReapIdleHttpConnections).
  uint32_t Reap(int64_t now, std::atomic<uint32_t>& housekeeping_wait);

  int64_t Now() const { return timing_.now(); }

  // Figures for tests and benchmarks (read lock).
  std::size_t ParkedCount();
  std::size_t ClientContextCount();
  // The context the pool holds for a pair, or null.
  SSL_CTX* ClientContextOf(const char* certificate_file, const char* key_file);
  // The lock, for tests that hold it against the aging pass.
  NSquemot::LockWords& LockWordsForTest() { return lock_words_; }

 private:
  struct NoCaseHash {
    std::size_t operator()(const std::string& name) const;
  };
  struct NoCaseEqual {
    bool operator()(const std::string& left, const std::string& right) const;
  };
  class PoolLockWords final : public NSquemot::LockWords {};
  struct HostName {
    uint32_t address = 0;
    int64_t stored = 0;
  };
  struct ClientContext {
    NSquemot::SslContextRef context;
    int64_t file_time = 0;
    // Stored by readers too (a use under the read hold).
    std::atomic<int64_t> last_use{0};
  };
  using Connections = std::vector<std::unique_ptr<HttpClientConnection>>;
  using ContextKey = std::pair<std::string, std::string>;

  // Reads the default context, making it under the write hold when absent.
  SSL_CTX* DefaultContext();
  void BackOff();

  HttpPoolTiming timing_;
  PoolLockWords lock_words_;
  NSquemot::SslContextRef default_context_;                                           // guarded by lock_words_
  std::unordered_map<std::string, Connections, NoCaseHash, NoCaseEqual> hosts_;       // guarded by lock_words_
  std::unordered_map<std::string, HostName, NoCaseHash, NoCaseEqual> host_names_{8};  // guarded by lock_words_
  std::map<ContextKey, ClientContext> client_contexts_;                               // guarded by lock_words_
};

// A new context for a client certificate chain and key, verifying its peer;
// null when a file is missing or does not load.
NSquemot::SslContextRef MakeClientCertificateContext(const char* certificate_file, const char* key_file);

// One aging pass over `pool` at `now`: closes parked connections whose
// keep-alive ran out (with two seconds of slack) or that the server closed
// or wrote to, deletes those quiet for more than 600 s, drops names stored
// 1800 s ago and client contexts unused for 3600 s. Answers the
// milliseconds until the next item falls due (kNothingToAge when none) and
// lowers `housekeeping_wait` to that, never below 1000 ms; when another
// thread holds or waits for the write hold the pass gives up, answers 0 and
// sets the wait to 1000 ms.
uint32_t ReapIdleHttpConnections(HttpClientPool& pool, int64_t now, std::atomic<uint32_t>& housekeeping_wait);

// The process's pool: built empty at first use, cleared at program end.
HttpClientPool& ProcessHttpClientPool();

}  // namespace vantorel
