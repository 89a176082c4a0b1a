// Full TLS 1.3 handshakes over loopback with an ECDSA P-256 certificate:
// a StartTlsSocket client against a TlsListeningSocket served on a thread.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <atomic>
#include <memory>
#include <thread>

#include "foundation/net/start_tls_socket.h"
#include "foundation/tls/openssl_handles.h"
#include "foundation/tls/tls_context.h"
#include "foundation/tls/tls_init.h"
#include "foundation/tls/tls_listening_socket.h"

namespace {

using namespace NSquemot;

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

constexpr const char* kHostName = "bench.test";

// A self-signed P-256 certificate for kHostName.
Certificate MakeCertificate(EVP_PKEY* key) {
  Certificate certificate(X509_new());
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(kHostName), -1, -1, 0);
  X509_set_issuer_name(certificate.get(), name);
  X509V3_CTX context;
  X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
  X509_EXTENSION* alt_name = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "DNS:bench.test");
  X509_add_ext(certificate.get(), alt_name, -1);
  X509_EXTENSION_free(alt_name);
  X509_sign(certificate.get(), key, EVP_sha256());
  return certificate;
}

class OneHostProvider : public TlsContextProvider {
 public:
  SslContextRef ContextFor(const char*) override { return ShareContext(context); }
  SSL_CTX* context = nullptr;
};

// Accepts and serves connections until stopped: handshake, then read until
// the client closes.
class HandShakeServer {
 public:
  explicit HandShakeServer(OneHostProvider* provider) : listener_(nullptr, provider) {
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // NOLINTNEXTLINE(bugprone-unused-return-value): a failed bind leaves port 0, so every client connect fails
    bind(listener_.Handle(), reinterpret_cast<sockaddr*>(&address_), sizeof address_);
    socklen_t length = sizeof address_;
    getsockname(listener_.Handle(), reinterpret_cast<sockaddr*>(&address_), &length);
    listen(listener_.Handle(), 64);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HandShakeServer() {
    stop_ = true;
    thread_.join();
  }
  const sockaddr_in& Address() const { return address_; }

 private:
  void Serve() {
    char buffer[256];
    while (!stop_) {
      pollfd entry{listener_.Handle(), POLLIN, 0};
      if (poll(&entry, 1, 50) != 1) continue;
      std::unique_ptr<Socket> socket = listener_.AcceptReady();
      if (!socket) continue;
      while (socket->Read(buffer, sizeof buffer, 8, 0) > 0) {
      }
      (void)socket->CloseForReuse();  // the next accept takes a fresh socket either way
    }
  }

  TlsListeningSocket listener_;
  sockaddr_in address_{};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_FullTls13HandShake(benchmark::State& state) {
  if (!InitNetworkAndTls("./", false)) {
    state.SkipWithError("TLS initialisation failed");
    return;
  }
  Key key(EVP_EC_gen("P-256"));
  Certificate certificate = MakeCertificate(key.get());
  OneHostProvider provider;
  SslContextRef server_context = CreateTlsContextFromKeys(&provider, certificate.get(), key.get());
  provider.context = server_context.get();
  SSL_CTX_set_min_proto_version(server_context.get(), TLS1_3_VERSION);

  // The client trusts exactly the server's certificate.
  SslContextRef client_context(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_min_proto_version(client_context.get(), TLS1_3_VERSION);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(client_context.get()), certificate.get());

  HandShakeServer server(&provider);
  StartTlsSocket client(nullptr);
  client.SetContext(client_context.get());
  for (auto _ : state) {
    if (!client.Connect(server.Address(), 8)) {
      state.SkipWithError("connect failed");
      break;
    }
    client.SetServerName(kHostName);
    if (!client.HandShake()) {
      state.SkipWithError("handshake failed");
      break;
    }
    // The answer tells whether the server was still there for both shutdowns,
    // which depends on timing; the connection is closed either way.
    (void)client.CloseForReuse();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullTls13HandShake)->UseRealTime();

}  // namespace
