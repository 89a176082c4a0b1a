/*
 * Lets a test drive real TLS handshakes against a registry listener inside one process.
 * Certificate and key paths go into a FakeSite's hosts and into ConfigurationFromFiles, whose
 * result a test hands to the registry, and the site is then opened there. HandshakeServer accepts
 * on the opened listener from its own thread while RunSClient connects from a child process, and
 * Handshakes hands the recorded results back to the test thread. The server holds a plain pointer
 * to the listener, so it has to be destroyed before that listener is closed.
 */
#pragma once
// Fixtures of the listener registry tests: fake sites, leaf certificates of
// the test CA with chosen names, configurations built from them, and a
// loopback TLS server on a registry listener that records what each
// handshake was served.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../foundation/recording_log.h"
#include "../foundation/tls_test_support.h"
#include "certificates/listeners/certificate_config.h"
#include "certificates/listeners/listener_registry.h"
#include "certificates/listeners/listener_site.h"
#include "foundation/tls/openssl_socket.h"
#include "foundation/tls/tls_context.h"
#include "temporary_directory.h"

namespace vantorel::test_support {

using namespace std::chrono_literals;

inline uint32_t LoopbackIp() { return htonl(INADDR_LOOPBACK); }
inline uint32_t AnyIp() { return htonl(INADDR_ANY); }
// Bindings are keyed in network byte order: port 8080 (0x1F90) is stored as the bytes 1F 90, which
// a little-endian machine reads as 36895. A lookup with an unconverted port would miss.
inline uint16_t NetworkPort(int port) { return htons(static_cast<uint16_t>(port)); }
inline PortBindings Bindings(uint32_t address, int port) { return {{NetworkPort(port), {address}}}; }

inline std::shared_ptr<NSquemot::StringPair> FilePair(const std::string& chain, const std::string& key) {
  auto pair = std::make_shared<NSquemot::StringPair>();
  // make_unique zeroes the array and std::string::copy writes no terminator, so the one extra byte
  // is what ends each C string.
  pair->first = std::make_unique<char[]>(chain.size() + 1);
  pair->second = std::make_unique<char[]>(key.size() + 1);
  chain.copy(pair->first.get(), chain.size());
  key.copy(pair->second.get(), key.size());
  return pair;
}

// The getters hand out references to the public fields, so a test can go on changing a site after
// building it. The registry tests tell sites apart by address, so a copy would count as another
// site.
class FakeSite : public ListenerSite {
 public:
  uint16_t WorkerCount() const override { return workers; }
  NSquemot::GeneralLog* Log() const override { return &log; }
  const PortBindings& PlainBindings() const override { return plain; }
  const PortBindings& TlsBindings() const override { return tls; }
  const HostTable& Hosts() const override { return hosts; }

  void AddPlainHost(const std::string& name) { hosts[name].accepted = true; }
  // Goes through operator[], so a name added as both plain and TLS host stays one entry with both
  // settings. A host added here alone keeps the default of `accepted`.
  void AddTlsHost(const std::string& name, const std::string& chain, const std::string& key) {
    hosts[name].files = FilePair(chain, key);
  }
  // Compares the whole text, not a part of it, and looks at every message the log returns, so a
  // message from an earlier step of the test also satisfies it.
  bool Logged(uint32_t id, const std::string& text) const {
    for (const auto& [logged_id, logged_text] : log.Messages()) {
      if (logged_id == id && logged_text == text) return true;
    }
    return false;
  }

  uint16_t workers = 1;
  PortBindings plain;
  PortBindings tls;
  HostTable hosts;
  // Mutable because the const Log() has to hand out a non-const pointer.
  mutable NSquemot::test_support::RecordingLog log;
};

// Leaf certificates of the test CA with a chosen common name and DNS names.
class LeafMaker {
 public:
  explicit LeafMaker(const NSquemot::test_support::TestPki& pki) : pki_(pki) {}

  // Makes <name>.pem and <name>.key; false when the tool fails.
  bool Make(const std::string& name, const std::string& common_name, const std::string& dns_names) {
    const std::string extensions = Path(name + ".ext");
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before openssl reads it. `dns_names` is in openssl's own syntax, such as
    // "DNS:a.test,DNS:*.b.test".
    std::ofstream(extensions) << "[leaf]\nsubjectAltName = " << dns_names << "\n";
    // Two steps: a new P-256 key with its signing request, then the CA's signature, valid for two
    // days. The DNS names are given to the second command because `x509 -req` takes its extensions
    // from the -extfile section; && skips the signing when the request failed.
    return pki_.Run({"req", "-new", "-nodes", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-keyout",
                     Key(name), "-out", Path(name + ".csr"), "-subj", "/CN=" + common_name, "-config",
                     pki_.Path("openssl.cnf")}) &&
           pki_.Run({"x509", "-req", "-in", Path(name + ".csr"), "-CA", pki_.CaFile(), "-CAkey", pki_.Path("ca.key"),
                     "-CAcreateserial", "-out", Chain(name), "-days", "2", "-extfile", extensions, "-extensions",
                     "leaf"});
  }
  std::string Path(const std::string& file) const { return dir_ / file; }
  std::string Chain(const std::string& name) const { return Path(name + ".pem"); }
  std::string Key(const std::string& name) const { return Path(name + ".key"); }

 private:
  const NSquemot::test_support::TestPki& pki_;
  TemporaryDirectory dir_;
};

// A configuration serving `chain` and `key` with the registry's callbacks;
// the names are those the certificate carries.
inline std::unique_ptr<CertificateConfig> ConfigurationFromFiles(ListenerRegistry& registry, const std::string& chain,
                                                                 const std::string& key, const std::string& common_name,
                                                                 std::set<std::string> names) {
  auto configuration = std::make_unique<CertificateConfig>();
  configuration->context =
      NSquemot::CreateTlsContextFromFiles({nullptr, chain.c_str(), key.c_str()}, TLS_server_method());
  // The order matters: a context that could not be created ends the test of the condition before
  // get() is passed on. The callbacks receive the registry's address, so the registry has to
  // outlive handshakes on this context.
  if (!configuration->context || !NSquemot::InstallTlsServerCallbacks(&registry, configuration->context.get())) {
    return nullptr;
  }
  configuration->chain_file = chain;
  configuration->key_file = key;
  // Copied from the arguments, not read from the certificate. A caller that passes other names
  // than the file carries gets a configuration that claims those names.
  configuration->host_name = common_name;
  configuration->names = std::move(names);
  return configuration;
}

// What the server saw of one handshake.
struct Served {
  bool secure = false;
  // Borrowed, without a reference of its own: meant for comparing addresses with the context a
  // test expects.
  SSL_CTX* context = nullptr;
  std::string alpn;
};

// Serves handshakes on one registry listener from a thread until destroyed.
class HandshakeServer {
 public:
  explicit HandshakeServer(NSquemot::ListeningSocket* listener) : listener_(listener) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~HandshakeServer() {
    // An idle Serve sees the flag within one 50 ms poll; a connection in progress is finished
    // first. The join has to come before the members go, since the thread uses them and destroying
    // a joinable std::thread ends the program.
    stop_ = true;
    thread_.join();
  }
  // The handshakes served so far, in order, after waiting (at most 10 s)
  // until there are `count`.
  std::vector<Served> Handshakes(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        // Held just for the check and the copy, and released before the sleep, so that Serve can
        // append in between.
        const std::lock_guard<std::mutex> hold(mutex_);
        if (served_.size() >= count) return served_;
      }
      std::this_thread::sleep_for(5ms);
    }
    // Past the deadline the list may be shorter than `count`, so a caller checks its size before
    // indexing.
    const std::lock_guard<std::mutex> hold(mutex_);
    return served_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd entry{listener_->Handle(), POLLIN, 0};
      // Waits here with a limit instead of blocking in Accept, so that stop_ is looked at again. A
      // timeout (0) and an error (-1) both go back to the loop condition.
      if (poll(&entry, 1, 50) != 1) continue;
      std::unique_ptr<NSquemot::Socket> socket = listener_->Accept();
      if (!socket->IsOpen()) continue;
      Served served;
      // A failed handshake is recorded too, with `secure` false and a null context, so it counts
      // towards Handshakes.
      if (listener_->AcceptHandShake(socket.get())) {
        auto* tls = dynamic_cast<NSquemot::OpenSSLSocket*>(socket.get());
        served.secure = true;
        // Read after the handshake, when a server-name callback may have switched the session to
        // another context, so this is the one really served.
        served.context = SSL_get_SSL_CTX(tls->Session());
        const unsigned char* protocol = nullptr;
        unsigned length = 0;
        SSL_get0_alpn_selected(tls->Session(), &protocol, &length);
        // With no protocol negotiated the length is 0 and `alpn` stays empty.
        served.alpn.assign(reinterpret_cast<const char*>(protocol), length);
        char buffer[256];
        // Reads until the client has nothing more or is gone. The entry is appended after this, so
        // a test sees a handshake when its connection is done with.
        while (socket->Read(buffer, sizeof buffer, 40, 0) > 0) {
        }
      }
      const std::lock_guard<std::mutex> hold(mutex_);
      served_.push_back(served);
    }
  }

  NSquemot::ListeningSocket* listener_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Served> served_;
  std::thread thread_;
};

struct ClientRun {
  int exit_code = -1;
  std::string output;
};

// One `openssl s_client` run against 127.0.0.1:`port`.
inline ClientRun RunSClient(const NSquemot::test_support::TestPki& pki, int port,
                            const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {pki.Tool(), "s_client", "-connect", "127.0.0.1:" + std::to_string(port)};
  command.insert(command.end(), arguments.begin(), arguments.end());
  NSquemot::test_support::ChildProcess client(command, pki.Path("s_client.log"));
  ClientRun run;
  // -1 stands for a client that did not start. The output is taken after the wait, so that it
  // holds what the client wrote up to then.
  run.exit_code = client.Started() ? client.WaitExit(20s) : -1;
  run.output = client.Output();
  return run;
}

}  // namespace vantorel::test_support
