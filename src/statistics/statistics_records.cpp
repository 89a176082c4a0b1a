/*
 * Adds, copies, moves and clears the statistics of one hour. A slot passes each operation on to
 * its system, web and mail parts and handles its document map itself. Accumulating treats two
 * kinds of figures differently: counts and sums add up, while levels such as the loop times are
 * taken from the slot added last, so slots should be added oldest first. Means are merged while
 * the old counts still stand, and deviations are computed last, from the merged figures.
 */
#include "statistics/statistics_records.h"

#include <algorithm>
#include <utility>

namespace vantorel {
namespace {

using NSquemot::SaturatingAdd;
using NSquemot::StatDeviation;
using NSquemot::WeightedMean;

}  // namespace

void AccumulateQueryStat(QueryStat& into, const QueryStat& other) {
  // Both means need the counts from before the merge. Two samples averaging 10 and three averaging
  // 20 give (20 + 60) / 5 = 16; with the count already raised to 5, the old mean would weigh too
  // much.
  into.avg = WeightedMean(into.count, into.avg, other.count, other.avg);
  into.avg_fetch = WeightedMean(into.count, into.avg_fetch, other.count, other.avg_fetch);
  into.count = SaturatingAdd(into.count, other.count);
  into.sumsq = SaturatingAdd(into.sumsq, other.sumsq);
  into.sumsq_fetch = SaturatingAdd(into.sumsq_fetch, other.sumsq_fetch);
  // Needs count, mean and sum of squares merged already, so it stands last.
  into.disperse = StatDeviation(into.count, into.avg, into.sumsq);
  into.disperse_fetch = StatDeviation(into.count, into.avg_fetch, into.sumsq_fetch);
}

void AccumulateActionStat(ActionStat& into, const ActionStat& other) {
  // The samples are successes plus failures, so both must still be unmerged here.
  into.avg = WeightedMean(SaturatingAdd(into.success, into.fail), into.avg, SaturatingAdd(other.success, other.fail),
                          other.avg);
  into.success = SaturatingAdd(into.success, other.success);
  into.fail = SaturatingAdd(into.fail, other.fail);
  into.sumsq = SaturatingAdd(into.sumsq, other.sumsq);
  into.disperse = StatDeviation(SaturatingAdd(into.success, into.fail), into.avg, into.sumsq);
  into.max_depth = std::max(into.max_depth, other.max_depth);
}

void SystemStatistics::Clear() {
  query_stats.clear();
  index_stats.clear();
  action_stats.clear();
  ClearCounters();
}

void SystemStatistics::ClearCounters() {
  // The maps are set aside so that assigning a fresh object zeroes every other field without a
  // list of them.
  QueryStatMap queries = std::move(query_stats);
  IndexStatMap indexes = std::move(index_stats);
  ActionStatMap actions_by_name = std::move(action_stats);
  *this = SystemStatistics{};
  // The maps keep their entries and their buckets.
  query_stats = std::move(queries);
  index_stats = std::move(indexes);
  action_stats = std::move(actions_by_name);
}

void SystemStatistics::CopyFrom(const SystemStatistics& other) { *this = other; }

void SystemStatistics::MoveFrom(SystemStatistics& other) {
  QueryStatMap queries;
  IndexStatMap indexes;
  ActionStatMap actions_by_name;
  // Swapping leaves the other's maps empty, so the assignment below copies no entries and at the
  // same time drops the old entries of this object.
  queries.swap(other.query_stats);
  indexes.swap(other.index_stats);
  actions_by_name.swap(other.action_stats);
  *this = other;  // the counters: the other's maps are empty now
  query_stats.swap(queries);
  index_stats.swap(indexes);
  action_stats.swap(actions_by_name);
}

void SystemStatistics::Accumulate(const SystemStatistics& other) {
  AccumulateCounters(other);
  // A key not seen before starts as a zeroed entry, so its first merge takes over the other's
  // samples.
  for (const auto& [key, stat] : other.query_stats) AccumulateQueryStat(query_stats[key], stat);
  for (const auto& [definition, stat] : other.index_stats) {
    IndexStat& into = index_stats[definition];
    into.count = SaturatingAdd(into.count, stat.count);
  }
  for (const auto& [name, stat] : other.action_stats) AccumulateActionStat(action_stats[name], stat);
}

void SystemStatistics::AccumulateCounters(const SystemStatistics& other) {
  query_cache.Merge(other.query_cache);
  draft_cache.Merge(other.draft_cache);
  disposed = SaturatingAdd(disposed, other.disposed);
  dberrors = SaturatingAdd(dberrors, other.dberrors);
  force_imports = SaturatingAdd(force_imports, other.force_imports);
  imports = SaturatingAdd(imports, other.imports);
  exports = SaturatingAdd(exports, other.exports);
  actions = SaturatingAdd(actions, other.actions);
  services = SaturatingAdd(services, other.services);
  requests = SaturatingAdd(requests, other.requests);
  // Both file counts add as one 64-bit word: when files_tested passes 4294967295 it restarts at 0
  // and files_deleted gains one.
  SetFilesWord(FilesWord() + other.FilesWord());
  // These four are levels, not sums; the other's value replaces the old one.
  looptime = other.looptime;
  mem = other.mem;
  jobs = other.jobs;
  users = other.users;
  service_controls.Add(other.service_controls);
}

void MailStatistics::Clear() {
  profiles.clear();
  looptime = 0;
  mailboxes = 0;
  service_controls = {};
}

void MailStatistics::CopyFrom(const MailStatistics& other) { *this = other; }

void MailStatistics::MoveFrom(MailStatistics& other) {
  MailProfileMap taken;
  taken.swap(other.profiles);
  *this = other;  // the counters: the other's map is empty now
  profiles.swap(taken);
}

void MailStatistics::Accumulate(const MailStatistics& other) {
  for (const auto& [profile, counters] : other.profiles) {
    MailProfileCounters& into = profiles[profile];
    into.documents = SaturatingAdd(into.documents, counters.documents);
    into.sent = SaturatingAdd(into.sent, counters.sent);
    into.notifications = SaturatingAdd(into.notifications, counters.notifications);
    into.handled = SaturatingAdd(into.handled, counters.handled);
    // The latest wait counts here, not a sum.
    into.looptime = counters.looptime;
  }
  looptime = other.looptime;
  service_controls.Add(other.service_controls);
}

void StatisticsSlot::Clear() {
  flags = 0;
  system.Clear();
  web = WebStatistics{};
  mail.Clear();
  documents.clear();
  summary = NSquemot::StatValue{};
}

// mail.profiles is keyed by number and stays, as do all counters.
void StatisticsSlot::ClearNamedMaps() {
  documents.clear();
  system.query_stats.clear();
  system.index_stats.clear();
  system.action_stats.clear();
}

void StatisticsSlot::CopyFrom(const StatisticsSlot& other) {
  key = other.key;
  flags = other.flags;
  system.CopyFrom(other.system);
  web = other.web;
  mail.CopyFrom(other.mail);
  // The records are copied, but the keys are the same interned addresses, so both slots rely on
  // those names staying alive.
  documents = other.documents;
  summary = other.summary;
}

const NSquemot::StatValue& StatisticsSlot::Summary() {
  // A record added or changed after the flag is set doesn't reach the summary until the flag is
  // cleared. CopyFrom copies flag and summary together, so the copy stays consistent.
  if ((flags & kSlotSummaryDone) == 0) {
    for (const auto& [name, record] : documents) summary.Merge(record.cache);
    flags |= kSlotSummaryDone;
  }
  return summary;
}

void StatisticsSlot::Accumulate(const StatisticsSlot& other) {
  system.Accumulate(other.system);
  web.Accumulate(other.web);
  mail.Accumulate(other.mail);
  // A type missing here gets a new record before the merge.
  for (const auto& [name, record] : other.documents) documents[name].Merge(record);
}

}  // namespace vantorel
