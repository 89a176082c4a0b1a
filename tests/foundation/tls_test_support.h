#pragma once
// Fixtures of the TLS tests: the real `openssl` tool as peer and maker of a
// test CA with leaf certificates, child processes that are always killed,
// and a context provider with one context per host name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/tls/openssl_handles.h"
#include "foundation/tls/tls_context.h"
#include "foundation/tls/tls_context_provider.h"
#include "foundation/tls/tls_init.h"
#include "read_file.h"
#include "socket_test_support.h"
#include "temporary_directory.h"

// NOLINTNEXTLINE(readability-redundant-declaration): POSIX asks the program to declare it
extern char** environ;

namespace NSquemot::test_support {

inline std::string FindOpenSslTool() {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    std::string candidate = directory + "/openssl";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Tests need the tool; in CI its absence is a failure, elsewhere a skip.
#define REQUIRE_OPENSSL_TOOL()                                                     \
  do {                                                                             \
    if (::NSquemot::test_support::FindOpenSslTool().empty()) {                     \
      const char* ci = std::getenv("CI");                                          \
      if (ci != nullptr && std::string(ci) == "true") FAIL() << "openssl missing"; \
      GTEST_SKIP() << "openssl tool not installed";                                \
    }                                                                              \
  } while (false)

// A child process whose output (stdout and stderr) goes to a file. It is
// killed when the object goes, whatever state it is in.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& arguments, const std::string& output_file) : output_file_(output_file) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Kill(); }

  bool Started() const { return pid_ > 0; }

  // The exit code, or -1 when the process did not end in time (it is
  // killed then).
  int WaitExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      const pid_t ended = waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
    return -1;
  }

  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::string Output() const { return vantorel::test_support::ReadFile(output_file_); }

 private:
  std::string output_file_;
  pid_t pid_ = -1;
};

// A test CA and, signed by it, leaf certificates for a.test, b.test and the
// address 127.0.0.1; also a self-signed certificate for a.test. All keys
// are ECDSA P-256.
class TestPki {
 public:
  TestPki() {
    tool_ = FindOpenSslTool();
    {
      std::ofstream config(dir_ / "openssl.cnf");
      config << "[req]\ndistinguished_name = dn\n[dn]\n"
             << "[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
             << "subjectKeyIdentifier = hash\n"
             << "[leaf_a]\nsubjectAltName = DNS:a.test\n"
             << "[leaf_b]\nsubjectAltName = DNS:b.test\n"
             << "[leaf_ip]\nsubjectAltName = IP:127.0.0.1\n";
    }
    ok_ = Run({"req",         "-x509",
               "-new",        "-nodes",
               "-newkey",     "ec",
               "-pkeyopt",    "ec_paramgen_curve:P-256",
               "-keyout",     Path("ca.key"),
               "-out",        Path("ca.pem"),
               "-days",       "2",
               "-subj",       "/CN=Vantorel Test CA",
               "-config",     Path("openssl.cnf"),
               "-extensions", "ca"}) &&
          MakeLeaf("a", "/CN=a.test", "leaf_a") && MakeLeaf("b", "/CN=b.test", "leaf_b") &&
          MakeLeaf("ip", "/CN=loopback", "leaf_ip") && Run({"req",         "-x509",
                                                            "-new",        "-nodes",
                                                            "-newkey",     "ec",
                                                            "-pkeyopt",    "ec_paramgen_curve:P-256",
                                                            "-keyout",     Path("self.key"),
                                                            "-out",        Path("self.pem"),
                                                            "-days",       "2",
                                                            "-subj",       "/CN=a.test",
                                                            "-config",     Path("openssl.cnf"),
                                                            "-extensions", "leaf_a"});
  }

  bool Ok() const { return ok_; }
  std::string Path(const std::string& name) const { return dir_ / name; }
  std::string Certificate(const std::string& leaf) const { return Path(leaf + ".pem"); }
  std::string Key(const std::string& leaf) const { return Path(leaf + ".key"); }
  std::string CaFile() const { return Path("ca.pem"); }
  const std::string& Tool() const { return tool_; }

  // Runs the tool to its end (at most 20 s); true on exit code 0.
  bool Run(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), tool_);
    ChildProcess child(arguments, Path("tool.log"));
    return child.Started() && child.WaitExit(std::chrono::seconds(20)) == 0;
  }

 private:
  bool MakeLeaf(const std::string& name, const std::string& subject, const std::string& section) {
    return Run({"req", "-new", "-nodes", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-keyout",
                Path(name + ".key"), "-out", Path(name + ".csr"), "-subj", subject, "-config", Path("openssl.cnf")}) &&
           Run({"x509", "-req", "-in", Path(name + ".csr"), "-CA", Path("ca.pem"), "-CAkey", Path("ca.key"),
                "-CAcreateserial", "-out", Path(name + ".pem"), "-days", "2", "-extfile", Path("openssl.cnf"),
                "-extensions", section});
  }

  vantorel::test_support::TemporaryDirectory dir_;
  std::string tool_;
  bool ok_ = false;
};

// A loopback port that was free a moment ago (for a peer that binds it
// itself).
inline int FreeLoopbackPort() {
  const int handle = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = BindLoopback(handle);
  close(handle);
  return ntohs(address.sin_port);
}

// Waits until something accepts connections on the loopback port.
inline bool WaitForListener(int port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    Socket probe(nullptr);
    if (probe.Connect(LoopbackAddress(htons(static_cast<std::uint16_t>(port))), 1)) return true;
    (void)probe.Close();  // the connect failed, so the shutdowns fail too; the handle is closed anyway
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Waits until the listener has a connection to accept.
inline bool WaitForConnection(int listener_handle, std::chrono::milliseconds limit) {
  pollfd entry{listener_handle, POLLIN, 0};
  return poll(&entry, 1, static_cast<int>(limit.count())) == 1;
}

// Contexts per host name (case as given) and a default one for clients
// without a name. Takes "http/1.1" by ALPN.
class TestContextProvider : public TlsContextProvider {
 public:
  SslContextRef ContextFor(const char* server_name) override {
    if (server_name == nullptr) return ShareContext(default_context_);
    const auto found = contexts_.find(server_name);
    return found != contexts_.end() ? ShareContext(found->second.get()) : nullptr;
  }
  bool AcceptAlpnProtocol(const unsigned char* protocol, unsigned length, SSL*) override {
    return std::string(reinterpret_cast<const char*>(protocol), length) == "http/1.1";
  }
  bool UsesAlpn() override { return true; }

  // A context from the PKI's leaf `leaf`, built from keys in memory.
  SSL_CTX* AddHost(const std::string& name, const TestPki& pki, const std::string& leaf) {
    FILE* certificate_file = std::fopen(pki.Certificate(leaf).c_str(), "r");
    FILE* key_file = std::fopen(pki.Key(leaf).c_str(), "r");
    X509* certificate = certificate_file ? PEM_read_X509(certificate_file, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key = key_file ? PEM_read_PrivateKey(key_file, nullptr, nullptr, nullptr) : nullptr;
    if (certificate_file) std::fclose(certificate_file);
    if (key_file) std::fclose(key_file);
    SslContextRef context = CreateTlsContextFromKeys(this, certificate, key);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return Add(name, std::move(context));
  }
  SSL_CTX* Add(const std::string& name, SslContextRef context) {
    SSL_CTX* raw = context.get();
    contexts_[name] = std::move(context);
    return raw;
  }
  void SetDefault(SSL_CTX* context) { default_context_ = context; }

 private:
  std::map<std::string, SslContextRef> contexts_;
  SSL_CTX* default_context_ = nullptr;
};

// Once per test process: OpenSSL ready, broken pipes ignored.
inline void InitTlsForTests() { ASSERT_TRUE(InitNetworkAndTls("/nonexistent/", false)); }

}  // namespace NSquemot::test_support
