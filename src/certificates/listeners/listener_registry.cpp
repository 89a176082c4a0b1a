/*
 * Opens and closes the sockets that web sites share, and decides which certificate or URL handler
 * answers on them. Opening a site puts a claim per host on its listeners and counts the host
 * against the configuration with its chain file; closing walks the listeners and takes those
 * claims back. Handshakes look contexts up by server name, with ACME challenges in a table of
 * their own. Host entries and claims hold plain pointers to configurations that configurations_
 * owns, so these pointers must go first. Configurations have to be added before a site opens, or
 * its hosts stay uncounted.
 */
#include "certificates/listeners/listener_registry.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <ctime>
#include <limits>
#include <vector>

#include "certificates/listeners/default_certificate.h"
#include "foundation/log/general_log.h"
#include "foundation/tls/client_hello_fields.h"

namespace vantorel {
namespace {

constexpr std::size_t kInitialBuckets = 8;
constexpr std::size_t kInitialHandlerBuckets = 16;
constexpr std::string_view kHttp1Prefix = "http/1.";

}  // namespace

// The stop event is manual-reset, so once set it releases every waiter and stays set. The earliest
// renewal starts at the largest value, so that any real time compares as earlier.
ListenerRegistry::ListenerRegistry()
    : stop_event_(NSquemot::Event::Create(NSquemot::EventReset::kManual)),
      accept_turn_event_(NSquemot::Event::Create(NSquemot::EventReset::kAuto, true)),
      last_worker_limit_reset_(static_cast<int64_t>(std::time(nullptr))),
      earliest_renewal_(std::numeric_limits<int64_t>::max()) {
  challenges_.reserve(kInitialBuckets);
  ports_.reserve(kInitialBuckets);
  open_sites_.reserve(kInitialBuckets);
  configurations_.reserve(kInitialBuckets);
  handlers_.reserve(kInitialHandlerBuckets);
}

// SignalStop takes and releases the read lock itself, so it has to run before the write lock is
// taken. Listeners and host entries are cleared ahead of the configurations because they point
// into them.
ListenerRegistry::~ListenerRegistry() {
  SignalStop();
  LockWrite();
  ports_.clear();
  host_contexts_.Clear();
  open_sites_.clear();
  configurations_.clear();
  challenges_.clear();
  handlers_.clear();
  UnlockWrite();
}

// The event is set before the sockets are shut down, so a worker thrown out of its accept already
// finds IsSet true. Takes the read lock, so it must not be called under the write lock.
void ListenerRegistry::SignalStop() {
  stop_event_->Set();
  LockRead();
  for (const auto& [port, addresses] : ports_) {
    for (const auto& [address, record] : addresses) {
      if (record->HasSocket()) shutdown(record->Socket()->Handle(), SHUT_RD);
    }
  }
  UnlockRead();
}

bool ListenerRegistry::HasWildcardListener(const PortBindings& bindings) const {
  for (const auto& [port, addresses] : bindings) {
    const auto found = ports_.find(port);
    if (found == ports_.end() || found->second.count(htonl(INADDR_ANY)) == 0) return false;
  }
  return !bindings.empty();
}

bool ListenerRegistry::OpenListeners(ListenerSite* site, bool plain, bool tls) {
  const PortBindings& default_plain = DefaultHttpBindings();
  const PortBindings& default_tls = DefaultHttpsBindings();
  // Default listeners that would add nothing are a success, but are not recorded as open, so a
  // later close for them does nothing.
  if (site == nullptr && (!plain || HasWildcardListener(default_plain)) && (!tls || HasWildcardListener(default_tls))) {
    return true;
  }
  // While the default listeners are open, a call that gets this far is refused, for a site as
  // well.
  if ((StateFlags() & kDefaultListenersOpen) != 0) return false;
  // The site is recorded before anything opens, because CloseListeners ignores a site that is not
  // in this set and could not undo a partial opening. Opening a site twice succeeds without
  // claiming or counting again.
  if (!open_sites_.insert(site).second) return true;
  NSquemot::GeneralLog* log = nullptr;
  bool opened = true;
  if (site != nullptr) {
    // Added before the listeners open, so that the subtraction in CloseListeners balances on the
    // failure path too.
    worker_limit_.fetch_add(site->WorkerCount());
    log = site->Log();
    opened = OpenKind(site, false, site->PlainBindings(), log) && OpenKind(site, true, site->TlsBindings(), log);
  } else {
    state_flags_.fetch_or(kDefaultListenersOpen);
    if (plain && !HasWildcardListener(default_plain)) opened = OpenKind(nullptr, false, default_plain, nullptr);
    if (opened && tls && !HasWildcardListener(default_tls)) opened = OpenKind(nullptr, true, default_tls, nullptr);
  }
  if (opened) return true;
  CloseListeners(site);
  if (log != nullptr) log->LogText(kMsgWebServerNotStarted, nullptr);
  return false;
}

// Creates or joins the record of each bound address. It stops at the first failure and cleans up
// nothing itself; OpenListeners does that through CloseListeners.
bool ListenerRegistry::OpenKind(ListenerSite* site, bool tls, const PortBindings& bindings, NSquemot::GeneralLog* log) {
  bool first_address = true;
  for (const auto& [port, addresses] : bindings) {
    for (const uint32_t address : addresses) {
      // The lookup creates an empty slot for a new address, which is filled before anything else
      // reads it. Two sites bound to the same port and address meet in one record, as long as both
      // want the same kind.
      RecordRef& record = ports_[port][address];
      if (!record) {
        record = std::make_shared<ListenerRecord>(tls, address, port, log, this, this);
      } else if (record->IsTls() != tls) {
        if (log != nullptr) log->LogText(kMsgListenerKindConflict, AddressText(address, port).c_str());
        return false;
      }
      if (!record->HasSocket()) return false;
      if (site != nullptr) {
        if (!ClaimHosts(site, tls, first_address, *record, log)) return false;
      } else if (tls) {
        if (!RegisterDefaultCertificate(*record)) return false;
      } else {
        record->SetServesNameless(true);
      }
      first_address = false;
    }
  }
  return true;
}

// Within one listener a host name belongs to one site. Claims made before a failure stay in the
// record under this site, which is how CloseListeners finds them again.
bool ListenerRegistry::ClaimHosts(ListenerSite* site, bool tls, bool first_address, ListenerRecord& record,
                                  NSquemot::GeneralLog* log) {
  for (const auto& [name, entry] : site->Hosts()) {
    if (tls ? !entry.files : !entry.accepted) continue;
    const auto [claim, inserted] = record.Hosts().try_emplace(name, ListenerRecord::HostClaim{site, nullptr});
    if (!inserted) {
      if (log != nullptr) log->LogText(kMsgHostClaimedTwice, name.c_str());
      return false;
    }
    // Each host counts once in the host contexts, at the call's first TLS
    // address.
    if (!tls || !first_address) continue;
    CertificateConfig* configuration = ConfigurationWithChain(entry.files->first.get());
    // The claim stands without a configuration, and its null counted pointer tells ReleaseClaim
    // that there is nothing to take back.
    if (configuration == nullptr) continue;
    HostContextEntry* existing = host_contexts_.Find(name.c_str());
    if (existing == nullptr) {
      if (!configuration->Covers(name) && log != nullptr) log->LogText(kMsgNameNotCovered, name.c_str());
      host_contexts_.Set(name.c_str(), {configuration, 1});
    } else if (existing->configuration == configuration) {
      // If one site serves a host on port 443 and another serves it on 8443 with the same chain
      // file, the count is 2. Closing the first leaves 1, and the entry stays for the second.
      ++existing->count;
    } else {
      // A host name maps to a single configuration across all ports, so a different one fails the
      // opening even on another port.
      if (log != nullptr) log->LogText(kMsgHostServedElsewhere, configuration->chain_file.c_str());
      return false;
    }
    // Set only after the count was raised, so a claim that failed above never lowers a count it
    // did not raise.
    claim->second.counted = configuration;
  }
  return true;
}

// Stores the configuration under its context and makes it the entry for handshakes without a name.
// The nameless mark is set only on success; CloseListeners relies on it to find what must be
// dropped.
bool ListenerRegistry::RegisterDefaultCertificate(ListenerRecord& record) {
  std::unique_ptr<CertificateConfig> configuration = MakeDefaultCertificate(this, std::time(nullptr));
  if (!configuration) return false;
  CertificateConfig* raw = configuration.get();
  record.SetServesNameless(true);
  configurations_[raw->context.get()] = std::move(configuration);
  host_contexts_.Set(nullptr, {raw, 1});
  return true;
}

CertificateConfig* ListenerRegistry::ConfigurationWithChain(const char* chain_file) const {
  if (chain_file == nullptr) return nullptr;
  // Linux file names are case-sensitive: compared byte for byte.
  const std::string_view wanted(chain_file);
  for (const auto& [context, configuration] : configurations_) {
    if (configuration->chain_file == wanted) return configuration.get();
  }
  return nullptr;
}

void ListenerRegistry::CloseListeners(ListenerSite* site) {
  // Erasing first makes a second close harmless: the worker limit is not lowered twice.
  if (open_sites_.erase(site) == 0) return;
  if (site != nullptr) {
    worker_limit_.fetch_sub(site->WorkerCount());
  } else {
    state_flags_.fetch_and(static_cast<uint8_t>(~kDefaultListenersOpen));
  }
  // Every record is walked, not the site's present bindings and hosts: a site
  // that reloaded its settings still leaves nothing of its own behind.
  std::vector<std::pair<uint16_t, uint32_t>> unused;
  for (auto& [port, addresses] : ports_) {
    for (auto& [address, record] : addresses) {
      if (site != nullptr) {
        ListenerRecord::HostMap& hosts = record->Hosts();
        for (auto claim = hosts.begin(); claim != hosts.end();) {
          if (claim->second.site != site) {
            ++claim;
            continue;
          }
          // Must precede the erase, since both arguments refer into the map node that the erase
          // frees.
          ReleaseClaim(claim->first, claim->second);
          claim = hosts.erase(claim);
        }
      } else if (record->ServesNameless()) {
        record->SetServesNameless(false);
        if (record->IsTls()) DropDefaultConfiguration();
      }
      // Only noted here, because erasing from the maps would invalidate the iterators of the loops
      // around it.
      if (record->Unused()) unused.emplace_back(port, address);
    }
  }
  for (const auto& [port, address] : unused) EraseUnused(port, address);
}

// Lowers the count that ClaimHosts raised, and drops the host entry at zero. The configuration
// itself stays registered, ready for the next opening.
void ListenerRegistry::ReleaseClaim(const std::string& host, const ListenerRecord::HostClaim& claim) {
  if (claim.counted == nullptr) return;
  HostContextEntry* entry = host_contexts_.Find(host.c_str());
  if (entry == nullptr || entry->configuration != claim.counted) return;
  if (--entry->count == 0) host_contexts_.Erase(host.c_str());
}

void ListenerRegistry::DropDefaultConfiguration() {
  HostContextEntry* entry = host_contexts_.Find(nullptr);
  if (entry == nullptr) return;
  // Copied out first, since the entry is gone after the erase below.
  CertificateConfig* configuration = entry->configuration;
  host_contexts_.Erase(nullptr);
  if (configuration != nullptr) configurations_.erase(configuration->context.get());
}

void ListenerRegistry::EraseUnused(uint16_t port, uint32_t address) {
  const auto addresses = ports_.find(port);
  if (addresses == ports_.end()) return;
  const auto record = addresses->second.find(address);
  if (record == addresses->second.end()) return;
  // The port is free once this returns; the handle closes with the record
  // once no worker holds it any more.
  record->second->StopListening();
  addresses->second.erase(record);
  if (addresses->second.empty()) ports_.erase(addresses);
}

// The lock is held for the whole opening, so no reader sees a site with only some of its listeners
// or hosts, nor a failed opening before it is undone.
bool ListenerRegistry::OpenSiteListeners(ListenerSite* site, bool plain, bool tls) {
  LockWritePreferred();
  const bool opened = OpenListeners(site, plain, tls);
  UnlockWrite();
  return opened;
}

void ListenerRegistry::CloseSiteListeners(ListenerSite* site) {
  LockWritePreferred();
  CloseListeners(site);
  UnlockWrite();
}

// The result points at the configuration's own member, which ReplaceContext may change, so it is
// good only while the lock is held.
const NSquemot::SslContextRef* ListenerRegistry::FindHostContext(const char* name) const {
  CertificateConfig* configuration = host_contexts_.Resolve(name);
  return configuration != nullptr ? &configuration->context : nullptr;
}

NSquemot::SslContextRef ListenerRegistry::ContextFor(const char* server_name) {
  LockRead();
  const NSquemot::SslContextRef* context = FindHostContext(server_name);
  // The reference is taken before the lock is released; otherwise ReplaceContext could free the
  // context in between.
  NSquemot::SslContextRef shared = context != nullptr ? NSquemot::ShareContext(context->get()) : nullptr;
  UnlockRead();
  return shared;
}

NSquemot::SslContextRef ListenerRegistry::ContextForClientHello(const char* server_name,
                                                                std::string_view alpn_protocols) {
  // Both conditions are needed: a client that asks for the same name without offering acme-tls/1
  // gets null here.
  if (server_name == nullptr || !NSquemot::AlpnListOffers(alpn_protocols, kAcmeTlsProtocol)) return nullptr;
  LockRead();
  NSquemot::SslContextRef shared;
  const auto found = challenges_.find(std::string_view(server_name));
  if (found != challenges_.end()) {
    // Several handshakes may hold the read lock at once, hence the atomic counter.
    found->second->hits.fetch_add(1);
    shared = NSquemot::ShareContext(found->second->context.get());
  }
  UnlockRead();
  return shared;
}

bool ListenerRegistry::AcceptAlpnProtocol(const unsigned char* protocol, unsigned length, SSL* session) {
  const std::string_view offered(reinterpret_cast<const char*>(protocol), length);
  // "http/1.1" has the required 7 + 1 bytes. "h2" and the nine-byte "http/1.10" fall through and
  // are refused below.
  if (offered.size() == kHttp1Prefix.size() + 1 && offered.starts_with(kHttp1Prefix)) return true;
  if (offered != kAcmeTlsProtocol || session == nullptr) return false;
  // The client-hello step has switched a challenge handshake already; here
  // the protocol is only taken for a handshake that it switched.
  const char* server_name = SSL_get_servername(session, TLSEXT_NAMETYPE_host_name);
  if (server_name == nullptr) return false;
  LockRead();
  const auto found = challenges_.find(std::string_view(server_name));
  // Comparing context pointers shows whether the session really runs on the challenge certificate.
  // If the challenge was removed meanwhile, the protocol is refused.
  const bool accepted = found != challenges_.end() && SSL_get_SSL_CTX(session) == found->second->context.get();
  UnlockRead();
  return accepted;
}

bool ListenerRegistry::AddChallengeCertificate(std::string_view server_name, NSquemot::SslContextRef context) {
  if (!context) return false;
  auto entry = std::make_unique<ChallengeEntry>();
  entry->context = std::move(context);
  LockWritePreferred();
  // A name already present leaves its entry and hit count untouched; the new entry is freed on
  // return.
  const bool inserted = challenges_.try_emplace(std::string(server_name), std::move(entry)).second;
  UnlockWrite();
  return inserted;
}

// The hit count goes with the entry, so it has to be read before the removal. Handshakes that
// already took the context keep their own reference.
bool ListenerRegistry::RemoveChallengeCertificate(std::string_view server_name) {
  LockWritePreferred();
  const auto found = challenges_.find(server_name);
  const bool removed = found != challenges_.end();
  if (removed) challenges_.erase(found);
  UnlockWrite();
  return removed;
}

uint32_t ListenerRegistry::ChallengeHits(std::string_view server_name) {
  LockRead();
  const auto found = challenges_.find(server_name);
  const uint32_t hits = found != challenges_.end() ? found->second->hits.load() : 0;
  UnlockRead();
  return hits;
}

bool ListenerRegistry::AddUrlHandler(std::string_view path, const HandlerRef& handler) {
  // Refusing null here lets FindHandler call Match without a check.
  if (!handler) return false;
  LockWritePreferred();
  const bool inserted = handlers_.try_emplace(std::string(path), handler).second;
  UnlockWrite();
  return inserted;
}

bool ListenerRegistry::RemoveUrlHandler(std::string_view path) {
  LockWritePreferred();
  const auto found = handlers_.find(path);
  const bool removed = found != handlers_.end();
  if (removed) handlers_.erase(found);
  UnlockWrite();
  return removed;
}

// For "GET /status?x=1 HTTP/1.1" the path runs from offset 4 to 15. "/status?x=1" is tried first,
// then "/status", then the empty path. The first handler found decides: if its Match refuses, no
// further one is asked. A path without a query never reaches the empty-path handler.
ListenerRegistry::HandlerRef ListenerRegistry::FindHandler(const char* head, std::size_t head_length,
                                                           const char* host) const {
  if (handlers_.empty() || head == nullptr) return nullptr;
  const std::string_view text(head, head_length);
  const std::size_t start = text.find('/');
  if (start == std::string_view::npos) return nullptr;
  const std::size_t end = text.find(' ', start);
  // A path without an end, or one too long to be a registered path, reaches
  // no handler: the request goes on as if none were registered.
  if (end == std::string_view::npos || end - start > kMaxHandlerPath) return nullptr;
  const std::string_view path = text.substr(start, end - start);
  const auto decide = [&](const HandlerRef& handler) -> HandlerRef {
    return handler->Match(head, head_length, host) ? handler : nullptr;
  };
  if (const auto found = handlers_.find(path); found != handlers_.end()) return decide(found->second);
  const std::size_t query = path.find('?');
  if (query == std::string_view::npos) return nullptr;
  if (const auto found = handlers_.find(path.substr(0, query)); found != handlers_.end()) {
    return decide(found->second);
  }
  if (const auto found = handlers_.find(std::string_view()); found != handlers_.end()) return decide(found->second);
  return nullptr;
}

bool ListenerRegistry::AddConfiguration(std::unique_ptr<CertificateConfig> configuration) {
  if (!configuration || !configuration->context) return false;
  LockWritePreferred();
  SSL_CTX* key = configuration->context.get();
  // A context that is already a key is refused, and the configuration passed in is then destroyed
  // on return.
  const bool inserted = configurations_.try_emplace(key, std::move(configuration)).second;
  UnlockWrite();
  return inserted;
}

// Re-keys the map node in place of building a new configuration, so the object keeps its address
// and the pointers held by host entries and claims stay valid.
bool ListenerRegistry::ReplaceContext(SSL_CTX* current, NSquemot::SslContextRef replacement) {
  if (!replacement) return false;
  LockWritePreferred();
  auto node = configurations_.extract(current);
  const bool replaced = !node.empty() && configurations_.count(replacement.get()) == 0;
  if (replaced) {
    // The key is read before the move empties the replacement; key and context must stay the same
    // pointer.
    node.key() = replacement.get();
    // The old context goes now; handshakes under way hold their own
    // references to it.
    node.mapped()->context = std::move(replacement);
  }
  // Runs for a refused swap too, or the extracted configuration would be lost.
  if (!node.empty()) configurations_.insert(std::move(node));
  UnlockWrite();
  return replaced;
}

void ListenerRegistry::EraseConfiguration(ConfigurationMap::iterator entry) {
  const CertificateConfig* configuration = entry->second.get();
  for (auto& [port, addresses] : ports_) {
    for (auto& [address, record] : addresses) {
      for (auto& [host, claim] : record->Hosts()) {
        if (claim.counted != configuration) continue;
        const HostContextEntry* counted = host_contexts_.Find(host.c_str());
        // Erased whatever its count. A further claim on the same host then finds no entry and
        // merely has its own pointer cleared.
        if (counted != nullptr && counted->configuration == configuration) host_contexts_.Erase(host.c_str());
        // Without this, a later ReleaseClaim would compare a dangling pointer, which could even
        // match a new configuration at the same address.
        claim.counted = nullptr;
      }
    }
  }
  configurations_.erase(entry);
}

CertificateConfig* ListenerRegistry::ConfigurationFor(SSL_CTX* context) const {
  const auto found = configurations_.find(context);
  return found != configurations_.end() ? found->second.get() : nullptr;
}

// Hands out a counted reference, so the record outlives the lock even if EraseUnused removes it
// from the map.
ListenerRegistry::RecordRef ListenerRegistry::FindListener(uint16_t port, uint32_t address) const {
  const auto addresses = ports_.find(port);
  if (addresses == ports_.end()) return nullptr;
  const auto record = addresses->second.find(address);
  return record != addresses->second.end() ? record->second : nullptr;
}

std::size_t ListenerRegistry::CollectListeners(std::array<RecordRef, kMaxWatchedListeners>& records) const {
  std::size_t count = 0;
  for (const auto& [port, addresses] : ports_) {
    for (const auto& [address, record] : addresses) {
      if (!record->HasSocket() || !record->IsListening()) continue;
      const int handle = record->Socket()->Handle();
      bool seen = false;
      // Compares against the handles stored so far, so a socket shared by two records is watched
      // once.
      for (std::size_t i = 0; i < count && !seen; ++i) seen = records[i]->Socket()->Handle() == handle;
      if (seen) continue;
      // With the array full the rest are left out; the maps are unordered, so which ones is not
      // defined. Slots past the returned count are left as they were.
      if (count == records.size()) return count;
      records[count++] = record;
    }
  }
  return count;
}

bool ListenerRegistry::IsHttpAddressBound() {
  LockRead();
  const bool bound = HasWildcardListener(DefaultHttpBindings());
  UnlockRead();
  return bound;
}

bool ListenerRegistry::IsHttpsAddressBound() {
  LockRead();
  const bool bound = HasWildcardListener(DefaultHttpsBindings());
  UnlockRead();
  return bound;
}

// Sums what the open sites ask for, not the threads counted in waiting_workers_. It takes no lock
// itself, so the caller must hold one. The null member stands for the default listeners and adds
// nothing.
uint32_t ListenerRegistry::WaitingWorkers() const {
  uint32_t workers = 0;
  for (const ListenerSite* site : open_sites_) {
    if (site != nullptr) workers += site->WorkerCount();
  }
  return workers;
}

ListenerRegistry& ProcessListenerRegistry() {
  // Built once at the first call, even if threads race to it.
  static ListenerRegistry registry;
  return registry;
}

}  // namespace vantorel
