#include <string>

#include "statistics/map_refill.h"
#include "statistics/statistics_host.h"

namespace vantorel {
namespace {

using NSquemot::MeanTakenOut;
using NSquemot::StatDeviation;

// Running totals only grow; a reading below the earlier one (a reset
// producer) counts as nothing new.
uint64_t SystemTotalSince(uint64_t now, uint64_t earlier) { return now > earlier ? now - earlier : 0; }

template <typename Map, typename Key>
const typename Map::mapped_type* EarlierEntry(const Map* earlier, const Key& key) {
  if (earlier == nullptr) return nullptr;
  const auto it = earlier->find(key);
  return it == earlier->end() ? nullptr : &it->second;
}

QueryStat QueryStatSince(const QueryStat& running, const QueryStat* earlier) {
  QueryStat out;
  if (earlier == nullptr) {
    out = running;
  } else {
    out.count = SystemTotalSince(running.count, earlier->count);
    out.sumsq = SystemTotalSince(running.sumsq, earlier->sumsq);
    out.sumsq_fetch = SystemTotalSince(running.sumsq_fetch, earlier->sumsq_fetch);
    out.avg = MeanTakenOut(running.count, running.avg, earlier->count, earlier->avg);
    out.avg_fetch = MeanTakenOut(running.count, running.avg_fetch, earlier->count, earlier->avg_fetch);
  }
  out.disperse = StatDeviation(out.count, out.avg, out.sumsq);
  out.disperse_fetch = StatDeviation(out.count, out.avg_fetch, out.sumsq_fetch);
  return out;
}

ActionStat ActionStatSince(const ActionStat& running, const ActionStat* earlier) {
  using NSquemot::SaturatingAdd;
  ActionStat out;
  if (earlier == nullptr) {
    out = running;
    out.disperse = StatDeviation(SaturatingAdd(running.success, running.fail), running.avg, running.sumsq);
    return out;
  }
  out.success = SystemTotalSince(running.success, earlier->success);
  out.fail = SystemTotalSince(running.fail, earlier->fail);
  out.sumsq = SystemTotalSince(running.sumsq, earlier->sumsq);
  out.avg = MeanTakenOut(SaturatingAdd(running.success, running.fail), running.avg,
                         SaturatingAdd(earlier->success, earlier->fail), earlier->avg);
  out.disperse = StatDeviation(SaturatingAdd(out.success, out.fail), out.avg, out.sumsq);
  out.max_depth = running.max_depth;
  return out;
}

// The system part now into `out`. Without `running`, as differences to
// `earlier` (may be null). With it, as differences to `running`, which then
// adds `out` in: each entry of the context's maps finds its earlier reading
// and its running total in one place, one look-up, instead of a look-up to
// take the difference and another to add it back.
void FillSystemStatistics(StatisticsHost& host, InternPool& names, SystemStatistics& out,
                          const SystemStatistics* earlier, SystemStatistics* running) {
  // The call statistics' map is refilled in place: an hour's slot meets
  // mostly the services it held 35 days before, and their entries are
  // overwritten.
  MapRefill<ActionStatMap> action_stats(out.action_stats);
  bool queries_read = false;
  out.ClearCounters();
  const SystemStatistics none;
  const SystemStatistics& before = earlier != nullptr ? *earlier : none;

  const JobCounters jobs = host.JobSchedulerCounters();
  out.jobs = jobs.jobs;
  out.force_imports = SystemTotalSince(jobs.force_imports, before.force_imports);
  out.imports = SystemTotalSince(jobs.imports, before.imports);
  out.exports = SystemTotalSince(jobs.exports, before.exports);
  out.actions = SystemTotalSince(jobs.actions, before.actions);
  out.services = SystemTotalSince(jobs.services, before.services);
  out.requests = SystemTotalSince(jobs.requests, before.requests);
  // One word: a half that passed its 32 bits borrows from the other.
  out.SetFilesWord(jobs.files_word - before.FilesWord());

  (void)host.WithReadyContext([&](StatisticsContext& context) {
    context.QueryResultCache().Snapshot(out.query_cache, earlier != nullptr ? &earlier->query_cache : nullptr);
    context.DraftCache().Snapshot(out.draft_cache, earlier != nullptr ? &earlier->draft_cache : nullptr);
    context.ReadQueryStatistics([&](const QueryStatMap& queries, const IndexStatMap& indexes) {
      // The slot takes the readings as they stand, a copy that reuses the
      // entries it holds (written in one walk, where look-ups would meet
      // them one by one), then each entry becomes its difference to the
      // earlier reading, found by one look-up; the running record adds it
      // on the spot.
      out.query_stats = queries;
      out.index_stats = indexes;
      queries_read = true;
      if (running != nullptr) {
        for (auto& [key, made] : out.query_stats) {
          const auto [total, fresh] = running->query_stats.try_emplace(key);
          made = QueryStatSince(made, fresh ? nullptr : &total->second);
          AccumulateQueryStat(total->second, made);
        }
        for (auto& [definition, made] : out.index_stats) {
          IndexStat& total = running->index_stats[definition];
          made.count = SystemTotalSince(made.count, total.count);
          total.count = NSquemot::SaturatingAdd(total.count, made.count);
        }
        return;
      }
      for (auto& [key, made] : out.query_stats) {
        made = QueryStatSince(made, EarlierEntry(earlier ? &earlier->query_stats : nullptr, key));
      }
      for (auto& [definition, made] : out.index_stats) {
        const IndexStat* was = EarlierEntry(earlier ? &earlier->index_stats : nullptr, definition);
        made.count = SystemTotalSince(made.count, was != nullptr ? was->count : 0);
      }
    });
    context.ReadActionStatistics([&](std::u16string_view name, ActionStat& reading) {
      // Interned names are unique by text: the address finds the earlier
      // entry of the same name.
      const char16_t* interned = names.InternString(name);
      if (running != nullptr) {
        const auto [total, fresh] = running->action_stats.try_emplace(interned);
        ActionStat& made = action_stats[interned];
        made = ActionStatSince(reading, fresh ? nullptr : &total->second);
        AccumulateActionStat(total->second, made);
      } else {
        action_stats[interned] =
            ActionStatSince(reading, EarlierEntry(earlier ? &earlier->action_stats : nullptr, interned));
      }
      reading.max_depth = 0;
    });
    out.users = context.UserCount();
  });
  if (!queries_read) {
    out.query_stats.clear();
    out.index_stats.clear();
  }

  const InstanceCounterReading counters = host.InstanceCounters();
  out.disposed = SystemTotalSince(counters.disposed, before.disposed);
  out.dberrors = SystemTotalSince(counters.dberrors, before.dberrors);
  out.service_controls.word = counters.service_controls.word - before.service_controls.word;
  out.looptime = counters.looptime;
  if (running != nullptr) running->AccumulateCounters(out);
}

}  // namespace

void MakeSystemStatistics(StatisticsHost& host, InternPool& names, SystemStatistics& out,
                          const SystemStatistics* earlier) {
  FillSystemStatistics(host, names, out, earlier, nullptr);
}

void RollSystemStatistics(StatisticsHost& host, InternPool& names, SystemStatistics& out, SystemStatistics& running) {
  FillSystemStatistics(host, names, out, &running, &running);
}

}  // namespace vantorel
