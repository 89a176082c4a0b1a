// A forced renewal pass over 1 000 configurations of which none is due and
// none changed on disk, against 1 000 plain `stat` calls on the same chain
// files. Each run times both alternately and reports the pass / stat ratio,
// which should stay within 2: with nothing to do the pass costs little more
// than looking at the files.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "certificates/configs/certificate_environment.h"
#include "certificates/configs/renewal_signals.h"
#include "certificates/listeners/certificate_config.h"
#include "certificates/listeners/listener_registry.h"
#include "certificates/renewal/certificate_renewal.h"
#include "smoke.h"

namespace {

using namespace vantorel;
using Clock = std::chrono::steady_clock;

// A smoke run passes over 10 configurations.
const int kConfigurations = bench_support::Sized(1000, 10);
constexpr int64_t kYear = int64_t{365} * 86400;

// Keeps the process's housekeeping wait out of the measurement.
class QuietSignals final : public RenewalSignals {
 public:
  void WakeHousekeeping() override {}
  uint32_t HousekeepingWait() const override { return wait_; }
  void SetHousekeepingWait(uint32_t milliseconds) override { wait_ = milliseconds; }

 private:
  uint32_t wait_ = 300000;
};

// 1 000 registered configurations, each with a chain file of its own, valid
// for a year and loaded at the file's present time.
class QuietRegistry {
 public:
  QuietRegistry() : folder_(std::filesystem::temp_directory_path() / ("renewal_bench_" + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder_);
    environment_.renewal_signals = &signals_;
    const auto now = static_cast<int64_t>(std::time(nullptr));
    for (int i = 0; i < kConfigurations; ++i) {
      auto configuration = std::make_unique<CertificateConfig>();
      configuration->chain_file = (folder_ / ("site" + std::to_string(i) + ".pem")).string();
      configuration->key_file = (folder_ / ("site" + std::to_string(i) + ".key")).string();
      std::ofstream(configuration->chain_file) << "-----BEGIN CERTIFICATE-----\n";
      if (!configuration->RefreshFileTime()) ok_ = false;
      configuration->source = 1;
      configuration->lead_days = 30;
      configuration->host_name = "site" + std::to_string(i) + ".test";
      configuration->not_after = now + kYear;
      configuration->context.reset(SSL_CTX_new(TLS_server_method()));
      chains_.push_back(configuration->chain_file);
      if (!registry_.AddConfiguration(std::move(configuration))) ok_ = false;
    }
  }
  ~QuietRegistry() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  QuietRegistry(const QuietRegistry&) = delete;
  QuietRegistry& operator=(const QuietRegistry&) = delete;

  bool Ok() const { return ok_; }
  // Nanoseconds of one forced pass.
  double TimePass() {
    const auto now = static_cast<int64_t>(std::time(nullptr));
    const auto start = Clock::now();
    benchmark::DoNotOptimize(RenewCertificates(environment_, now, true));
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  }
  // Nanoseconds of one stat call on each chain file.
  double TimeStats() {
    const auto start = Clock::now();
    for (const std::string& chain : chains_) {
      struct stat status {};
      benchmark::DoNotOptimize(stat(chain.c_str(), &status));
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  }

 private:
  std::filesystem::path folder_;
  ListenerRegistry registry_;
  QuietSignals signals_;
  CertificateEnvironment environment_{registry_};
  std::vector<std::string> chains_;
  bool ok_ = true;
};

void BM_QuietForcedRenewalPass(benchmark::State& state) {
  static QuietRegistry registry;
  if (!registry.Ok()) {
    state.SkipWithError("the configurations could not be made");
    return;
  }
  double pass_total = 0;
  double stat_total = 0;
  for (auto _ : state) {
    pass_total += registry.TimePass();
    stat_total += registry.TimeStats();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["us_pass"] = pass_total / runs / 1000;
  state.counters["us_1000_stats"] = stat_total / runs / 1000;
  state.counters["ratio_pass_to_stats"] = stat_total > 0 ? pass_total / stat_total : 0;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kConfigurations);
}
BENCHMARK(BM_QuietForcedRenewalPass)->Unit(benchmark::kMicrosecond);

}  // namespace
