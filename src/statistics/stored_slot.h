#pragma once
// How a slot travels to and from its stored rows: the stored flags, the four
// packed words, the hour row's 60 values and a document record's 37, each in
// the order the slot procedures pass them, and the stored form of a name.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/cache/cache_statistics.h"
#include "statistics/statistics_records.h"

namespace vantorel {

// The values of the hour row after its key, and of a document row after its
// key and name.
inline constexpr std::size_t kStoredHourValues = 60;
inline constexpr std::size_t kStoredDocumentValues = 37;
// The longest stored name, in UTF-16 units.
inline constexpr std::size_t kStoredNameUnits = 128;

using StoredHourValues = std::array<int64_t, kStoredHourValues>;
using StoredDocumentValues = std::array<int64_t, kStoredDocumentValues>;

// Stored bit 0 complete, 1 gap, 3 mail present, 4 retained; nothing else of
// the slot's flags is stored.
int64_t StoredSlotFlags(uint8_t flags);
// The slot's flags back from the stored ones: the same four bits, every
// other flag clear.
uint8_t SlotFlagsFromStored(int64_t stored);

// The packed words, low half first: users and the system's control counts;
// files tested and deleted; sockets and waiting (upper half zero); mailboxes
// and the mail service's control counts.
int64_t UsersWord(const SystemStatistics& system);
int64_t SocketsWord(const WebStatistics& web);
int64_t MailboxesWord(const MailStatistics& mail);
void SetUsersWord(SystemStatistics& system, int64_t word);
void SetSocketsWord(WebStatistics& web, int64_t word);
void SetMailboxesWord(MailStatistics& mail, int64_t word);

// The hour row of `slot` (its key apart): the stored flags, the counters and
// the packed words; the users word is passed twice, second and last.
void FillHourValues(const StatisticsSlot& slot, StoredHourValues& values);
// Sets the counters, words and flags of `slot` from its hour row; where the
// users word comes twice the later one wins.
void ReadHourValues(const StoredHourValues& values, StatisticsSlot& slot);

// A document type's record without its name; the cache's to_del is not
// stored.
void FillDocumentValues(const NSquemot::StatRecord& record, StoredDocumentValues& values);
void ReadDocumentValues(const StoredDocumentValues& values, NSquemot::StatRecord& record);

// `name` as stored: its first kStoredNameUnits units, one fewer when the
// cut would split a surrogate pair.
std::u16string_view StoredName(std::u16string_view name);

}  // namespace vantorel
