// Full TLS 1.3 handshakes with SNI over loopback through a listener of the
// listener registry serving 1 000 hosts, against the same handshake on a
// listener with one context (tls_bench's form). The two alternate in each
// iteration, so that both meet the same machine, and the run reports the
// registry's share of the one-context rate (goal: 0.95 or more): the
// registry's server-name, client-hello and ALPN steps must cost next to
// nothing beside the handshake.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "certificates/keys/self_signed_certificate.h"
#include "certificates/listeners/certificate_config.h"
#include "certificates/listeners/listener_registry.h"
#include "certificates/listeners/listener_site.h"
#include "foundation/net/start_tls_socket.h"
#include "foundation/tls/openssl_handles.h"
#include "foundation/tls/tls_context.h"
#include "foundation/tls/tls_init.h"
#include "foundation/tls/tls_listening_socket.h"
#include "loopback_port.h"

namespace {

using namespace NSquemot;
using Clock = std::chrono::steady_clock;

constexpr const char* kChain = "/bench/hosts.pem";
constexpr int kHosts = 1000;

// host<number>.bench.test
std::string HostName(int number) {
  std::string name("host");
  name.append(std::to_string(number)).append(".bench.test");
  return name;
}

class OneHostProvider : public TlsContextProvider {
 public:
  SslContextRef ContextFor(const char*) override { return ShareContext(context); }
  SSL_CTX* context = nullptr;
};

class BenchSite : public vantorel::ListenerSite {
 public:
  uint16_t WorkerCount() const override { return 1; }
  GeneralLog* Log() const override { return nullptr; }
  const vantorel::PortBindings& PlainBindings() const override { return plain; }
  const vantorel::PortBindings& TlsBindings() const override { return tls; }
  const vantorel::HostTable& Hosts() const override { return hosts; }

  vantorel::PortBindings plain;
  vantorel::PortBindings tls;
  vantorel::HostTable hosts;
};

// Accepts and serves connections on `listener` until destroyed: handshake,
// then read until the client closes.
class HandShakeServer {
 public:
  explicit HandShakeServer(ListeningSocket* listener) : listener_(listener) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~HandShakeServer() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Serve() {
    char buffer[256];
    while (!stop_) {
      pollfd entry{listener_->Handle(), POLLIN, 0};
      if (poll(&entry, 1, 50) != 1) continue;
      std::unique_ptr<Socket> socket = listener_->AcceptReady();
      if (!socket) continue;
      while (socket->Read(buffer, sizeof buffer, 8, 0) > 0) {
      }
      (void)socket->CloseForReuse();  // the next accept takes a fresh socket either way
    }
  }

  ListeningSocket* listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One full handshake with `server_name`; false when it failed.
bool HandShake(StartTlsSocket& client, const sockaddr_in& address, const std::string& server_name) {
  if (!client.Connect(address, 8)) return false;
  client.SetServerName(server_name.c_str());
  const bool done = client.HandShake();
  (void)client.CloseForReuse();  // the answer depends on timing; the connection is closed either way
  return done;
}

void BM_RegistryTls13HandShake(benchmark::State& state) {
  if (!InitNetworkAndTls("./", false)) {
    state.SkipWithError("TLS initialisation failed");
    return;
  }
  // A self-signed P-256 certificate for every host under ".bench.test".
  vantorel::X509Certificate certificate;
  vantorel::EvpPkey key;
  const std::string names[] = {"*.bench.test"};
  if (!vantorel::MakeSelfSignedCertificate(certificate, key, "*.bench.test", names, EVP_PKEY_EC, NID_X9_62_prime256v1,
                                           {}, EVP_sha256())) {
    state.SkipWithError("no certificate");
    return;
  }

  // The registry: 1 000 hosts on one listener, served by one configuration.
  vantorel::ListenerRegistry registry;
  auto configuration = std::make_unique<vantorel::CertificateConfig>();
  configuration->context = CreateTlsContextFromKeys(&registry, certificate.get(), key.get());
  SSL_CTX_set_min_proto_version(configuration->context.get(), TLS1_3_VERSION);
  configuration->chain_file = kChain;
  configuration->names = {"*.bench.test"};
  BenchSite site;
  for (int i = 0; i < kHosts; ++i) {
    auto files = std::make_shared<StringPair>();
    files->first = std::make_unique<char[]>(std::char_traits<char>::length(kChain) + 1);
    files->second = std::make_unique<char[]>(1);
    std::char_traits<char>::copy(files->first.get(), kChain, std::char_traits<char>::length(kChain));
    site.hosts[HostName(i)].files = std::move(files);
  }
  const uint16_t registry_port = bench_support::FreeLoopbackPort();
  site.tls = {{registry_port, {htonl(INADDR_LOOPBACK)}}};
  if (!registry.AddConfiguration(std::move(configuration)) || !registry.OpenSiteListeners(&site, false, true)) {
    state.SkipWithError("the registry listener did not open");
    return;
  }
  sockaddr_in registry_address{};
  registry_address.sin_family = AF_INET;
  registry_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  registry_address.sin_port = registry_port;

  // The one-context listener with the same certificate.
  OneHostProvider provider;
  SslContextRef one_context = CreateTlsContextFromKeys(&provider, certificate.get(), key.get());
  provider.context = one_context.get();
  SSL_CTX_set_min_proto_version(one_context.get(), TLS1_3_VERSION);
  TlsListeningSocket one_listener(nullptr, &provider);
  sockaddr_in one_address{};
  one_address.sin_family = AF_INET;
  one_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // NOLINTNEXTLINE(bugprone-unused-return-value): a failed bind leaves port 0, so every client connect fails
  bind(one_listener.Handle(), reinterpret_cast<sockaddr*>(&one_address), sizeof one_address);
  socklen_t length = sizeof one_address;
  getsockname(one_listener.Handle(), reinterpret_cast<sockaddr*>(&one_address), &length);
  listen(one_listener.Handle(), 64);

  // The client trusts exactly the servers' certificate.
  SslContextRef client_context(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_min_proto_version(client_context.get(), TLS1_3_VERSION);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(client_context.get()), certificate.get());

  double registry_seconds = 0;
  double one_seconds = 0;
  int next_host = 0;
  {
    HandShakeServer registry_server(registry.FindListener(registry_port, htonl(INADDR_LOOPBACK))->Socket());
    HandShakeServer one_server(&one_listener);
    StartTlsSocket client(nullptr);
    client.SetContext(client_context.get());
    for (auto _ : state) {
      const std::string server_name = HostName(next_host);
      next_host = (next_host + 7) % kHosts;
      const auto start = Clock::now();
      const bool through_registry = HandShake(client, registry_address, server_name);
      const auto middle = Clock::now();
      const bool on_one_context = HandShake(client, one_address, server_name);
      const auto end = Clock::now();
      if (!through_registry || !on_one_context) {
        state.SkipWithError(through_registry ? "the one-context handshake failed" : "the registry handshake failed");
        break;
      }
      registry_seconds += std::chrono::duration<double>(middle - start).count();
      one_seconds += std::chrono::duration<double>(end - middle).count();
    }
  }
  registry.CloseSiteListeners(&site);
  const auto handshakes = static_cast<double>(state.iterations());
  state.counters["registry_per_s"] = registry_seconds > 0 ? handshakes / registry_seconds : 0;
  state.counters["one_context_per_s"] = one_seconds > 0 ? handshakes / one_seconds : 0;
  state.counters["ratio_registry_to_one"] = registry_seconds > 0 ? one_seconds / registry_seconds : 0;
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_RegistryTls13HandShake)->UseRealTime();

}  // namespace
