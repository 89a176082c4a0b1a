#pragma once
// An instance as the statistics see it, with counters, caches and maps the
// test sets: real managed caches, a context that is ready while the test
// says so, web totals and an optional mail service.
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "database/database.h"
#include "foundation/cache/managed_abstract_cache.h"
#include "statistics/statistics_host.h"

namespace vantorel::test_support {

// A managed cache with fixed levels; its hits and misses are recorded by the
// test through the cache's own counters.
class FixedLevelCache final : public NSquemot::ManagedAbstractCache {
 public:
  uint64_t Clear() override { return 0; }
  uint64_t PurgeByAge(int64_t /*cut_off*/) override { return 0; }
  uint64_t SizeByAge(int64_t /*now*/, NSquemot::AgeSums* /*sums*/) override { return 1000; }
  uint64_t EntryCount() override { return 10; }
  uint64_t SizeLimit() const override { return 5000; }
  uint16_t AgeLimit() const override { return 300; }

  // `count` hits each `seconds` after the entry's previous access.
  void Hit(int count, int64_t seconds) {
    for (int i = 0; i < count; ++i) (void)RecordHitInterval(0, seconds);
  }
};

// A document type's cache whose running totals the test sets.
class FakeTypeCacheStatistics final : public DocumentStatisticsSource {
 public:
  uint64_t loaded = 0;
  uint64_t state_hits = 0;
  uint64_t abssize = 0;  // running mean over the state hits

  void StatisticsDelta(NSquemot::StatRecord& out, const NSquemot::StatRecord* earlier) override {
    out = NSquemot::StatRecord{};
    out.loaded = loaded - (earlier != nullptr ? earlier->loaded : 0);
    out.state_cache.hits = state_hits - (earlier != nullptr ? earlier->state_cache.hits : 0);
    out.abssize = earlier != nullptr
                      ? NSquemot::MeanTakenOut(state_hits, abssize, earlier->state_cache.hits, earlier->abssize)
                      : abssize;
  }
};

class FakeStatisticsContext final : public StatisticsContext {
 public:
  FixedLevelCache query_cache;
  FixedLevelCache draft_cache;
  uint32_t users = 0;
  std::vector<std::pair<std::u16string, FakeTypeCacheStatistics*>> types;
  std::mutex query_lock;
  QueryStatMap queries;  // guarded by query_lock
  IndexStatMap indexes;  // guarded by query_lock
  std::mutex action_lock;
  std::map<std::u16string, ActionStat> actions;  // guarded by action_lock
  std::map<uint32_t, const FieldDefinition*> indexed_fields;

  NSquemot::ManagedAbstractCache& QueryResultCache() override { return query_cache; }
  NSquemot::ManagedAbstractCache& DraftCache() override { return draft_cache; }
  uint32_t UserCount() override { return users; }
  void ForEachDocumentType(
      const std::function<void(std::u16string_view name, DocumentStatisticsSource& cache)>& visit) override {
    for (auto& [name, cache] : types) visit(name, *cache);
  }
  void ReadQueryStatistics(const std::function<void(const QueryStatMap&, const IndexStatMap&)>& read) override {
    const std::lock_guard<std::mutex> hold(query_lock);
    read(queries, indexes);
  }
  void ReadActionStatistics(const std::function<void(std::u16string_view name, ActionStat& running)>& read) override {
    const std::lock_guard<std::mutex> hold(action_lock);
    for (auto& [name, stat] : actions) read(name, stat);
  }
  const FieldDefinition* IndexedField(uint32_t id) override {
    const auto field = indexed_fields.find(id);
    return field != indexed_fields.end() ? field->second : nullptr;
  }
  // One run of a query: both durations join the running means.
  void RecordQuery(const QueryStatKey& key, uint64_t query_us, uint64_t fetch_us) {
    const std::lock_guard<std::mutex> hold(query_lock);
    QueryStat& stat = queries[key];
    stat.avg = NSquemot::WeightedMean(stat.count, stat.avg, 1, query_us);
    stat.avg_fetch = NSquemot::WeightedMean(stat.count, stat.avg_fetch, 1, fetch_us);
    stat.sumsq += query_us * query_us;
    stat.sumsq_fetch += fetch_us * fetch_us;
    ++stat.count;
  }
};

class FakeMailSource final : public MailStatisticsSource {
 public:
  uint64_t sent = 0;
  void StatisticsDelta(MailStatistics& out, const MailStatistics* earlier) override {
    out.Clear();
    const auto before = earlier != nullptr ? earlier->profiles.find(1) : MailProfileMap::const_iterator{};
    const uint64_t sent_before = earlier != nullptr && before != earlier->profiles.end() ? before->second.sent : 0;
    out.profiles[1].sent = sent - sent_before;
    out.mailboxes = 1;
  }
};

class FakeStatisticsHost final : public StatisticsHost {
 public:
  InstanceCounterReading counters;
  JobCounters jobs;
  bool delete_statistics = false;
  FakeStatisticsContext* ready_context = nullptr;  // ready while set
  FakeMailSource* mail = nullptr;
  uint64_t web_requests = 0;  // running total
  int users_cleared = 0;

  InstanceCounterReading InstanceCounters() override { return counters; }
  JobCounters JobSchedulerCounters() override { return jobs; }
  bool DeleteStatisticsOn() override { return delete_statistics; }
  bool WithReadyContext(const std::function<void(StatisticsContext&)>& read) override {
    if (ready_context == nullptr) return false;
    read(*ready_context);
    return true;
  }
  void WebStatisticsDelta(WebStatistics& out, const WebStatistics* earlier, bool clear_users) override {
    out = WebStatistics{};
    out.requests = web_requests - (earlier != nullptr ? earlier->requests : 0);
    if (clear_users) ++users_cleared;
  }
  bool WithMailService(const std::function<void(MailStatisticsSource&)>& read) override {
    if (mail == nullptr) return false;
    read(*mail);
    return true;
  }

  // The stored slots' connection, when the test gives one; `reconnect`
  // makes it again once it was found lost.
  Database* database = nullptr;
  std::function<bool()> reconnect;
  NSquemot::GeneralLog* log = nullptr;
  bool wide_texts = true;
  std::recursive_timed_mutex database_mutex;

  std::unique_lock<std::recursive_timed_mutex> LockStatisticsDatabase() override {
    return std::unique_lock<std::recursive_timed_mutex>(database_mutex);
  }
  Database* OpenStatisticsDatabase() override {
    if (database != nullptr && !database->IsConnected() && (!reconnect || !reconnect())) return nullptr;
    return database;
  }
  NSquemot::GeneralLog* StatisticsLog() override { return log; }
  bool WideTextParameters() override { return wide_texts; }
};

// A clock the test turns.
struct TurnedClock {
  std::time_t now = 0;
  std::function<std::time_t()> AsClock() {
    return [this] { return now; };
  }
};

}  // namespace vantorel::test_support
