#pragma once
// What the statistics read of their instance: its counters, its job
// scheduler's counters, the application context while it is ready, the web
// site and the mail-synchronisation service. The server instance implements
// it; the statistics never reach the instance in any other way.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "foundation/cache/cache_statistics.h"
#include "foundation/cache/managed_abstract_cache.h"
#include "foundation/log/general_log.h"
#include "server_core/statistics/intern_pool.h"
#include "statistics/job_counters.h"
#include "statistics/statistics_records.h"
#include "web/web_statistics.h"

namespace vantorel {

class Database;
class FieldDefinition;

// The instance's own counters, read without a lock.
struct InstanceCounterReading {
  uint32_t looptime = 0;  // the main loop's current wait, ms
  uint64_t disposed = 0;  // bytes the cache purges released
  uint64_t dberrors = 0;
  ServiceControlCounts service_controls;
};

// A document type's cache as the roll-over reads it.
class DocumentStatisticsSource {
 public:
  virtual ~DocumentStatisticsSource() = default;
  // The cache's statistics now, as differences to `earlier` when given.
  virtual void StatisticsDelta(NSquemot::StatRecord& out, const NSquemot::StatRecord* earlier) = 0;
};

// The ready application context as the statistics read it.
class StatisticsContext {
 public:
  virtual ~StatisticsContext() = default;
  virtual NSquemot::ManagedAbstractCache& QueryResultCache() = 0;
  virtual NSquemot::ManagedAbstractCache& DraftCache() = 0;
  virtual uint32_t UserCount() = 0;
  // Every document type in registration order, with its name and its cache.
  virtual void ForEachDocumentType(
      const std::function<void(std::u16string_view name, DocumentStatisticsSource& cache)>& visit) = 0;
  // Runs `read` holding the context's query-statistics lock, with the
  // running query statistics (keys interned by the owning Statistics) and
  // the index uses.
  virtual void ReadQueryStatistics(const std::function<void(const QueryStatMap&, const IndexStatMap&)>& read) = 0;
  // Runs `read` holding the call-statistics lock with every service's
  // running call statistics by name; what `read` writes (the reset of the
  // largest depth) stays.
  virtual void ReadActionStatistics(const std::function<void(std::u16string_view name, ActionStat& running)>& read) = 0;
  // The field registered under `id` when it reports itself indexed; null
  // for an id no field has, or a field that is not indexed.
  virtual const FieldDefinition* IndexedField(uint32_t /*id*/) { return nullptr; }
};

// The mail-synchronisation service's statistics.
class MailStatisticsSource {
 public:
  virtual ~MailStatisticsSource() = default;
  virtual void StatisticsDelta(MailStatistics& out, const MailStatistics* earlier) = 0;
};

class StatisticsHost {
 public:
  virtual ~StatisticsHost() = default;

  virtual InstanceCounterReading InstanceCounters() = 0;
  virtual JobCounters JobSchedulerCounters() = 0;
  // The instance setting that deletes the stored rows of a reused slot.
  virtual bool DeleteStatisticsOn() = 0;
  // Runs `read` with the application context while it exists and is ready
  // (kept so until `read` returns); false, without running it, otherwise.
  virtual bool WithReadyContext(const std::function<void(StatisticsContext&)>& read) = 0;
  // The web site's counters as differences to `earlier`; with `clear_users`
  // the users seen are forgotten. Leaves `out` zero without a web site.
  virtual void WebStatisticsDelta(WebStatistics& out, const WebStatistics* earlier, bool clear_users) = 0;
  // Runs `read` with the mail-synchronisation service while the instance has
  // one; false otherwise.
  virtual bool WithMailService(const std::function<void(MailStatisticsSource&)>& read) = 0;

  // Where the slots are stored: the instance's main connection, used under
  // its mutex. The lock owns nothing when the wait for the mutex ran out.
  virtual std::unique_lock<std::recursive_timed_mutex> LockStatisticsDatabase() { return {}; }
  // Under that lock: the main connection, made when there is none or the
  // one there was found lost; null, after the reason went to the log, when
  // it cannot be made.
  virtual Database* OpenStatisticsDatabase() { return nullptr; }
  // The instance's log, where the stored slots' failures go.
  virtual NSquemot::GeneralLog* StatisticsLog() { return nullptr; }
  // Names are bound as the wide SQL text type (the setting unicodedb), else
  // as the narrow one.
  virtual bool WideTextParameters() { return true; }
};

// The system part of the instance now, as differences to `earlier` when
// given: the instance and job counters always, the context's caches, query,
// index and action statistics and user count while it is ready. Service
// names are interned in `names`, so an earlier entry is found by the name's
// text; reading the action statistics resets their largest depths.
void MakeSystemStatistics(StatisticsHost& host, InternPool& names, SystemStatistics& out,
                          const SystemStatistics* earlier);
// The roll-over's system part: `out` as differences to `running`, which then
// adds `out` in, as SystemStatistics::Accumulate would (`mem` is left to the
// caller).
void RollSystemStatistics(StatisticsHost& host, InternPool& names, SystemStatistics& out, SystemStatistics& running);

}  // namespace vantorel
