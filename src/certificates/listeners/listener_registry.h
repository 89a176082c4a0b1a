#pragma once
// The one process-wide object through which every web site listens: the
// listening sockets by port and address, shared between sites; which host
// each socket serves for which site; the certificate configurations and which
// one serves which host name; the answers to the server-name and protocol
// questions of TLS handshakes, with the challenge certificates of running
// ACME orders; and the path-keyed URL handlers reached before any site.
//
// Lock rule: every map is guarded by the cache lock words; changes take the
// write lock (writer-preferring), handshakes and workers the read lock. No
// context is freed between a lookup and its use: lookups for handshakes hand
// out counted references.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "certificates/listeners/address_connections.h"
#include "certificates/listeners/certificate_config.h"
#include "certificates/listeners/host_context_map.h"
#include "certificates/listeners/listener_record.h"
#include "certificates/listeners/listener_site.h"
#include "certificates/listeners/url_handler.h"
#include "foundation/cache/unsized_abstract_cache.h"
#include "foundation/crypto/string_key_hash.h"
#include "foundation/net/stop_signal.h"
#include "foundation/tls/tls_context_provider.h"
#include "platform/event.h"
#include "server_core/housekeeping/listener_worker_figures.h"

namespace vantorel {

inline constexpr uint32_t kMsgListenerKindConflict = 1011101;
inline constexpr uint32_t kMsgHostClaimedTwice = 1011102;
inline constexpr uint32_t kMsgHostServedElsewhere = 1011103;
inline constexpr uint32_t kMsgNameNotCovered = 1011008;
inline constexpr uint32_t kMsgWebServerNotStarted = 1011111;

// State flag bit 0: a worker holds the accept turn and waits for a ready
// listening socket.
inline constexpr uint8_t kAcceptTurnHeld = 0x01;
// State flag bit 1: the default listeners (opened without a site) are open.
inline constexpr uint8_t kDefaultListenersOpen = 0x02;

// The listening sockets one accept turn watches at most.
inline constexpr std::size_t kMaxWatchedListeners = 64;
// A request path the URL handlers are looked up by is at most this long.
inline constexpr std::size_t kMaxHandlerPath = 511;

inline constexpr std::string_view kAcmeTlsProtocol = "acme-tls/1";

class ListenerRegistry final : public NSquemot::StopSignal,
                               public NSquemot::UnsizedAbstractCache,
                               public NSquemot::TlsContextProvider,
                               public ListenerWorkerFigures {
 public:
  using RecordRef = std::shared_ptr<ListenerRecord>;
  using HandlerRef = std::shared_ptr<UrlHandler>;
  using ConfigurationMap = std::unordered_map<SSL_CTX*, std::unique_ptr<CertificateConfig>>;

  ListenerRegistry();
  ListenerRegistry(const ListenerRegistry&) = delete;
  ListenerRegistry& operator=(const ListenerRegistry&) = delete;
  // Signals the stop event, then closes every listener and frees every
  // configuration under the write lock.
  ~ListenerRegistry() override;

  // Stop signal of every listening socket and every socket they accept.
  bool IsSet() const override { return stop_event_->IsSet(); }
  // Signals the stop event and shuts the listening sockets down, which ends
  // an accept that blocks on one.
  void SignalStop();

  // Under the write lock. Opens and registers the listeners of `site`, or with
  // no site the default listeners (the flags choose the default kinds).
  // False on any failure, after closing what the call opened.
  [[nodiscard]] bool OpenListeners(ListenerSite* site, bool plain, bool tls);
  // Under the write lock. The reverse, for a site or the default listeners;
  // nothing for a site that is not open.
  void CloseListeners(ListenerSite* site);
  // The two above around the write lock (writer-preferring).
  [[nodiscard]] bool OpenSiteListeners(ListenerSite* site, bool plain, bool tls);
  void CloseSiteListeners(ListenerSite* site);

  // Under a lock. The context member of the configuration that serves `name`
  // (null: a handshake without a name), or null.
  const NSquemot::SslContextRef* FindHostContext(const char* name) const;

  // TlsContextProvider: each takes the read lock itself.
  NSquemot::SslContextRef ContextFor(const char* server_name) override;
  // A challenge certificate for a client that offers acme-tls/1 with a
  // registered server name; counts the hit (one per handshake).
  NSquemot::SslContextRef ContextForClientHello(const char* server_name, std::string_view alpn_protocols) override;
  // "http/1." with any eighth byte; acme-tls/1 only for a handshake served by
  // the challenge certificate of its server name; nothing else.
  bool AcceptAlpnProtocol(const unsigned char* protocol, unsigned length, SSL* session) override;
  bool UsesAlpn() override { return true; }

  // Challenge certificates of tls-alpn-01 orders, by server name (case
  // ignored). Adding keeps an existing entry and answers false.
  [[nodiscard]] bool AddChallengeCertificate(std::string_view server_name, NSquemot::SslContextRef context);
  bool RemoveChallengeCertificate(std::string_view server_name);
  // The handshakes served by the challenge certificate (0 when none).
  uint32_t ChallengeHits(std::string_view server_name);

  // URL handlers by path (case ignored). Adding keeps an existing entry and
  // answers false. A handler registered with an empty path is the one asked
  // for a request path with a query that no handler is registered for.
  [[nodiscard]] bool AddUrlHandler(std::string_view path, const HandlerRef& handler);
  bool RemoveUrlHandler(std::string_view path);
  // Under a lock. The handler for the request path of `head` (from its first
  // "/" to the blank after it), when its Match accepts the head and `host`:
  // by the whole path, else by the path without its query, else the handler
  // without a path. None when no handler is registered, the head has no
  // path or the path has no end or is longer than kMaxHandlerPath. The
  // caller keeps the reference while the handler answers.
  HandlerRef FindHandler(const char* head, std::size_t head_length, const char* host) const;

  // Takes over a configuration, keyed by its context (which it must have).
  [[nodiscard]] bool AddConfiguration(std::unique_ptr<CertificateConfig> configuration);
  // Swaps the context of the configuration serving `current` for
  // `replacement`: hosts get the new certificate at once, handshakes under
  // way keep the old one until they end.
  [[nodiscard]] bool ReplaceContext(SSL_CTX* current, NSquemot::SslContextRef replacement);
  // Under a lock: the configuration keyed by `context`, or null.
  CertificateConfig* ConfigurationFor(SSL_CTX* context) const;
  // Under a lock: every configuration, keyed by its context.
  ConfigurationMap& Configurations() { return configurations_; }
  // Under the write lock: deletes the configuration at `entry`. A host that
  // still counts it (one of a site whose own registration of the same chain
  // file failed) loses its entry and is served as a host without one.
  void EraseConfiguration(ConfigurationMap::iterator entry);
  const ConfigurationMap& Configurations() const { return configurations_; }

  // Under a lock: the listener on `port` and `address` (network byte order).
  RecordRef FindListener(uint16_t port, uint32_t address) const;
  // Whether the default HTTP (HTTPS) port has a listener on 0.0.0.0. Not under
  // the write lock (they take the read lock).
  bool IsHttpAddressBound();
  bool IsHttpsAddressBound();

  // Under a lock: the listener records with an open socket, each socket
  // once, at most kMaxWatchedListeners of them; answers how many it stored.
  std::size_t CollectListeners(std::array<RecordRef, kMaxWatchedListeners>& records) const;

  // The worker pool's share.
  uint8_t StateFlags() const { return state_flags_.load(std::memory_order_acquire); }
  void SetAcceptTurnHeld(bool held) {
    if (held) {
      state_flags_.fetch_or(kAcceptTurnHeld);
    } else {
      state_flags_.fetch_and(static_cast<uint8_t>(~kAcceptTurnHeld));
    }
  }
  // Set once the process stops: no new workers, no new turns.
  NSquemot::Event& StopEvent() { return *stop_event_; }
  NSquemot::Event& AcceptTurnEvent() { return *accept_turn_event_; }
  // Workers waiting for the accept turn; worker threads started (or about to
  // start) and not yet ended; workers serving an accepted connection.
  std::atomic<int32_t>& WaitingWorkerCount() { return waiting_workers_; }
  std::atomic<int32_t>& WorkerThreadCount() { return worker_threads_; }
  std::atomic<int32_t>& ServingWorkerCount() { return serving_workers_; }
  void NoteAccept() { accepts_.fetch_add(1, std::memory_order_relaxed); }
  uint16_t WorkerLimit() const { return worker_limit_.load(std::memory_order_relaxed); }
  std::atomic<uint16_t>& CertificateFlag() { return certificate_flag_; }
  std::atomic<int64_t>& EarliestRenewalTime() { return earliest_renewal_; }
  std::atomic<uint32_t>& ConnectionCounter() { return connections_; }
  // Connections served per peer address (the per-address limit).
  AddressConnections& ConnectionsByAddress() { return connections_by_address_; }

  // ListenerWorkerFigures: the housekeeping loop's view.
  uint32_t TakeAccepts() override { return accepts_.exchange(0); }
  [[nodiscard]] bool TryHoldForReading() override { return TryLockRead(); }
  void ReleaseReadHold() override { UnlockRead(); }
  uint32_t WaitingWorkers() const override;
  int64_t LastTargetSecond() const override { return last_worker_limit_reset_.load(std::memory_order_relaxed); }
  void SetLastTargetSecond(int64_t second) override { last_worker_limit_reset_.store(second); }
  void SetIdleWorkerTarget(uint16_t target) override { worker_limit_.store(target); }

 private:
  struct ChallengeEntry {
    NSquemot::SslContextRef context;
    std::atomic<uint32_t> hits{0};
  };
  using NoCaseMapHash = NSquemot::Crc64NoCaseKeyHash;
  using NoCaseMapEqual = NSquemot::NoCaseKeyEqual;
  using AddressMap = std::unordered_map<uint32_t, RecordRef>;

  bool HasWildcardListener(const PortBindings& bindings) const;
  [[nodiscard]] bool OpenKind(ListenerSite* site, bool tls, const PortBindings& bindings, NSquemot::GeneralLog* log);
  [[nodiscard]] bool ClaimHosts(ListenerSite* site, bool tls, bool first_address, ListenerRecord& record,
                                NSquemot::GeneralLog* log);
  [[nodiscard]] bool RegisterDefaultCertificate(ListenerRecord& record);
  CertificateConfig* ConfigurationWithChain(const char* chain_file) const;
  void ReleaseClaim(const std::string& host, const ListenerRecord::HostClaim& claim);
  void DropDefaultConfiguration();
  void EraseUnused(uint16_t port, uint32_t address);

  std::atomic<uint16_t> certificate_flag_{0};
  std::atomic<uint8_t> state_flags_{0};
  std::atomic<uint32_t> accepts_{0};
  std::atomic<uint16_t> worker_limit_{0};
  NSquemot::EventPtr stop_event_;
  NSquemot::EventPtr accept_turn_event_;
  HostContextMap host_contexts_;
  std::unordered_map<std::string, std::unique_ptr<ChallengeEntry>, NoCaseMapHash, NoCaseMapEqual> challenges_;
  std::unordered_map<uint16_t, AddressMap> ports_;
  std::unordered_set<ListenerSite*> open_sites_;  // null: the default listeners
  ConfigurationMap configurations_;
  std::unordered_map<std::string, HandlerRef, NoCaseMapHash, NoCaseMapEqual> handlers_;
  std::atomic<int64_t> last_worker_limit_reset_;
  std::atomic<int64_t> earliest_renewal_;
  std::atomic<uint32_t> connections_{0};
  std::atomic<int32_t> waiting_workers_{0};
  std::atomic<int32_t> worker_threads_{0};
  std::atomic<int32_t> serving_workers_{0};
  AddressConnections connections_by_address_;
};

// The registry of the process: built before the entry routine runs, torn
// down at exit.
ListenerRegistry& ProcessListenerRegistry();

}  // namespace vantorel
