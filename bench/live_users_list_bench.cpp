// The live-users list of 1 000 cached users as one live user's push sends
// it: built (each user's element for that viewer) and compressed, against
// the compression alone of the same bytes built in advance. Each push also
// reports its allocations: the C++ ones and, in trees without a sanitizer,
// every heap allocation (zlib's included).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "counting_allocator.h"
// After counting_allocator.h, as it asks.
#include "counting_malloc.h"
#include "users/user_details_fixture.h"
#include "users/user_manager.h"
#include "web/request/http_request.h"
#include "web/response/answer_compression.h"
#include "web/site/live_connections.h"

namespace {

using vantorel::test_support::DetailedUser;

constexpr int64_t kUsers = 1000;
constexpr int64_t kViewerKey = 1;
// The defaults of the settings "compression" and "compression_min_size".
constexpr int kLevel = 8;
constexpr uint32_t kMinSize = 200;

// A directory's worth of users: Czech names, a text with an ampersand, the
// live right for most, a few administrators.
std::vector<DetailedUser> DirectoryUsers() {
  std::vector<DetailedUser> users;
  users.reserve(kUsers);
  for (int64_t key = 1; key <= kUsers; ++key) {
    std::u16string number;
    for (const char digit : std::to_string(key)) number.push_back(static_cast<char16_t>(digit));
    DetailedUser user;
    user.key = key;
    user.texts = {u"novak" + number,
                  u"Jan Novák " + number,
                  u"jan.novak" + number + u"@firma.cz",
                  u"Účetnictví",
                  u"Finance & daně",
                  u"Referent",
                  u"Jan",
                  u"Novák",
                  u"Ing.",
                  u"",
                  u"EMP-" + number,
                  u"Petr Svoboda",
                  u"+420 541 123 " + number,
                  u"+420 777 123 " + number,
                  u"Masarykova " + number + u", Brno",
                  u"",
                  u"cs"};
    user.role = static_cast<uint16_t>(1 + key % 5);
    user.division = 1 + key % 12;
    user.internal_id = 77000000 + key;
    user.sms = key % 3 == 0 ? u'Y' : u'N';
    if (key % 10 != 0) user.rights.push_back(vantorel::kRightLive);
    if (key % 100 == 0) user.rights.push_back(vantorel::kRightAdmin);
    user.last_logon = 1700000000 + key;
    users.push_back(std::move(user));
  }
  return users;
}

struct ListWorld {
  ListWorld() {
    manager.ReplaceTable(vantorel::test_support::DetailedTable(DirectoryUsers()));
    web.live_user = kViewerKey;
    // Looked up once the table is in place.
    viewer = manager.FindUserByKey(kViewerKey);
  }

  // The built list, sized for the push's statistics.
  std::string Built() {
    std::string body;
    vantorel::BuildLiveUsersList(&manager, *viewer, &web, body);
    return body;
  }
  // Compresses `body` as the push does, in the coding of a browser that
  // accepts "gzip, deflate".
  bool Compress(std::string& body) {
    vantorel::HttpRequest push(false);
    push.accepted_coding = vantorel::kCodingGzip | vantorel::kCodingDeflate;
    push.reply_length = body.size();
    return vantorel::CompressBuiltAnswer(push, body, kLevel, kMinSize, statistics);
  }

  vantorel::test_support::FakeUserContext context;
  vantorel::UserManager manager{context};
  vantorel::test_support::FakeWebServer web;
  const vantorel::UserEntry* viewer = nullptr;
  vantorel::CompressionStatistics statistics;
};

std::size_t HeapAllocations() {
  return bench_support::kCountsMalloc ? bench_support::malloc_count.load() : bench_support::allocation_count.load();
}

void BM_LiveUsersListPush(benchmark::State& state) {
  ListWorld world;
  std::size_t built = 0;
  std::size_t sent = 0;
  const std::size_t heap_before = HeapAllocations();
  const std::size_t new_before = bench_support::allocation_count.load();
  for (auto _ : state) {
    std::string body = world.Built();
    built = body.size();
    if (!world.Compress(body)) {
      state.SkipWithError("the list was not compressed");
      return;
    }
    sent = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["bytes"] = static_cast<double>(built);
  state.counters["compressed"] = static_cast<double>(sent);
  state.counters["allocs_per_push"] =
      benchmark::Counter(static_cast<double>(HeapAllocations() - heap_before), benchmark::Counter::kAvgIterations);
  state.counters["new_per_push"] = benchmark::Counter(
      static_cast<double>(bench_support::allocation_count.load() - new_before), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LiveUsersListPush)->Unit(benchmark::kMillisecond);

// The reference: the same bytes, built before the timing, only compressed.
// The copy that each round compresses is made with the timing paused.
void BM_CompressPreparedList(benchmark::State& state) {
  ListWorld world;
  const std::string prepared = world.Built();
  for (auto _ : state) {
    state.PauseTiming();
    std::string body = prepared;
    state.ResumeTiming();
    if (!world.Compress(body)) {
      state.SkipWithError("the list was not compressed");
      return;
    }
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["bytes"] = static_cast<double>(prepared.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompressPreparedList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
