// The outgoing HTTP client against nginx from Debian on loopback, in one
// run: 1000 sequential GETs of 1 KiB through the connection pool against a
// plain kept-open socket loop that writes the same head and reads the same
// answer (the pool's rate must be at least 0.8 of the loop's), and pooled
// HTTPS against HTTPS with a new connection and handshake for every request
// (at least 5 times the rate). Each figure is the median of interleaved
// pairs, reported with its spread and the load average.
//
// With CI=true a missing nginx or openssl fails the benchmark; elsewhere it
// is left out. The ratios are checked in real runs only: a smoke run under
// the sanitizers measures nothing worth comparing.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_child.h"
#include "foundation/net/socket.h"
#include "loopback_port.h"
#include "server_core/net/perform_http_request.h"
#include "smoke.h"

// NOLINTNEXTLINE(readability-redundant-declaration): POSIX asks the program to declare it

namespace {

using namespace std::chrono_literals;

constexpr const char* kClientBenchNginx = "/usr/sbin/nginx";
constexpr const char* kClientBenchOpenssl = "/usr/bin/openssl";

bool ClientBenchInCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// A child process; killed (SIGTERM, then SIGKILL) when dropped.
class ClientBenchFolder {
 public:
  ClientBenchFolder() {
    char pattern[] = "/tmp/vantorel-bench-XXXXXX";
    path_ = mkdtemp(pattern) != nullptr ? pattern : "";
  }
  ClientBenchFolder(const ClientBenchFolder&) = delete;
  ClientBenchFolder& operator=(const ClientBenchFolder&) = delete;
  ~ClientBenchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// nginx answering 1 KiB at /kib, plain on one port and TLS on another, with
// a certificate for 127.0.0.1 that is its own trust anchor.
class ClientBenchNginx {
 public:
  explicit ClientBenchNginx(const ClientBenchFolder& folder) {
    plain_port_ = ntohs(bench_support::FreeLoopbackPort());
    tls_port_ = ntohs(bench_support::FreeLoopbackPort());
    bench_support::BenchChild openssl({kClientBenchOpenssl,
                                       "req",
                                       "-x509",
                                       "-new",
                                       "-nodes",
                                       "-newkey",
                                       "ec",
                                       "-pkeyopt",
                                       "ec_paramgen_curve:P-256",
                                       "-keyout",
                                       folder / "key.pem",
                                       "-out",
                                       folder / "cert.pem",
                                       "-days",
                                       "2",
                                       "-subj",
                                       "/CN=127.0.0.1",
                                       "-addext",
                                       "subjectAltName=IP:127.0.0.1",
                                       "-addext",
                                       "basicConstraints=critical,CA:TRUE"},
                                      folder / "openssl.out");
    if (!openssl.Started() || openssl.Wait() != 0) return;
    const std::string body(1024, 'k');
    std::ofstream(folder / "nginx.conf")
        << "worker_processes 1;\npid " << folder / "nginx.pid"
        << ";\nerror_log " << folder / "error.log"
        << ";\n"
        << "events { worker_connections 1024; }\nhttp {\n  access_log off;\n  keepalive_requests 1000000;\n"
        << "  client_body_temp_path " << folder / "body"
        << ";\n  proxy_temp_path " << folder / "proxy"
        << ";\n"
        << "  fastcgi_temp_path " << folder / "fastcgi"
        << ";\n  uwsgi_temp_path " << folder / "uwsgi"
        << ";\n"
        << "  scgi_temp_path " << folder / "scgi"
        << ";\n"
        << "  server {\n    listen 127.0.0.1:" << plain_port_ << ";\n    listen 127.0.0.1:" << tls_port_ << " ssl;\n"
        << "    ssl_certificate " << folder / "cert.pem"
        << ";\n    ssl_certificate_key " << folder / "key.pem"
        << ";\n    location = /kib { default_type text/plain; return 200 \"" << body << "\"; }\n  }\n}\n";
    nginx_ = std::make_unique<bench_support::BenchChild>(
        std::vector<std::string>{kClientBenchNginx, "-e", folder / "error.log", "-p", folder.Path().string(), "-c",
                                 folder / "nginx.conf", "-g", "daemon off;"},
        folder / "nginx.out");
    ok_ = nginx_->Started() && bench_support::WaitForLoopbackPort(htons(plain_port_)) &&
          bench_support::WaitForLoopbackPort(htons(tls_port_));
    if (ok_) setenv("SSL_CERT_FILE", (folder / "cert.pem").c_str(), 1);
  }
  bool Ok() const { return ok_; }
  std::string Url(bool tls) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(tls ? tls_port_ : plain_port_) +
           "/kib";
  }
  uint16_t PlainPort() const { return plain_port_; }

 private:
  uint16_t plain_port_ = 0;
  uint16_t tls_port_ = 0;
  std::unique_ptr<bench_support::BenchChild> nginx_;
  bool ok_ = false;
};

// Seconds for `count` GETs through the engine; negative on a failure.
double TimeEngineGets(const std::string& url, vantorel::HttpClientPool* pool, int count) {
  const auto start = std::chrono::steady_clock::now();
  vantorel::HttpClientMessage message(0, 0, nullptr);
  for (int i = 0; i < count; ++i) {
    message.Reset();
    vantorel::HttpRequestParams params;
    params.url = url.c_str();
    params.pool = pool;
    params.name_cache = pool;
    if (!vantorel::PerformHttpRequest(message, params) || message.body.Available() != 1024) return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds for `count` GETs written by hand on one kept-open socket, each
// answer read to the end of its Content-Length; negative on a failure.
double TimeSocketLoop(uint16_t port, int count) {
  const std::string head =
      "GET /kib HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: vantorel/2.08.01.27\r\nAccept: */*\r\n"
      "Accept-Encoding: deflate, gzip\r\nConnection: Keep-Alive\r\nKeep-Alive: timeout=1800\r\n\r\n";
  const auto start = std::chrono::steady_clock::now();
  NSquemot::Socket socket(nullptr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (!socket.Connect(address, 8)) return -1;
  std::string answer;
  std::vector<char> block(32768);
  for (int i = 0; i < count; ++i) {
    if (socket.Write(head.data(), static_cast<int>(head.size())) != static_cast<int>(head.size())) return -1;
    answer.clear();
    std::size_t needed = std::string::npos;
    while (needed == std::string::npos || answer.size() < needed) {
      const int read = socket.Read(block.data(), static_cast<int>(block.size()), 40, 0);
      if (read <= 0) return -1;
      answer.append(block.data(), static_cast<std::size_t>(read));
      const std::size_t end = answer.find("\r\n\r\n");
      const std::size_t length = answer.find("Content-Length: ");
      if (end != std::string::npos && length != std::string::npos && length < end) {
        needed = end + 4 + std::stoul(answer.substr(length + 16));
      }
    }
  }
  (void)socket.Close();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void ReportPairs(benchmark::State& state, const std::string& name, const std::vector<double>& ratios) {
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  state.counters[name + "_median"] = Median(ratios);
  state.counters[name + "_min"] = *low;
  state.counters[name + "_max"] = *high;
}

void BM_PooledClientAgainstNginx(benchmark::State& state) {
  const bool tools = access(kClientBenchNginx, X_OK) == 0 && access(kClientBenchOpenssl, X_OK) == 0;
  if (!tools) {
    if (ClientBenchInCi()) state.SkipWithError("nginx or openssl missing");
    for (auto _ : state) state.SetLabel("nginx missing: no comparison");
    return;
  }
  ClientBenchFolder folder;
  ClientBenchNginx nginx(folder);
  if (!nginx.Ok()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  const int requests = bench_support::Sized(1000, 20);
  const int tls_requests = bench_support::Sized(200, 5);
  const int pairs = bench_support::Sized(5, 1);
  // Pools live as long as the process's does: their first connection and
  // context are made before the clock runs.
  vantorel::HttpClientPool pool;
  vantorel::HttpClientPool tls_pool;
  if (TimeEngineGets(nginx.Url(false), &pool, 1) <= 0 || TimeEngineGets(nginx.Url(true), &tls_pool, 1) <= 0) {
    state.SkipWithError("the first request failed");
    return;
  }
  for (auto _ : state) {
    std::vector<double> plain_ratios;
    std::vector<double> tls_ratios;
    for (int pair = 0; pair < pairs; ++pair) {
      const double pooled = TimeEngineGets(nginx.Url(false), &pool, requests);
      const double loop = TimeSocketLoop(nginx.PlainPort(), requests);
      const double pooled_tls = TimeEngineGets(nginx.Url(true), &tls_pool, tls_requests);
      const double fresh_tls = TimeEngineGets(nginx.Url(true), nullptr, tls_requests);
      if (pooled <= 0 || loop <= 0 || pooled_tls <= 0 || fresh_tls <= 0) {
        state.SkipWithError("a request failed");
        return;
      }
      // Rates compared: the pool's over the loop's, pooled over fresh.
      plain_ratios.push_back(loop / pooled);
      tls_ratios.push_back(fresh_tls / pooled_tls);
    }
    ReportPairs(state, "pool_vs_socket", plain_ratios);
    ReportPairs(state, "tls_pooled_vs_fresh", tls_ratios);
    double load[1] = {0};
    if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
    if (!bench_support::SmokeRun() && (Median(plain_ratios) < 0.8 || Median(tls_ratios) < 5)) {
      state.SkipWithError("the pooled client is slower than it must be");
      return;
    }
  }
}
BENCHMARK(BM_PooledClientAgainstNginx)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
