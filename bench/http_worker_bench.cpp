// The connection workers against nginx from Debian: new connections per
// second with "Connection: close" (wrk as client) for a fixed 200 answer,
// both servers on the same CPUs (taskset), in the same run; and the
// resident memory and thread count of the process with 1000 idle keep-alive
// connections.
//
// CPUs: VANTOREL_BENCH_SERVER_CPUS (default "0-1") for both servers,
// VANTOREL_BENCH_CLIENT_CPUS (default "2-3") for wrk with
// VANTOREL_BENCH_CLIENTS connections (default 32); the wrk run lasts
// VANTOREL_BENCH_SECONDS seconds (default 2). With CI=true a missing nginx or
// wrk fails the benchmark; elsewhere the comparison is left out.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_child.h"
#include "certificates/listeners/listener_registry.h"
#include "foundation/net/socket.h"
#include "loopback_port.h"
#include "smoke.h"
#include "web/workers/http_worker.h"
#include "web/workers/serving_site.h"

namespace {

using namespace std::chrono_literals;

// Content-Length is 2 because the body is "ok"; change both together. nginx is configured below to
// return the same two-byte body with a 200, so the two servers do comparable work per request.
constexpr std::string_view kFixedAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kWrk = "/usr/bin/wrk";

// A variable that is set but empty counts as unset, so `CI=` behaves as if CI were absent.
// `fallback` must not be null, since it is turned into a std::string.
std::string Setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// Only the exact text "true" counts; "1" or "TRUE" do not.
bool InCi() { return Setting("CI", "") == "true"; }

// "0-1,3" -> the CPU set.
cpu_set_t CpuSet(const std::string& list) {
  // For "0-1,3" the first part has its dash at index 1, giving first 0 and last 1, so CPUs 0 and 1
  // are set; the part "3" has no dash, so first and last are both 3. An empty list leaves the set
  // empty.
  cpu_set_t set;
  CPU_ZERO(&set);
  std::stringstream parts(list);
  std::string part;
  while (std::getline(parts, part, ',')) {
    const std::size_t dash = part.find('-');
    // Without a dash, substr(0, npos) is the whole part, so a single number needs no separate
    // branch here.
    const int first = std::atoi(part.substr(0, dash).c_str());
    const int last = dash == std::string::npos ? first : std::atoi(part.substr(dash + 1).c_str());
    // Both ends are included. A reversed range such as "3-1" adds no CPU.
    for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
  }
  return set;
}

// A child process; killed (SIGTERM, then SIGKILL) when dropped.
// Runs wrk with "Connection: close" against 127.0.0.1:`port` (network byte
// order) on the client CPUs; the requests per second, or a negative value.
double ConnectionsPerSecond(uint16_t port, const std::filesystem::path& directory) {
  const std::string output = directory / "wrk.log";
  // With "Connection: close" each request needs a connection of its own, so wrk's requests per
  // second are also new connections per second. The connection count must be at least 2, because
  // wrk refuses fewer connections than threads and -t2 asks for two. The URL needs the port in
  // host byte order, hence ntohs.
  bench_support::BenchChild wrk({"/usr/bin/taskset", "-c", Setting("VANTOREL_BENCH_CLIENT_CPUS", "2-3"), kWrk, "-t2",
                                 "-c" + Setting("VANTOREL_BENCH_CLIENTS", "32"),
                                 "-d" + Setting("VANTOREL_BENCH_SECONDS", bench_support::Sized("2", "1")) + "s", "-H",
                                 "Connection: close", "http://127.0.0.1:" + std::to_string(ntohs(port)) + "/"},
                                output);
  // wrk prints its summary when it ends, so the log is read only after Wait has returned.
  if (!wrk.Started() || wrk.Wait() != 0) return -1;
  std::ifstream log(output);
  std::string line;
  // Stays negative if the log holds no rate line, which the caller treats as a failed run.
  double rate = -1;
  while (std::getline(log, line)) {
    if (line.rfind("Non-2xx", 0) == 0) return -2;
    // "Requests/sec:" is 13 characters long, so atof starts just behind the colon and skips the
    // padding: "Requests/sec:  41234.56" gives 41234.56.
    if (line.rfind("Requests/sec:", 0) == 0) rate = std::atof(line.c_str() + 13);
  }
  return rate;
}

// The site both benchmarks serve. Bindings and hosts are handed out by reference, so they are
// filled in before the listeners are opened. The object has to outlive the Pool built on it, whose
// destructor still uses it.
class BenchSite : public vantorel::ServingSite {
 public:
  // Atomic because Pool's destructor sets it from the benchmark thread while worker threads may be
  // reading it.
  class Flag : public NSquemot::StopSignal {
   public:
    bool IsSet() const override { return set.load(); }
    std::atomic<bool> set{false};
  };

  uint16_t WorkerCount() const override { return workers; }
  NSquemot::GeneralLog* Log() const override { return nullptr; }
  const vantorel::PortBindings& PlainBindings() const override { return plain; }
  const vantorel::PortBindings& TlsBindings() const override { return tls; }
  const vantorel::HostTable& Hosts() const override { return hosts; }
  NSquemot::StopSignal& ConnectionStopSignal() override { return stop; }
  // The request itself is ignored: `keep_alive` alone decides whether the connection is answered
  // once or held open unanswered.
  void HandleConnection(NSquemot::Socket& socket, char* /*head*/, std::size_t /*head_capacity*/,
                        std::size_t /*head_length*/, char* /*response*/, std::size_t /*response_capacity*/,
                        const char* /*host*/) override {
    if (keep_alive) {
      // Idle until the client leaves or the site stops.
      char buffer[64];
      // Only a result of -2 keeps the loop going. Any other one, received bytes included, ends the
      // handler and with it the idle connection.
      while (socket.Read(buffer, sizeof buffer, 4, 0) == -2) {
      }
      return;
    }
    (void)socket.Write(kFixedAnswer.data(), static_cast<int>(kFixedAnswer.size()));
  }

  uint16_t workers = 8;
  bool keep_alive = false;
  vantorel::PortBindings plain;
  vantorel::PortBindings tls;
  vantorel::HostTable hosts;
  Flag stop;
};

// A worker pool on a registry of its own serving `site` on `port`.
class Pool {
 public:
  // `port` is in network byte order, as FreeLoopbackPort returns it. The host table and the
  // bindings are filled before OpenSiteListeners, which gets them through the site.
  Pool(BenchSite& site, uint16_t port) : site_(site) {
    site.hosts["*"].accepted = true;
    site.plain = {{port, {htonl(INADDR_LOOPBACK)}}};
    // The worker is started only if the listeners opened; either failure shows in Ok().
    ok_ = registry_.OpenSiteListeners(&site, true, false) && vantorel::StartHttpWorker(registry_);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // The order matters. The stop flag comes first so that handlers idling on a connection can end,
  // then the listeners close and the workers are told to stop. The wait for a thread count of 0
  // keeps the registry and the site alive until no worker can touch them. The flag is not cleared
  // again, so a further Pool needs a fresh BenchSite.
  ~Pool() {
    site_.stop.set = true;
    registry_.CloseSiteListeners(&site_);
    registry_.SignalStop();
    while (registry_.WorkerThreadCount().load() > 0) std::this_thread::sleep_for(10ms);
  }
  bool Ok() const { return ok_; }
  vantorel::ListenerRegistry& Registry() { return registry_; }

 private:
  BenchSite& site_;
  vantorel::ListenerRegistry registry_;
  bool ok_ = false;
};

class TemporaryFolder {
 public:
  TemporaryFolder() {
    char pattern[] = "/tmp/vantorel-bench-XXXXXX";
    // mkdtemp writes the chosen name into `pattern`, which is why that is a local array and not a
    // literal. On failure the path stays empty and the destructor removes nothing.
    path_ = mkdtemp(pattern) != nullptr ? pattern : "";
  }
  // A copy would delete the directory while the other object still uses it.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Starts nginx on `port` with one worker per server CPU, answering a fixed
// 200 without an access log.
std::unique_ptr<bench_support::BenchChild> StartNginx(uint16_t port, int workers,
                                                      const std::filesystem::path& directory) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before nginx reads it. The pid file, error log and temp paths all lie in `directory`, so nginx
  // needs no write access to its system folders.
  std::ofstream(directory / "nginx.conf") << "worker_processes " << workers << ";\n"
                                          << "pid " << (directory / "nginx.pid").string() << ";\n"
                                          << "error_log " << (directory / "error.log").string() << ";\n"
                                          << "events { worker_connections 4096; }\n"
                                          << "http {\n  access_log off;\n"
                                          << "  client_body_temp_path " << directory.string() << "/body;\n"
                                          << "  proxy_temp_path " << directory.string() << "/proxy;\n"
                                          << "  fastcgi_temp_path " << directory.string() << "/fastcgi;\n"
                                          << "  uwsgi_temp_path " << directory.string() << "/uwsgi;\n"
                                          << "  scgi_temp_path " << directory.string() << "/scgi;\n"
                                          << "  server {\n    listen 127.0.0.1:" << ntohs(port) << ";\n"
                                          << "    location / { default_type text/plain; return 200 \"ok\"; }\n  }\n}\n";
  // "daemon off;" keeps nginx in the foreground; otherwise it would detach and the BenchChild
  // would no longer hold the running server. "-e" sets the error log used before the configuration
  // has been read.
  auto nginx = std::make_unique<bench_support::BenchChild>(
      std::vector<std::string>{"/usr/bin/taskset", "-c", Setting("VANTOREL_BENCH_SERVER_CPUS", "0-1"), kNginx, "-e",
                               (directory / "error.log").string(), "-p", directory.string(), "-c",
                               (directory / "nginx.conf").string(), "-g", "daemon off;"},
      directory / "nginx.out");
  // Returning null also drops the BenchChild, which ends an nginx that started but never listened.
  if (!nginx->Started() || !bench_support::WaitForLoopbackPort(port)) return nullptr;
  return nginx;
}

void BM_NewConnectionsPerSecond(benchmark::State& state) {
  const bool tools = access(kNginx, X_OK) == 0 && access(kWrk, X_OK) == 0 && access("/usr/bin/taskset", X_OK) == 0;
  if (!tools && InCi()) {
    state.SkipWithError("nginx, wrk or taskset missing");
    return;
  }
  const cpu_set_t server_cpus = CpuSet(Setting("VANTOREL_BENCH_SERVER_CPUS", "0-1"));
  cpu_set_t previous;
  // Kept so that this thread can leave the server CPUs again once the pool has started.
  sched_getaffinity(0, sizeof previous, &previous);
  for (auto _ : state) {
    // Outside CI the loop still runs, with a label and no counters, so the benchmark finishes
    // without an error.
    if (!tools) {
      state.SetLabel("nginx or wrk missing: no comparison");
      continue;
    }
    // Declared before the servers and wrk, so the directory is removed only after they have ended.
    TemporaryFolder folder;
    // The workers inherit the CPUs of the thread that starts the pool.
    sched_setaffinity(0, sizeof server_cpus, &server_cpus);
    BenchSite site;
    const uint16_t port = bench_support::FreeLoopbackPort();
    double ours = -1;
    {
      Pool pool(site, port);
      // Affinity belongs to a thread: this moves only the benchmark thread back, while workers
      // already started stay on the server CPUs.
      sched_setaffinity(0, sizeof previous, &previous);
      if (!pool.Ok() || !bench_support::WaitForLoopbackPort(port)) {
        state.SkipWithError("the worker pool did not listen");
        return;
      }
      // Measured inside the block, so the pool is gone before nginx starts and the two never
      // compete for the same CPUs.
      ours = ConnectionsPerSecond(port, folder.Path());
    }
    const uint16_t nginx_port = bench_support::FreeLoopbackPort();
    double theirs = -1;
    {
      // The default "0-1" gives CPU_COUNT 2 and so two nginx workers.
      std::unique_ptr<bench_support::BenchChild> nginx = StartNginx(nginx_port, CPU_COUNT(&server_cpus), folder.Path());
      if (!nginx) {
        state.SkipWithError("nginx did not start");
        return;
      }
      theirs = ConnectionsPerSecond(nginx_port, folder.Path());
    }
    // Also keeps a zero or negative rate out of the division below.
    if (ours <= 0 || theirs <= 0) {
      state.SkipWithError("wrk failed or saw answers other than 200");
      return;
    }
    state.counters["vantorel_conn_per_s"] = ours;
    state.counters["nginx_conn_per_s"] = theirs;
    // Above 1 means more connections per second than nginx: 30000 against 40000 gives 0.75.
    state.counters["ratio"] = ours / theirs;
  }
}
// One iteration is enough, since wrk's own duration sets the length of each measurement and the
// results are in the counters.
BENCHMARK(BM_NewConnectionsPerSecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // "VmRSS:" is 6 characters; atol skips the blanks and stops at the unit, so "VmRSS:  5120 kB"
    // gives 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// /proc/self/task holds one directory per thread, and directory_iterator leaves out "." and "..".
long ThreadCount() {
  long count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

void BM_IdleKeepAliveConnections(benchmark::State& state) {
  // A smoke run opens 20 connections.
  const int kConnections = bench_support::Sized(1000, 20);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  // Client and server ends are both in this process, so each connection takes two descriptors:
  // 1000 connections need 2 * 1000 + 64 = 2064. The soft limit is raised to the hard one, and
  // stays raised for the rest of the process.
  files.rlim_cur = files.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur < 2 * static_cast<rlim_t>(kConnections) + 64) {
    state.SkipWithError("too few descriptors for the idle connections");
    return;
  }
  for (auto _ : state) {
    BenchSite site;
    site.keep_alive = true;
    const uint16_t port = bench_support::FreeLoopbackPort();
    Pool pool(site, port);
    if (!pool.Ok() || !bench_support::WaitForLoopbackPort(port)) {
      state.SkipWithError("the worker pool did not listen");
      return;
    }
    // Threads the pool is still starting get time to appear in the baseline, so they are not
    // counted as added by the connections.
    std::this_thread::sleep_for(100ms);
    const long resident_before = ResidentKilobytes();
    const long threads_before = ThreadCount();
    std::vector<int> clients;
    clients.reserve(kConnections);
    const std::string head = "GET / HTTP/1.1\r\nHost: bench.test\r\nConnection: keep-alive\r\n\r\n";
    for (int i = 0; i < kConnections; ++i) {
      const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // Already in network byte order, so no htons here.
      address.sin_port = port;
      if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          send(client, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
        // A failed client is left out of `clients`, so the wait below does not expect the server
        // to count it.
        close(client);
        continue;
      }
      clients.push_back(client);
      // One connect at a time reaches the worker before the next: the
      // listening backlog is small, and a dropped connect waits a second
      // for the kernel's retry.
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      // After the third successful client, for example, this waits until the site counts 3 active
      // connections, or goes on after five seconds.
      while (site.active_connections.load() < static_cast<int32_t>(clients.size()) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100us);
      }
    }
    // The number the site really holds, which can be below the number asked for.
    state.counters["connections"] = static_cast<double>(site.active_connections.load());
    state.counters["rss_mib"] = static_cast<double>(ResidentKilobytes()) / 1024.0;
    // Growth since the baseline spread over the connections: 8000 KiB more with 1000 connections
    // reports 8.
    state.counters["rss_added_kib_per_conn"] =
        static_cast<double>(ResidentKilobytes() - resident_before) / static_cast<double>(kConnections);
    state.counters["threads"] = static_cast<double>(ThreadCount());
    state.counters["threads_added"] = static_cast<double>(ThreadCount() - threads_before);
    for (const int client : clients) close(client);
    if (site.active_connections.load() == 0 && !clients.empty()) state.SkipWithError("no connection was served");
  }
}
BENCHMARK(BM_IdleKeepAliveConnections)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
