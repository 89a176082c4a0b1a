#include "statistics/statistics.h"

#include <string>
#include <utility>

#include "foundation/time/hour_stamp.h"
#include "statistics/map_refill.h"

namespace vantorel {

Statistics::Statistics(StatisticsHost& host, Clock clock) : host_(host), clock_(std::move(clock)) {}

bool Statistics::FlushAndClear() {
  const std::lock_guard<std::mutex> hold(lock_);
  running_.ClearNamedMaps();
  running_.flags = 0;
  bool saved = true;
  for (StatisticsSlot& slot : ring_) {
    if ((slot.flags & kSlotUnsaved) != 0 && !SaveSlot(slot)) saved = false;
    slot.ClearNamedMaps();
    slot.flags = 0;
  }
  return saved;
}

void Statistics::NextSlot() {
  const std::lock_guard<std::mutex> hold(lock_);
  const uint16_t old = current_.load(std::memory_order_relaxed);
  // Before the first roll-over or load there is no current slot: it counts
  // as not recorded by this server.
  const bool old_actual = old < kStatisticsSlotCount && (ring_[old].flags & kSlotActual) != 0;
  const int64_t old_key = old < kStatisticsSlotCount ? ring_[old].key : 0;
  const uint16_t next = old + 1 >= kStatisticsSlotCount ? 0 : static_cast<uint16_t>(old + 1);
  current_.store(next, std::memory_order_release);
  StatisticsSlot& slot = ring_[next];

  if (host_.DeleteStatisticsOn()) (void)DeleteStoredRows(slot.key);  // a failure is logged; the rows go later
  // The maps keyed by names are refilled below, taking over the nodes of
  // the keys they held.
  slot.summary = NSquemot::StatValue{};
  slot.mail.Clear();
  slot.flags = 0;

  const std::time_t now = Now();
  std::tm local{};
  (void)localtime_r(&now, &local);
  slot.key = static_cast<int64_t>(NSquemot::MakeHourStamp(&local));
  slot.flags = kSlotActual | kSlotUnsaved;
  if (old_actual) {
    slot.flags |= kSlotComplete;
    if (NSquemot::HoursBetweenHourStamps(static_cast<NSquemot::HourStamp>(slot.key),
                                         static_cast<NSquemot::HourStamp>(old_key)) > 1) {
      slot.flags |= kSlotGap;
    }
  }

  // Each part is made as differences to the running record, which adds it
  // in as it is made (the same as accumulating the finished slot).
  FillDocumentRecords(slot);
  RollSystemStatistics(host_, names_, slot.system, running_.system);
  slot.system.mem = memory_budget_.load(std::memory_order_relaxed);
  running_.system.mem = slot.system.mem;
  host_.WebStatisticsDelta(slot.web, &running_.web, true);
  running_.web.Accumulate(slot.web);
  MailStatistics mail;
  if (host_.WithMailService([&](MailStatisticsSource& source) { source.StatisticsDelta(mail, &running_.mail); })) {
    slot.mail.MoveFrom(mail);
    slot.flags |= kSlotMailPresent;
  }
  running_.mail.Accumulate(slot.mail);

  // A slot that failed keeps its mark and is tried again next hour.
  (void)SaveUnsavedSlots();
}

void Statistics::SnapshotCurrent(StatisticsSlot& out, const StatisticsSlot* earlier) {
  out.Clear();
  out.key = 0;
  out.flags = kSlotComplete | kSlotActual;
  (void)host_.WithReadyContext([&](StatisticsContext& context) {
    context.ForEachDocumentType([&](std::u16string_view name, DocumentStatisticsSource& cache) {
      const char16_t* interned = names_.InternString(name);
      const NSquemot::StatRecord* before = nullptr;
      if (earlier != nullptr) {
        const auto found = earlier->documents.find(interned);
        if (found != earlier->documents.end()) before = &found->second;
      }
      cache.StatisticsDelta(out.documents[interned], before);
    });
  });
  MakeSystemStatistics(host_, names_, out.system, earlier != nullptr ? &earlier->system : nullptr);
  // The users seen stay: only the roll-over starts a new set.
  host_.WebStatisticsDelta(out.web, earlier != nullptr ? &earlier->web : nullptr, false);
  MailStatistics mail;
  if (host_.WithMailService([&](MailStatisticsSource& source) {
        source.StatisticsDelta(mail, earlier != nullptr ? &earlier->mail : nullptr);
      })) {
    out.mail.MoveFrom(mail);
    out.flags |= kSlotMailPresent;
  }
  (void)out.Summary();
}

void Statistics::SnapshotAt(StatisticsSlot& out, int64_t hour) {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    const uint16_t current = current_.load(std::memory_order_relaxed);
    if (current < kStatisticsSlotCount) {
      const int64_t back = NSquemot::HoursBetweenHourStamps(static_cast<NSquemot::HourStamp>(ring_[current].key),
                                                            static_cast<NSquemot::HourStamp>(hour));
      if (back < 0) {
        out.Clear();
        out.key = 0;
        return;
      }
      if (back < kStatisticsSlotCount) {
        const int64_t index = current - back;
        out.CopyFrom(ring_[static_cast<std::size_t>(index < 0 ? index + kStatisticsSlotCount : index)]);
        return;
      }
    }
  }
  // The database is read without the ring lock: the roll-over and the
  // housekeeping loop do not wait for it.
  out.Clear();
  out.key = hour;
  if (!LoadSlot(hour, out)) {
    out.Clear();
    out.key = hour;
  }
}

void Statistics::FillDocumentRecords(StatisticsSlot& slot) {
  MapRefill<DocumentStatMap> documents(slot.documents);
  (void)host_.WithReadyContext([&](StatisticsContext& context) {
    context.ForEachDocumentType([&](std::u16string_view name, DocumentStatisticsSource& cache) {
      const char16_t* interned = names_.InternString(name);
      const auto [total, fresh] = running_.documents.try_emplace(interned);
      NSquemot::StatRecord& record = documents[interned];
      record = NSquemot::StatRecord{};
      cache.StatisticsDelta(record, fresh ? nullptr : &total->second);
      total->second.Merge(record);
    });
  });
}

bool Statistics::SaveUnsavedSlots() {
  bool saved = true;
  for (StatisticsSlot& slot : ring_) {
    if ((slot.flags & kSlotUnsaved) == 0) continue;
    if (SaveSlot(slot)) {
      slot.flags &= static_cast<uint8_t>(~kSlotUnsaved);
    } else {
      saved = false;
    }
  }
  return saved;
}

bool Statistics::IsSlotInUse(uint16_t index) const { return (ring_.at(index).flags & kSlotComplete) != 0; }

SlotCacheFigures Statistics::MergedSlotFigures(uint16_t index) const {
  const StatisticsSlot& slot = ring_.at(index);
  NSquemot::StatValue merged = slot.summary;
  if ((slot.flags & kSlotSummaryDone) == 0) {
    for (const auto& [name, record] : slot.documents) merged.Merge(record.cache);
  }
  merged.Merge(slot.system.draft_cache);
  merged.Merge(slot.system.query_cache);
  return SlotCacheFigures{.misses = merged.misses, .hits = merged.hits, .size = merged.size};
}

uint64_t Statistics::WebRequests(uint16_t index) const { return ring_.at(index).web.requests; }

void Statistics::SetMemoryBudget(uint64_t bytes) {
  const uint64_t previous = memory_budget_.exchange(bytes, std::memory_order_relaxed);
  // The change as a signed difference; the balance wraps as a 64-bit word.
  budget_balance_.fetch_add(static_cast<int64_t>(bytes - previous), std::memory_order_relaxed);
}

}  // namespace vantorel
