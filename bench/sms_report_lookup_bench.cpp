// Looking up delivery-report entries: FindReportTarget over 100 000 open
// entries against a plain std::unordered_map lookup of the same keys (phone
// text and reference), both timed (thread CPU time) in each iteration of
// one run. The counter "ratio" is the store's rate over the map's;
// "crc_map_ratio" is the same for a plain map with the store's key hash.
#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/database.h"
#include "sms/sms_message.h"
#include "sms/sms_spooler.h"

namespace {

using vantorel::SMSMessage;
using vantorel::SmsReportKey;
using vantorel::SMSSpooler;

// The calling thread's CPU time in seconds: on a loaded machine the wall
// clock also counts the time others ran.
double ReportThreadSeconds() {
  timespec now{};
  (void)clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

constexpr int kReportEntries = 100000;
constexpr int64_t kReportProvider = 7;

struct PlainReportKeyHash {
  size_t operator()(const SmsReportKey& key) const {
    return std::hash<std::string>{}(key.phone) ^ (static_cast<size_t>(key.reference) * 0x9E3779B97F4A7C15ULL);
  }
};

void BM_FindReportTarget(benchmark::State& state) {
  vantorel::Database unconnected;
  SMSSpooler store(unconnected, nullptr);
  std::vector<std::unique_ptr<SMSMessage>> messages;
  std::vector<SmsReportKey> keys;
  std::unordered_map<SmsReportKey, SMSMessage*, PlainReportKeyHash> plain;
  messages.reserve(kReportEntries);
  keys.reserve(kReportEntries);
  for (int i = 0; i < kReportEntries; ++i) {
    // Phones of a few thousand recipients, references 0-255 each.
    keys.push_back(SmsReportKey{i % 256, "+42060" + std::to_string(1000000 + i / 256)});
    messages.push_back(std::make_unique<SMSMessage>(nullptr));
    messages.back()->phone = keys.back().phone;
    messages.back()->provider = kReportProvider;
  }
  // Each side is filled in a pass of its own, so neither one's entries lie
  // between the other's.
  {
    const NSquemot::ScopedWriteHold hold(store);
    for (int i = 0; i < kReportEntries; ++i) store.AddReportEntry(kReportProvider, keys[i], *messages[i]);
  }
  for (int i = 0; i < kReportEntries; ++i) plain.emplace(keys[i], messages[i].get());
  // The same keys through a plain map hashed like the store's entries: how
  // much of the distance to the plain map is the CRC-64 key hash itself.
  std::unordered_map<SmsReportKey, SMSMessage*, vantorel::SmsReportKeyHash> same_hash;
  for (int i = 0; i < kReportEntries; ++i) same_hash.emplace(keys[i], messages[i].get());
  double store_seconds = 0;
  double map_seconds = 0;
  double same_hash_seconds = 0;
  const auto time_store = [&] {
    const double start = ReportThreadSeconds();
    for (const SmsReportKey& key : keys) benchmark::DoNotOptimize(store.FindReportTarget(kReportProvider, key));
    store_seconds += ReportThreadSeconds() - start;
  };
  const auto time_map = [&keys](const auto& map, double& seconds) {
    const double start = ReportThreadSeconds();
    for (const SmsReportKey& key : keys) {
      const auto found = map.find(key);
      benchmark::DoNotOptimize(found != map.end() ? found->second : nullptr);
    }
    seconds += ReportThreadSeconds() - start;
  };
  int64_t lookups = 0;
  bool store_first = true;
  for (auto _ : state) {
    // The order alternates, so neither side always finds the other's lines
    // in the cache.
    if (store_first) time_store();
    time_map(plain, map_seconds);
    if (!store_first) time_store();
    time_map(same_hash, same_hash_seconds);
    store_first = !store_first;
    lookups += kReportEntries;
  }
  if (store_seconds > 0 && map_seconds > 0 && same_hash_seconds > 0) {
    state.counters["store/s"] = static_cast<double>(lookups) / store_seconds;
    state.counters["map/s"] = static_cast<double>(lookups) / map_seconds;
    state.counters["ratio"] = map_seconds / store_seconds;
    state.counters["crc_map_ratio"] = map_seconds / same_hash_seconds;
  }
  // The store lets the entries' references go before the messages are freed.
  for (auto& message : messages) message->UnlockWrite();
  for (auto& message : messages) (void)store.DropReports(*message, false);
}
BENCHMARK(BM_FindReportTarget)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
