#pragma once
// The records of one hour (or one snapshot) of an instance's statistics: the
// system part, the web part, the mail part and one record per document type,
// with the copies, merges and accumulation the ring and its roll-over use.
// Names that key the maps are interned in the owning Statistics object and
// compared by address.
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "foundation/cache/cache_statistics.h"
#include "web/web_statistics.h"

namespace NSquemot {
class Buffer;
}

namespace vantorel {

// An index is a field whose values are indexed: the report names it by its
// owner's table and element path and by its own name, path and id.
class FieldDefinition;
using IndexDefinition = FieldDefinition;
struct ReportMemoryFigures;

// Four 8-bit counts of the controls a service received, read, subtracted and
// added as one 32-bit word (paused in the lowest byte), so a count that
// passed 255 carries into the next byte and borrows back from it.
struct ServiceControlCounts {
  uint32_t word = 0;

  uint8_t paused() const { return static_cast<uint8_t>(word); }
  uint8_t configured() const { return static_cast<uint8_t>(word >> 8); }
  uint8_t continued() const { return static_cast<uint8_t>(word >> 16); }
  uint8_t saved() const { return static_cast<uint8_t>(word >> 24); }
  // The controls received since `earlier` was read: a byte that passed 255
  // meanwhile borrows from the byte above it.
  ServiceControlCounts Since(const ServiceControlCounts& earlier) const { return {word - earlier.word}; }
  // Adds `other` in; a byte that passes 255 carries into the byte above it.
  void Add(const ServiceControlCounts& other) { word += other.word; }
  bool operator==(const ServiceControlCounts&) const = default;
};

struct QueryStatKey {
  int64_t user = -1;               // user id, −1 for none
  int64_t setting = -1;            // setting id, −1 for none
  const char16_t* type = nullptr;  // interned type name, or none
  bool operator==(const QueryStatKey&) const = default;
};

struct QueryStatKeyHash {
  std::size_t operator()(const QueryStatKey& key) const {
    const std::size_t user = std::hash<int64_t>{}(key.user);
    const std::size_t setting = std::hash<int64_t>{}(key.setting);
    const std::size_t type = std::hash<const char16_t*>{}(key.type);
    return user ^ (setting * 0x9E3779B97F4A7C15ULL) ^ (type * 0xC2B2AE3D27D4EB4FULL);
  }
};

// Query and fetch durations of one query identity, µs.
struct QueryStat {
  uint64_t count = 0;
  uint64_t sumsq = 0;
  uint64_t avg = 0;
  uint64_t disperse = 0;
  uint64_t sumsq_fetch = 0;
  uint64_t avg_fetch = 0;
  uint64_t disperse_fetch = 0;
  bool operator==(const QueryStat&) const = default;
};

struct IndexStat {
  uint64_t count = 0;  // uses
  bool operator==(const IndexStat&) const = default;
};

// The calls of one service by name; avg (µs) is over success + fail samples.
struct ActionStat {
  uint64_t success = 0;
  uint64_t fail = 0;
  uint64_t sumsq = 0;
  uint64_t avg = 0;
  uint64_t disperse = 0;
  uint64_t max_depth = 0;
  bool operator==(const ActionStat&) const = default;
};

struct MailProfileCounters {
  uint64_t documents = 0;      // operations recorded in the mail store
  uint64_t sent = 0;           // messages sent
  uint64_t notifications = 0;  // untagged response lines parsed
  uint64_t handled = 0;        // messages handed to the actions service
  uint64_t looptime = 0;
  bool operator==(const MailProfileCounters&) const = default;
};

// Adds the samples of `other` into `into`: counts and sums of squares add,
// the means are weighted by the counts before they add and the deviations
// follow from the merged figures (the largest depth is the larger one).
void AccumulateQueryStat(QueryStat& into, const QueryStat& other);
void AccumulateActionStat(ActionStat& into, const ActionStat& other);

using QueryStatMap = std::unordered_map<QueryStatKey, QueryStat, QueryStatKeyHash>;
// Keyed by the indexed field whose uses are counted (its id is the stored
// xdsid).
using IndexStatMap = std::unordered_map<const FieldDefinition*, IndexStat>;
using ActionStatMap = std::unordered_map<const char16_t*, ActionStat>;
using MailProfileMap = std::unordered_map<int64_t, MailProfileCounters>;
using DocumentStatMap = std::unordered_map<const char16_t*, NSquemot::StatRecord>;

struct SystemStatistics {
  NSquemot::StatValue query_cache;  // the context's query-result cache
  QueryStatMap query_stats;
  IndexStatMap index_stats;
  ActionStatMap action_stats;
  NSquemot::StatValue draft_cache;
  uint64_t disposed = 0;  // released by the cache purge passes
  uint64_t looptime = 0;  // the main loop's current wait, ms
  uint64_t dberrors = 0;
  uint64_t mem = 0;   // the memory budget at the roll-over
  uint64_t jobs = 0;  // scheduled jobs (a level)
  uint64_t force_imports = 0;
  uint64_t imports = 0;
  uint64_t exports = 0;
  uint64_t actions = 0;
  uint64_t services = 0;
  uint64_t requests = 0;
  uint32_t files_tested = 0;  // with files_deleted one 64-bit word, tested low
  uint32_t files_deleted = 0;
  uint32_t users = 0;  // rows of the current user table
  ServiceControlCounts service_controls;

  uint64_t FilesWord() const { return (uint64_t{files_deleted} << 32) | files_tested; }
  void SetFilesWord(uint64_t word) {
    files_tested = static_cast<uint32_t>(word);
    files_deleted = static_cast<uint32_t>(word >> 32);
  }

  // Zeroes every counter and empties the maps.
  void Clear();
  // Zeroes every counter; the maps stay as they are.
  void ClearCounters();
  // Deep copy of every field and map.
  void CopyFrom(const SystemStatistics& other);
  void Assign(const SystemStatistics& other) { CopyFrom(other); }
  // Takes over the other's maps (leaving them empty) and copies the counters.
  void MoveFrom(SystemStatistics& other);
  void Accumulate(const SystemStatistics& other);
  // Accumulate without the three maps.
  void AccumulateCounters(const SystemStatistics& other);
  bool operator==(const SystemStatistics&) const = default;
};

struct MailStatistics {
  MailProfileMap profiles;
  uint64_t looptime = 0;   // the mail-synchronisation loop's wait, ms
  uint32_t mailboxes = 0;  // mail profiles served
  ServiceControlCounts service_controls;

  void Clear();
  void CopyFrom(const MailStatistics& other);
  void MoveFrom(MailStatistics& other);
  void Accumulate(const MailStatistics& other);
  bool operator==(const MailStatistics&) const = default;
};

// Flag bits of a slot.
inline constexpr uint8_t kSlotComplete = 0x01;     // recording already when the hour began
inline constexpr uint8_t kSlotActual = 0x02;       // recorded by this running server
inline constexpr uint8_t kSlotGap = 0x04;          // hours were missing before it
inline constexpr uint8_t kSlotUnsaved = 0x08;      // to be written to the database
inline constexpr uint8_t kSlotMailPresent = 0x10;  // the mail part was filled
inline constexpr uint8_t kSlotSummaryDone = 0x20;  // summary is valid
inline constexpr uint8_t kSlotRetained = 0x40;     // read back and written unchanged

class StatisticsSlot {
 public:
  StatisticsSlot() = default;
  StatisticsSlot(const StatisticsSlot&) = delete;
  StatisticsSlot& operator=(const StatisticsSlot&) = delete;

  // Zeroes every counter and the summary, empties the maps and the flags;
  // the key stays.
  void Clear();
  // Empties the four maps keyed by interned names.
  void ClearNamedMaps();
  void CopyFrom(const StatisticsSlot& other);
  // The merge of the cache values of every document record, computed once
  // (on top of what summary held) until the flag is cleared.
  const NSquemot::StatValue& Summary();
  // Adds `other` into this slot; key, flags, summary and mailboxes stay.
  void Accumulate(const StatisticsSlot& other);

  // Appends the statistics report of the slot to `reply` as UTF-8. An
  // `actual` slot carries the memory figures the housekeeping loop read
  // last; entries of the maps come in the maps' own order.
  void ToXml(NSquemot::Buffer& reply) const;
  // The same with the given memory figures (used only when `actual`).
  void ToXml(NSquemot::Buffer& reply, const ReportMemoryFigures& memory) const;

  int64_t key = 0;  // the hour's stamp; 0 in a running-total snapshot
  uint8_t flags = 0;
  SystemStatistics system;
  WebStatistics web;
  MailStatistics mail;
  DocumentStatMap documents;
  NSquemot::StatValue summary;
};

}  // namespace vantorel
