/*
 * Keeps idle outgoing connections by host key between requests, along with resolved host addresses
 * and TLS client contexts. Acquire moves a matching connection out to the caller, or answers null
 * so that the caller makes one, and Release parks it again. One read-write lock guards all these
 * tables: lookups share it, changes need it alone. A thread that fails to upgrade its read hold
 * must let go of it, since two readers waiting for each other would never finish; it then backs
 * off and starts over, or in Reap ends the pass. Reap ages the tables and sets when housekeeping
 * should come back.
 */
#include "server_core/net/http_client_pool.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>
#include <thread>

#include "foundation/crypto/string_key_hash.h"
#include "foundation/text/ascii.h"
#include "foundation/tls/tls_context.h"
#include "server_core/files/file_modification_time.h"
#include "server_core/net/http_client_connection.h"

namespace vantorel {
namespace {

// Slack beyond a connection's keep-alive before the pass closes it.
constexpr int64_t kKeepAliveSlack = 2;
// Back-off after a failed upgrade: 1 + a number below 30 milliseconds.
constexpr uint32_t kBackOffSpread = 30;

void SleepMilliseconds(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Works in 64 bits, so 5 seconds give 5000 and a large value cannot wrap. A result that would
// reach kNothingToAge is capped one below it, so a distant deadline is not mistaken for having
// nothing to age. The callers pass no negative seconds.
uint32_t DueMilliseconds(int64_t seconds) {
  const int64_t milliseconds = seconds * 1000;
  return milliseconds >= static_cast<int64_t>(kNothingToAge) ? kNothingToAge - 1 : static_cast<uint32_t>(milliseconds);
}

bool HasFile(const char* path) { return path != nullptr && *path != '\0'; }

}  // namespace

// The clock counts whole seconds of system time. The time given to Reap must come from the same
// clock, because it is compared with stamps taken from Now().
HttpPoolTiming SystemHttpPoolTiming() {
  return {[] { return static_cast<int64_t>(std::time(nullptr)); }, SleepMilliseconds};
}

NSquemot::SslContextRef MakeClientCertificateContext(const char* certificate_file, const char* key_file) {
  return NSquemot::CreateTlsContextFromFiles({nullptr, certificate_file, key_file}, TLS_client_method());
}

std::size_t HttpClientPool::NoCaseHash::operator()(const std::string& name) const {
  return static_cast<std::size_t>(NSquemot::HashKeyNoCase(std::string_view(name)));
}

// Folds ASCII letters only, so "Example" equals "EXAMPLE". Names that are equal here must also get
// the same NoCaseHash, or a lookup could miss a stored entry.
bool HttpClientPool::NoCaseEqual::operator()(const std::string& left, const std::string& right) const {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (NSquemot::ToLowerAscii(left[i]) != NSquemot::ToLowerAscii(right[i])) return false;
  }
  return true;
}

HttpClientPool::HttpClientPool(HttpPoolTiming timing) : timing_(std::move(timing)) {}

HttpClientPool::~HttpClientPool() { Clear(); }

// Waits 1 to 30 milliseconds: a remainder of 0 gives 1, and 29 gives 30. Each thread seeds its own
// generator from the clock and its id, so that threads which collided are unlikely to retry in
// step. Call it without a hold, or the sleep blocks the others.
void HttpClientPool::BackOff() {
  thread_local std::minstd_rand generator(
      static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                            static_cast<int64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()))));
  timing_.back_off(1 + static_cast<uint32_t>(generator() % kBackOffSpread));
}

// Answers 0 for an unknown name. A hit does not renew the entry, whose lifetime runs from the
// moment it was stored.
uint32_t HttpClientPool::FindHostAddress(std::string_view name) {
  // The key is copied before the hold so that no allocation runs under it.
  const std::string key(name);
  NSquemot::ScopedReadHold hold(lock_words_);
  const auto found = host_names_.find(key);
  return found == host_names_.end() ? 0 : found->second.address;
}

// The first address stored for a name wins: if two threads resolve it at once, the second gets the
// first one's address back and its own is dropped. The stored time stays as it was too, so a host
// that moved needs RemoveHostAddress first.
uint32_t HttpClientPool::AddHostAddress(std::string_view name, uint32_t address) {
  std::string key(name);
  const int64_t now = Now();
  NSquemot::ScopedWriteHold hold(lock_words_);
  const auto entry = host_names_.try_emplace(std::move(key), HostName{address, now}).first;
  return entry->second.address;
}

void HttpClientPool::RemoveHostAddress(std::string_view name) {
  const std::string key(name);
  NSquemot::ScopedWriteHold hold(lock_words_);
  host_names_.erase(key);
}

std::size_t HttpClientPool::HostNameCount() {
  NSquemot::ScopedReadHold hold(lock_words_);
  return host_names_.size();
}

// Connections that Reap closed but kept are counted as well.
std::size_t HttpClientPool::ParkedCount() {
  NSquemot::ScopedReadHold hold(lock_words_);
  std::size_t count = 0;
  for (const auto& [key, connections] : hosts_) count += connections.size();
  return count;
}

std::size_t HttpClientPool::ClientContextCount() {
  NSquemot::ScopedReadHold hold(lock_words_);
  return client_contexts_.size();
}

// Only looks up: it makes nothing and does not compare file times. The pointer is borrowed from
// the table, and null means that the pair has no entry.
SSL_CTX* HttpClientPool::ClientContextOf(const char* certificate_file, const char* key_file) {
  const ContextKey key(certificate_file, key_file != nullptr ? key_file : "");
  NSquemot::ScopedReadHold hold(lock_words_);
  const auto found = client_contexts_.find(key);
  return found == client_contexts_.end() ? nullptr : found->second.context.get();
}

SSL_CTX* HttpClientPool::DefaultContext() {
  {
    NSquemot::ScopedReadHold hold(lock_words_);
    if (default_context_) return default_context_.get();
  }
  // Made under the write hold, so that two threads never make two.
  NSquemot::ScopedWriteHold hold(lock_words_);
  // Checked again because another thread may have made the context between the two holds.
  if (!default_context_) default_context_ = NSquemot::CreateTlsClientContext();
  return default_context_.get();
}

// Answers 0 once the socket has a context, otherwise the flag that says why not. A cached context
// is used only while the certificate file's modification time matches the one stored with it, so a
// replaced file leads to a new context under the same key. Changing the key file alone does not.
uint8_t HttpClientPool::ChooseClientContext(NSquemot::OpenSSLSocket& socket, const char* certificate_file,
                                            const char* key_file) {
  if (!HasFile(certificate_file)) {
    SSL_CTX* context = DefaultContext();
    if (context == nullptr) return kConnectionNoContext;
    // The socket takes its own reference, so a later Clear cannot pull the
    // context from under it.
    socket.SetContext(context);
    return 0;
  }
  const int64_t file_time = GetFileModificationTime(certificate_file);
  if (file_time == 0) return kConnectionCertificateUnreadable;
  const ContextKey key(certificate_file, key_file != nullptr ? key_file : "");
  NSquemot::SslContextRef made;
  for (;;) {
    lock_words_.LockRead();
    auto found = client_contexts_.find(key);
    if (found != client_contexts_.end() && found->second.file_time == file_time) {
      // Last use is a plain store under the read hold; it only decides when
      // the aging pass drops the entry, and that pass takes the write hold.
      found->second.last_use = Now();
      socket.SetContext(found->second.context.get());
      lock_words_.UnlockRead();
      return 0;
    }
    if (!made) {
      lock_words_.UnlockRead();
      // Reading the files is slow, so it happens without a hold. The result survives further
      // rounds and is made once at most; if another thread stored a matching context meanwhile,
      // the next round takes that one and this one is dropped.
      made = MakeClientCertificateContext(certificate_file, key_file);
      if (!made) return kConnectionNoContext;
      continue;  // the table may have changed while the context was made
    }
    if (lock_words_.TryUpgradeToWrite()) {
      found = client_contexts_.find(key);
      // Taken before the move below, which gives the ownership to the table.
      SSL_CTX* context = made.get();
      ClientContext& entry = found != client_contexts_.end() ? found->second : client_contexts_[key];
      entry.context = std::move(made);
      entry.file_time = file_time;
      entry.last_use = Now();
      socket.SetContext(context);
      lock_words_.UnlockWrite();
      return 0;
    }
    lock_words_.UnlockRead();
    BackOff();
  }
}

// Hands over the first parked connection that fits the port, source address and client
// certificate; as Release appends, that is the one parked longest. It may be closed already, so
// the caller checks IsOpen(). Without a certificate file the candidate's context is not compared.
std::unique_ptr<HttpClientConnection> HttpClientPool::Acquire(std::string_view host_key, uint16_t port,
                                                              uint32_t source_address, const char* certificate_file,
                                                              const char* key_file) {
  const std::string key(host_key);
  const bool with_certificate = HasFile(certificate_file);
  const ContextKey context_key(with_certificate ? certificate_file : "", key_file != nullptr ? key_file : "");
  NSquemot::SslContextRef fresh;
  int64_t file_time = 0;
  bool file_time_taken = false;
  for (;;) {
    lock_words_.LockRead();
    auto host = hosts_.find(key);
    if (host == hosts_.end()) {
      lock_words_.UnlockRead();
      return nullptr;
    }
    SSL_CTX* wanted_context = nullptr;
    if (with_certificate) {
      const auto entry = client_contexts_.find(context_key);
      if (entry == client_contexts_.end()) {
        lock_words_.UnlockRead();
        return nullptr;
      }
      wanted_context = entry->second.context.get();
      if (!file_time_taken) {
        file_time = GetFileModificationTime(certificate_file);
        file_time_taken = true;
        // The file time is read once per call, so this branch runs at most once. The next round
        // still searches by the old context, which the parked connections carry, and the new one
        // is put in place after a match.
        if (file_time != 0 && file_time != entry->second.file_time) {
          lock_words_.UnlockRead();
          fresh = MakeClientCertificateContext(certificate_file, key_file);
          continue;
        }
      }
    }
    if (!lock_words_.TryUpgradeToWrite()) {
      lock_words_.UnlockRead();
      BackOff();
      continue;
    }
    host = hosts_.find(key);
    std::unique_ptr<HttpClientConnection> taken;
    if (host != hosts_.end()) {
      Connections& parked = host->second;
      for (auto it = parked.begin(); it != parked.end(); ++it) {
        HttpClientConnection& candidate = **it;
        if (candidate.port() != port) continue;
        // A closed connection passes whatever its former address, since it has to be connected
        // again anyway.
        if (source_address != 0 && candidate.IsOpen() && candidate.LocalIPv4() != source_address) continue;
        if (with_certificate && candidate.Context() != wanted_context) continue;
        taken = std::move(*it);
        parked.erase(it);
        break;
      }
      if (parked.empty()) hosts_.erase(host);
    }
    if (taken) {
      const int64_t now = Now();
      taken->set_last_use(now);
      if (with_certificate) {
        auto entry = client_contexts_.find(context_key);
        // The connection is handed out even if the certificate file cannot be read or no new
        // context could be made; the flag leaves the decision to the caller.
        if (file_time == 0) {
          taken->set_flag(kConnectionCertificateUnreadable);
        } else if (entry != client_contexts_.end()) {
          if (fresh) {
            // The file changed: the pair keeps only the new context.
            entry->second.context = std::move(fresh);
            entry->second.file_time = file_time;
            taken->SetContext(entry->second.context.get());
          } else if (entry->second.file_time != file_time) {
            taken->set_flag(kConnectionNoContext);
          }
          entry->second.last_use = now;
        }
      }
    }
    lock_words_.UnlockWrite();
    return taken;
  }
}

// The connection must not be null, because Acquire and Reap dereference every parked entry. Its
// last use is not set here, so idle time counts from the stamp it already carries.
void HttpClientPool::Release(std::string_view host_key, std::unique_ptr<HttpClientConnection> connection) {
  std::string key(host_key);
  NSquemot::ScopedWriteHold hold(lock_words_);
  hosts_[std::move(key)].push_back(std::move(connection));
}

void HttpClientPool::Clear() {
  // These locals outlive the inner block, so what they take over is destroyed after the lock is
  // free. The tables are left empty and the pool can be used again.
  decltype(hosts_) hosts;
  decltype(client_contexts_) contexts;
  NSquemot::SslContextRef default_context;
  {
    NSquemot::ScopedWriteHold hold(lock_words_);
    hosts.swap(hosts_);
    host_names_.clear();
    contexts.swap(client_contexts_);
    default_context = std::move(default_context_);
  }
  // Closing sockets happens outside the hold.
}

// Answers the milliseconds until the next entry ages out, kNothingToAge when none is waiting, or 0
// when the pass was given up. It keeps one hold from start to end, only switching between read and
// write, which is what keeps its iterators valid across the changes.
uint32_t HttpClientPool::Reap(int64_t now, std::atomic<uint32_t>& housekeeping_wait) {
  uint32_t due = kNothingToAge;
  lock_words_.LockRead();
  // Takes the write hold for one change; false when another thread holds or
  // waits for it (the pass is given up then).
  auto upgrade = [this] { return lock_words_.TryUpgradeToWrite(); };
  // What was already closed or erased stays so; the short wait brings the next pass soon to do the
  // rest.
  auto give_up = [&] {
    lock_words_.UnlockRead();
    housekeeping_wait.store(kShortestAgingWait, std::memory_order_relaxed);
    return 0u;
  };
  for (auto host = hosts_.begin(); host != hosts_.end();) {
    Connections& parked = host->second;
    for (auto it = parked.begin(); it != parked.end();) {
      HttpClientConnection& connection = **it;
      // With last use 100, a keep-alive of 60 and the slack of 2, the connection is still good at
      // 162 and expired at 163.
      const bool expired = connection.last_use() + connection.keep_alive() < now - kKeepAliveSlack;
      if (connection.IsOpen() && (expired || connection.LooksStale())) {
        if (!upgrade()) return give_up();
        // Closed but kept: the next request connects it again.
        (void)connection.CloseForReuse();  // the handle is closed whatever it answers
        lock_words_.DowngradeToRead();
        ++it;
        continue;
      }
      // Closed connections stay parked until this limit too. One exactly at its limit is kept and
      // makes due 0.
      if (connection.last_use() + kIdleConnectionLimit >= now) {
        due = std::min(due, DueMilliseconds(connection.last_use() + kIdleConnectionLimit - now));
        ++it;
        continue;
      }
      if (!upgrade()) return give_up();
      it = parked.erase(it);
      lock_words_.DowngradeToRead();
    }
    if (parked.empty()) {
      if (!upgrade()) return give_up();
      host = hosts_.erase(host);
      lock_words_.DowngradeToRead();
    } else {
      ++host;
    }
  }
  for (auto name = host_names_.begin(); name != host_names_.end();) {
    if (name->second.stored + kHostNameLifetime >= now) {
      due = std::min(due, DueMilliseconds(name->second.stored + kHostNameLifetime - now));
      ++name;
      continue;
    }
    if (!upgrade()) return give_up();
    name = host_names_.erase(name);
    lock_words_.DowngradeToRead();
  }
  for (auto entry = client_contexts_.begin(); entry != client_contexts_.end();) {
    // Read atomically, because ChooseClientContext may store a new last use under its own read
    // hold at the same moment.
    const int64_t last_use = entry->second.last_use.load();
    if (last_use + kClientContextLifetime >= now) {
      due = std::min(due, DueMilliseconds(last_use + kClientContextLifetime - now));
      ++entry;
      continue;
    }
    if (!upgrade()) return give_up();
    // Connections that use the context keep their own reference.
    entry = client_contexts_.erase(entry);
    lock_words_.DowngradeToRead();
  }
  lock_words_.UnlockRead();
  // The wait is only ever shortened here, since other housekeeping may need the earlier time. The
  // floor keeps a due of 0 from making the housekeeping spin.
  if (due < housekeeping_wait.load(std::memory_order_relaxed)) {
    housekeeping_wait.store(std::max(due, kShortestAgingWait), std::memory_order_relaxed);
  }
  return due;
}

uint32_t ReapIdleHttpConnections(HttpClientPool& pool, int64_t now, std::atomic<uint32_t>& housekeeping_wait) {
  return pool.Reap(now, housekeeping_wait);
}

// Built on the first call, and only once even if several threads arrive together. Its destructor
// clears it at process exit.
HttpClientPool& ProcessHttpClientPool() {
  static HttpClientPool pool;
  return pool;
}

}  // namespace vantorel
