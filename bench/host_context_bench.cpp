// FindHostContext under the registry's read lock, as a handshake asks it, for
// an exact name, a name under a wildcard and an unknown name, on a registry
// with 10 hosts and one with 10 000 (half exact, half wildcard names). Each
// run times both registries alternately and reports the 10 000 / 10 ratio,
// which should stay within 1.5: a lookup must not walk the hosts. The contended
// form runs 8 reader threads while a writer swaps the context of the exact
// hosts' configuration.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "certificates/listeners/certificate_config.h"
#include "certificates/listeners/listener_registry.h"
#include "certificates/listeners/listener_site.h"
#include "foundation/tls/tls_context_provider.h"
#include "loopback_port.h"
#include "smoke.h"

namespace {

using namespace vantorel;
using Clock = std::chrono::steady_clock;

constexpr const char* kExactChain = "/bench/exact.pem";
constexpr const char* kWildcardChain = "/bench/wildcard.pem";
constexpr std::size_t kBatch = 1024;
// A smoke run: 100 hosts in the large registry, fewer names and lookups.
const std::size_t kLargeHosts = bench_support::Sized<std::size_t>(10000, 100);
const std::size_t kLookupNames = bench_support::Sized<std::size_t>(5000, 50);
constexpr int kReaders = 8;
const std::size_t kLookupsPerReader = bench_support::Sized<std::size_t>(4096, 64);

enum class Kind { kExact, kWildcard, kMiss };

std::shared_ptr<NSquemot::StringPair> Files(const char* chain) {
  auto pair = std::make_shared<NSquemot::StringPair>();
  const std::string text(chain);
  pair->first = std::make_unique<char[]>(text.size() + 1);
  pair->second = std::make_unique<char[]>(1);
  text.copy(pair->first.get(), text.size());
  return pair;
}

// `prefix`, the number in five decimal digits, `suffix`. Every number has
// the same width, so that the names asked of both registries have the same
// lengths and the figures differ by the number of hosts alone.
std::string Name(std::string_view prefix, std::size_t number, std::string_view suffix) {
  std::string digits = std::to_string(number);
  std::string name(prefix);
  name.append(5 - std::min<std::size_t>(digits.size(), 5), '0').append(digits).append(suffix);
  return name;
}

class BenchSite : public ListenerSite {
 public:
  uint16_t WorkerCount() const override { return 1; }
  NSquemot::GeneralLog* Log() const override { return nullptr; }
  const PortBindings& PlainBindings() const override { return plain; }
  const PortBindings& TlsBindings() const override { return tls; }
  const HostTable& Hosts() const override { return hosts; }

  PortBindings plain;
  PortBindings tls;
  HostTable hosts;
};

// A registry whose one listener serves `host_count` hosts: host<i>.example
// and *.zone<i>.example, each half of them, on two configurations.
class HostRegistry {
 public:
  explicit HostRegistry(std::size_t host_count) {
    exact_context_ = NSquemot::SslContextRef(SSL_CTX_new(TLS_server_method()));
    spare_context_ = NSquemot::SslContextRef(SSL_CTX_new(TLS_server_method()));
    ok_ = Add(kExactChain, exact_context_.get()) && Add(kWildcardChain, nullptr);
    const std::size_t half = host_count / 2;
    for (std::size_t i = 0; i < half; ++i) {
      site_.hosts[Name("*.zone", i, ".example")].files = Files(kWildcardChain);
      site_.hosts[Name("host", i, ".example")].files = Files(kExactChain);
    }
    // Both registries are asked the same number of distinct name strings, so
    // that the names' own memory weighs the same in both figures.
    for (std::size_t i = 0; i < kLookupNames; ++i) {
      names_[static_cast<int>(Kind::kExact)].push_back(Name("host", i % half, ".example"));
      names_[static_cast<int>(Kind::kWildcard)].push_back(Name("w", i, Name(".zone", i % half, ".example")));
      names_[static_cast<int>(Kind::kMiss)].push_back(Name("nohost", i, ".other"));
    }
    site_.tls = {{bench_support::FreeLoopbackPort(), {htonl(INADDR_LOOPBACK)}}};
    ok_ = ok_ && registry_.OpenSiteListeners(&site_, false, true);
  }
  ~HostRegistry() { registry_.CloseSiteListeners(&site_); }

  bool Ok() const { return ok_; }
  const std::vector<std::string>& Names(Kind kind) const { return names_[static_cast<int>(kind)]; }

  // One lookup as a handshake makes it; the answer is kept from the optimiser.
  void Lookup(const std::string& name) {
    registry_.LockRead();
    const NSquemot::SslContextRef* context = registry_.FindHostContext(name.c_str());
    benchmark::DoNotOptimize(context != nullptr ? context->get() : nullptr);
    registry_.UnlockRead();
  }

  // Swaps the exact hosts' context for the other one.
  bool SwapContext() {
    SSL_CTX* current = swapped_ ? spare_context_.get() : exact_context_.get();
    SSL_CTX* next = swapped_ ? exact_context_.get() : spare_context_.get();
    swapped_ = !swapped_;
    return registry_.ReplaceContext(current, NSquemot::ShareContext(next));
  }

 private:
  // A configuration for `chain`; with no context, a bare one of its own.
  bool Add(const char* chain, SSL_CTX* context) {
    auto configuration = std::make_unique<CertificateConfig>();
    configuration->context = context != nullptr ? NSquemot::ShareContext(context)
                                                : NSquemot::SslContextRef(SSL_CTX_new(TLS_server_method()));
    configuration->chain_file = chain;
    return registry_.AddConfiguration(std::move(configuration));
  }

  ListenerRegistry registry_;
  BenchSite site_;
  NSquemot::SslContextRef exact_context_;
  NSquemot::SslContextRef spare_context_;
  bool swapped_ = false;
  bool ok_ = false;
  std::vector<std::string> names_[3];
};

HostRegistry& Registry(std::size_t host_count) {
  static HostRegistry small(10);
  static HostRegistry large(kLargeHosts);
  return host_count == 10 ? small : large;
}

// Nanoseconds per lookup of one batch, the names taken round from `next`.
double TimeBatch(HostRegistry& registry, Kind kind, std::size_t& next) {
  const std::vector<std::string>& names = registry.Names(kind);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < kBatch; ++i) {
    registry.Lookup(names[next]);
    if (++next == names.size()) next = 0;
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kBatch;
}

void ReportRatio(benchmark::State& state, double small_total, double large_total) {
  const auto runs = static_cast<double>(state.iterations());
  state.counters["ns_10_hosts"] = small_total / runs;
  state.counters["ns_10000_hosts"] = large_total / runs;
  state.counters["ratio_10000_to_10"] = small_total > 0 ? large_total / small_total : 0;
}

void BM_FindHostContext(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  HostRegistry& small = Registry(10);
  HostRegistry& large = Registry(kLargeHosts);
  if (!small.Ok() || !large.Ok()) {
    state.SkipWithError("the registry did not open");
    return;
  }
  std::size_t next_small = 0;
  std::size_t next_large = 0;
  double small_total = 0;
  double large_total = 0;
  for (auto _ : state) {
    small_total += TimeBatch(small, kind, next_small);
    large_total += TimeBatch(large, kind, next_large);
  }
  ReportRatio(state, small_total, large_total);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 2 * kBatch));
}
BENCHMARK(BM_FindHostContext)->ArgName("exact0_wildcard1_miss2")->DenseRange(0, 2);

// Wall nanoseconds per lookup while 8 readers share the registry with a
// writer that swaps a context every few microseconds.
double TimeContended(HostRegistry& registry, Kind kind, uint64_t& swaps) {
  std::atomic<bool> stop{false};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::thread writer([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      if (registry.SwapContext()) ++swaps;
      std::this_thread::sleep_for(std::chrono::microseconds(10));
    }
  });
  std::vector<std::thread> readers;
  readers.reserve(kReaders);
  for (int reader = 0; reader < kReaders; ++reader) {
    readers.emplace_back([&, reader] {
      const std::vector<std::string>& names = registry.Names(kind);
      std::size_t next = (static_cast<std::size_t>(reader) * 97) % names.size();
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      for (std::size_t i = 0; i < kLookupsPerReader; ++i) {
        registry.Lookup(names[next]);
        if (++next == names.size()) next = 0;
      }
    });
  }
  while (ready.load() < kReaders) std::this_thread::yield();
  const auto start = Clock::now();
  go.store(true, std::memory_order_release);
  for (std::thread& reader : readers) reader.join();
  const double elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  stop = true;
  writer.join();
  return elapsed / static_cast<double>(kReaders * kLookupsPerReader);
}

void BM_FindHostContextContended(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  HostRegistry& small = Registry(10);
  HostRegistry& large = Registry(kLargeHosts);
  if (!small.Ok() || !large.Ok()) {
    state.SkipWithError("the registry did not open");
    return;
  }
  double small_total = 0;
  double large_total = 0;
  uint64_t swaps = 0;
  for (auto _ : state) {
    small_total += TimeContended(small, kind, swaps);
    large_total += TimeContended(large, kind, swaps);
  }
  ReportRatio(state, small_total, large_total);
  state.counters["swaps"] = static_cast<double>(swaps);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 2 * kReaders * kLookupsPerReader));
}
BENCHMARK(BM_FindHostContextContended)->ArgName("exact0_wildcard1_miss2")->DenseRange(0, 2)->UseRealTime();

}  // namespace
