// send-request against nginx from Debian on loopback, in one run: 1000
// sequential actions (output="xml", through the process's connection pool)
// for a 1 KiB XML file, against 1000 direct SendHttpRequest calls with the
// same arguments and pool whose answers are converted into the same reply
// form. The goal is 0.9 of the direct calls' rate. Each figure is the median
// of interleaved pairs, reported with its spread and the load average; the
// heap allocations per action and per direct call are reported beside.
//
// With CI=true a missing nginx fails the benchmark; elsewhere it is left
// out. The ratio is checked in real runs only: a smoke run under the
// sanitizers measures nothing worth comparing.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDomDocument>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actions/action_dispatcher.h"
#include "actions/files/file_output_host.h"
#include "actions/outbound/send_request_action.h"
#include "bench_action_host.h"
#include "bench_child.h"
#include "counting_allocator.h"
// After counting_allocator.h, as it asks.
#include "counting_malloc.h"
#include "foundation/buffer/buffer.h"
#include "loopback_port.h"
#include "server_core/net/http_client_owner.h"
#include "server_core/net/perform_http_request.h"
#include "smoke.h"
#include "support/quiet_file_output_host.h"

namespace {

constexpr const char* kSendBenchNginx = "/usr/sbin/nginx";

bool SendBenchInCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// nginx serving the file kib.xml (1 KiB) of a temporary folder.
class SendBenchNginx {
 public:
  SendBenchNginx() {
    char pattern[] = "/tmp/vantorel-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    port_ = ntohs(bench_support::FreeLoopbackPort());
    std::string xml = "<a>";
    xml.append(1024 - 8, 'k');
    xml += "</a>\n";
    std::ofstream(folder_ / "kib.xml") << xml;
    // nginx's worker, not root, reads the file.
    std::error_code ignored;
    std::filesystem::permissions(
        folder_,
        std::filesystem::perms::owner_all | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
        ignored);
    const auto at = [this](const char* name) { return (folder_ / name).string(); };
    std::ofstream(folder_ / "nginx.conf")
        << "worker_processes 1;\npid " << at("nginx.pid") << ";\nerror_log " << at("error.log") << ";\n"
        << "events { worker_connections 1024; }\nhttp {\n  access_log off;\n  keepalive_requests 1000000;\n"
        << "  types { text/xml xml; }\n  client_body_temp_path " << at("body") << ";\n  proxy_temp_path " << at("proxy")
        << ";\n  fastcgi_temp_path " << at("fastcgi") << ";\n  uwsgi_temp_path " << at("uwsgi")
        << ";\n  scgi_temp_path " << at("scgi") << ";\n  server {\n    listen 127.0.0.1:" << port_ << ";\n    root "
        << folder_.string() << ";\n  }\n}\n";
    nginx_ = std::make_unique<bench_support::BenchChild>(
        std::vector<std::string>{kSendBenchNginx, "-e", at("error.log"), "-p", folder_.string(), "-c", at("nginx.conf"),
                                 "-g", "daemon off;"},
        at("nginx.out"));
    ok_ = nginx_->Started() && bench_support::WaitForLoopbackPort(htons(port_));
  }
  SendBenchNginx(const SendBenchNginx&) = delete;
  SendBenchNginx& operator=(const SendBenchNginx&) = delete;
  ~SendBenchNginx() {
    nginx_.reset();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  bool Ok() const { return ok_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/kib.xml"; }

 private:
  std::filesystem::path folder_;
  uint16_t port_ = 0;
  std::unique_ptr<bench_support::BenchChild> nginx_;
  bool ok_ = false;
};

// The OAuth client's host as the instance's: requests go through
// SendHttpRequest and the process's pool.
class BenchOAuthHost final : public vantorel::OAuthClientHost {
 public:
  std::optional<vantorel::HeldBearer> HoldBearer(std::string_view /*profile*/, std::string_view /*scope*/,
                                                 const vantorel::UserEntry* /*user*/, std::string_view /*target*/,
                                                 vantorel::OAuthToken* /*request_token*/,
                                                 NSquemot::GeneralLog* /*log*/) override {
    return std::nullopt;
  }
  std::optional<vantorel::WebAuthProfile> ServerProfile(std::string_view /*profile*/, std::string_view /*target*/,
                                                        const vantorel::UserEntry* /*user*/,
                                                        NSquemot::GeneralLog* /*log*/) override {
    return std::nullopt;
  }
};

class BenchOutboundHost final : public vantorel::OutboundRequestHost {
 public:
  vantorel::OutboundSettings OutboundRequestSettings() const override {
    vantorel::OutboundSettings settings;
    settings.allow_local_requests = true;  // nginx listens on loopback
    return settings;
  }
  bool SendAuthorizedRequest(vantorel::HttpClientMessage& message, vantorel::AuthorizedRequest request,
                             NSquemot::GeneralLog* log) override {
    return vantorel::SendAuthorizedRequest(oauth_, message, std::move(request), log);
  }
  vantorel::FileOutputHost& AnswerFileOutputHost() override { return files_; }

 private:
  BenchOAuthHost oauth_;
  vantorel::test_support::QuietFileOutputHost files_;
};

std::size_t HeapAllocations() {
  return bench_support::kCountsMalloc ? bench_support::malloc_count.load() : bench_support::allocation_count.load();
}

// One side's time in seconds (negative on a failure) and its heap
// allocations.
struct SideRun {
  double seconds = -1;
  std::size_t allocations = 0;
};

// `count` send-request actions.
SideRun TimeActions(bench_support::BenchActionHost& host, const QDomElement& request, int count) {
  SideRun run;
  const std::size_t allocations = HeapAllocations();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    bench_support::BenchActionCall call(host, request);
    if (!vantorel::ExecuteActions(call.frame) || call.reply.Available() < 1024) return run;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.allocations = HeapAllocations() - allocations;
  return run;
}

// The owner the action reads its answers for: the answer's content type is
// taken, nothing of a caller's request is passed on.
class DirectAnswerOwner final : public vantorel::HttpClientOwner {
 public:
  std::vector<std::pair<std::string_view, std::string_view>> ReceivedHeaders() const override { return {}; }
  std::vector<std::pair<std::string_view, std::string_view>> ReceivedCookies() const override { return {}; }
  void AddAnswerHeaderLine(std::string /*line*/) override {}
};

// `count` direct calls with the arguments the action passes (its message
// set-up, destination rule and pool), each answer converted as output="xml"
// converts it.
SideRun TimeDirect(const std::string& url, int count) {
  SideRun run;
  const std::vector<std::string> headers;
  const vantorel::DestinationCheck destination{true};
  DirectAnswerOwner owner;
  const std::size_t allocations = HeapAllocations();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    vantorel::HttpClientMessage message(1, 0, &owner);
    vantorel::HttpRequestParams params;
    params.url = url.c_str();
    params.extra_headers = &headers;
    params.destination = &destination;
    NSquemot::Buffer reply;
    if (!vantorel::SendHttpRequest(message, params, true, true) ||
        !message.ConvertBody(reply, vantorel::kAnswerXml, true, message.status, nullptr) || reply.Available() < 1024) {
      return run;
    }
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.allocations = HeapAllocations() - allocations;
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_SendRequestAgainstDirectCalls(benchmark::State& state) {
  if (access(kSendBenchNginx, X_OK) != 0) {
    if (SendBenchInCi()) state.SkipWithError("nginx missing");
    for (auto _ : state) state.SetLabel("nginx missing: no comparison");
    return;
  }
  SendBenchNginx nginx;
  if (!nginx.Ok()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  bench_support::BenchActionHost host;
  BenchOutboundHost outbound;
  if (!vantorel::RegisterOutboundActions(host.registry, outbound)) {
    state.SkipWithError("send-request did not register");
    return;
  }
  QDomDocument document;
  const QString text =
      QStringLiteral("<r><send-request output=\"xml\" url=\"%1\"/></r>").arg(QString::fromStdString(nginx.Url()));
  if (!document.setContent(text)) {
    state.SkipWithError("the request did not parse");
    return;
  }
  const int requests = bench_support::Sized(1000, 20);
  const int pairs = bench_support::Sized(5, 1);
  // The pool's first connection is made before the clock runs.
  if (TimeDirect(nginx.Url(), 1).seconds <= 0 || TimeActions(host, document.documentElement(), 1).seconds <= 0) {
    state.SkipWithError("the first request failed");
    return;
  }
  for (auto _ : state) {
    std::vector<double> ratios;
    std::size_t action_allocations = 0;
    std::size_t direct_allocations = 0;
    for (int pair = 0; pair < pairs; ++pair) {
      // Each side goes first in every other pair.
      SideRun actions;
      SideRun direct;
      if (pair % 2 == 0) {
        actions = TimeActions(host, document.documentElement(), requests);
        direct = TimeDirect(nginx.Url(), requests);
      } else {
        direct = TimeDirect(nginx.Url(), requests);
        actions = TimeActions(host, document.documentElement(), requests);
      }
      if (actions.seconds <= 0 || direct.seconds <= 0) {
        state.SkipWithError("a request failed");
        return;
      }
      ratios.push_back(direct.seconds / actions.seconds);  // the actions' rate over the direct calls'
      state.counters["actions_rate_" + std::to_string(pair)] = requests / actions.seconds;
      state.counters["direct_rate_" + std::to_string(pair)] = requests / direct.seconds;
      action_allocations += actions.allocations;
      direct_allocations += direct.allocations;
    }
    const double calls = static_cast<double>(requests) * pairs;
    state.counters["allocations_per_action"] = static_cast<double>(action_allocations) / calls;
    state.counters["allocations_per_direct_call"] = static_cast<double>(direct_allocations) / calls;
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    state.counters["actions_vs_direct_median"] = Median(ratios);
    state.counters["actions_vs_direct_min"] = *low;
    state.counters["actions_vs_direct_max"] = *high;
    double load[1] = {0};
    if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
    // Short of the goal, the figures still go out: scripts/lib/bench_ratios.py
    // reports them against it.
    if (!bench_support::SmokeRun() && Median(ratios) < 0.9) state.SetLabel("short of 0.9");
  }
}
BENCHMARK(BM_SendRequestAgainstDirectCalls)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
