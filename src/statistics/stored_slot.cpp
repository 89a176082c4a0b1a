/*
 * Moves statistics between the slot's structs and flat arrays of signed 64-bit values, with one
 * fixed place for each value. The layout is written down once, in two walkers that hand each
 * counter and its place to a visitor. The Fill functions pass a visitor that copies counters out
 * and the Read functions one that copies them in, so both directions follow the same order. Flags
 * and packed words don't fit that scheme and are placed by index after the walk. A changed place
 * therefore alters the meaning of rows already stored.
 */
#include "statistics/stored_slot.h"

namespace vantorel {
namespace {

// Stored flag bits.
constexpr int64_t kStoredComplete = 0x01;
constexpr int64_t kStoredGap = 0x02;
// The stored bits skip 0x04: neither conversion below tests it, so a row that carries it loses it
// on reading.
constexpr int64_t kStoredMailPresent = 0x08;
constexpr int64_t kStoredRetained = 0x10;

// The places of the hour row's flags and packed words.
constexpr std::size_t kFlagsAt = 0;
constexpr std::size_t kUsersAt = 18;
constexpr std::size_t kFilesAt = 23;
constexpr std::size_t kSocketsAt = 35;
constexpr std::size_t kMailboxesAt = 44;
constexpr std::size_t kUsersAgainAt = 59;

// A cache's seven values as the rows pass them: misses, hits, avg, count,
// size, timelimit, sizelimit from `at` on.
template <typename Value, typename Visit>
void EachCacheLevel(std::size_t at, Value& cache, Visit& visit) {
  visit(at, cache.misses);
  visit(at + 1, cache.hits);
  visit(at + 2, cache.avg);
  visit(at + 3, cache.count);
  visit(at + 4, cache.size);
  visit(at + 5, cache.timelimit);
  visit(at + 6, cache.sizelimit);
}

// A document-cache part's four leading values: misses, hits, avg,
// timelimit.
template <typename Value, typename Visit>
void EachPartLevel(std::size_t at, Value& part, Visit& visit) {
  visit(at, part.misses);
  visit(at + 1, part.hits);
  visit(at + 2, part.avg);
  visit(at + 3, part.timelimit);
}

template <typename Value, typename Visit>
void EachSpread(std::size_t at, Value& value, Visit& visit) {
  visit(at, value.sumsq);
  visit(at + 1, value.disperse);
}

// Every 64-bit counter of the hour row with its place; `Slot` is const or
// not.
template <typename Slot, typename Visit>
void EachHourCounter(Slot& slot, Visit visit) {
  // The walk covers 54 of the 60 places. It leaves out 0, 18, 23, 35, 44 and 59, which hold the
  // flags and the packed words, and the callers must handle those themselves.
  auto& system = slot.system;
  auto& web = slot.web;
  // Seven values from place 1 end at 7, so the next cache starts at 8 and ends at 14, just before
  // the single counters from 15.
  EachCacheLevel(1, system.query_cache, visit);
  EachCacheLevel(8, system.draft_cache, visit);
  visit(15, system.disposed);
  visit(16, system.looptime);
  visit(17, system.dberrors);
  visit(19, system.jobs);
  visit(20, system.force_imports);
  visit(21, system.imports);
  visit(22, system.exports);
  visit(24, system.services);
  visit(25, system.actions);
  visit(26, system.requests);
  visit(27, web.requests);
  visit(28, web.frequests);
  visit(29, web.xmlrequests);
  visit(30, web.sessions_started);
  visit(31, web.compressed);
  visit(32, web.compression);
  visit(33, web.uniq_users);
  visit(34, web.disposed);
  EachCacheLevel(36, web.web_cache, visit);
  visit(43, slot.mail.looptime);
  // A cache's spread is not adjacent to its levels: this cache has its levels at 36 to 42 and its
  // spread at 45 and 46.
  EachSpread(45, web.web_cache, visit);
  visit(47, system.mem);
  EachSpread(48, system.query_cache, visit);
  EachSpread(50, system.draft_cache, visit);
  visit(52, web.download);
  visit(53, web.sessions_terminated);
  visit(54, web.session_lasts);
  visit(55, web.xmldownload);
  visit(56, web.soapdownload);
  visit(57, web.filedownload);
  visit(58, web.bigdownload);
}

template <typename Record, typename Visit>
void EachDocumentCounter(Record& record, Visit visit) {
  // The blocks tile the row without a hole: seven values at 0 to 6, four parts of four at 7 to 22,
  // one at 23, five spreads at 24 to 33 and three single values at 34 to 36.
  EachCacheLevel(0, record.cache, visit);
  EachPartLevel(7, record.state_cache, visit);
  EachPartLevel(11, record.hist_state_cache, visit);
  EachPartLevel(15, record.view_cache, visit);
  EachPartLevel(19, record.hist_view_cache, visit);
  visit(23, record.loaded);
  EachSpread(24, record.cache, visit);
  EachSpread(26, record.state_cache, visit);
  EachSpread(28, record.hist_state_cache, visit);
  EachSpread(30, record.view_cache, visit);
  EachSpread(32, record.hist_view_cache, visit);
  visit(34, record.abssize);
  visit(35, record.state_cache.collisions);
  visit(36, record.hist_state_cache.collisions);
}

// Keeps the bit pattern: a counter of 2^64 - 1 is stored as -1, and Unsigned turns it back into
// 2^64 - 1.
int64_t Signed(uint64_t value) { return static_cast<int64_t>(value); }
uint64_t Unsigned(int64_t value) { return static_cast<uint64_t>(value); }

// The first unit of a surrogate pair; a cut directly after it would leave half a character.
bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

// Maps bit by bit instead of copying the byte, so the stored numbers don't depend on the values of
// the slot's own constants. A complete slot with mail present gives 0x01 | 0x08 = 9.
int64_t StoredSlotFlags(uint8_t flags) {
  int64_t stored = 0;
  if ((flags & kSlotComplete) != 0) stored |= kStoredComplete;
  if ((flags & kSlotGap) != 0) stored |= kStoredGap;
  if ((flags & kSlotMailPresent) != 0) stored |= kStoredMailPresent;
  if ((flags & kSlotRetained) != 0) stored |= kStoredRetained;
  return stored;
}

uint8_t SlotFlagsFromStored(int64_t stored) {
  uint8_t flags = 0;
  if ((stored & kStoredComplete) != 0) flags |= kSlotComplete;
  if ((stored & kStoredGap) != 0) flags |= kSlotGap;
  if ((stored & kStoredMailPresent) != 0) flags |= kSlotMailPresent;
  if ((stored & kStoredRetained) != 0) flags |= kSlotRetained;
  return flags;
}

int64_t UsersWord(const SystemStatistics& system) {
  // Widened to 64 bits before the shift, since shifting a 32-bit value by 32 is undefined. A
  // control word of 2 with 5 users gives 2 x 2^32 + 5 = 8589934597.
  return Signed((uint64_t{system.service_controls.word} << 32) | system.users);
}

// Here the halves are 16 bits wide: 3 waiting and 7 sockets give 3 x 65536 + 7 = 196615.
int64_t SocketsWord(const WebStatistics& web) { return Signed((uint64_t{web.waiting} << 16) | web.sockets); }

int64_t MailboxesWord(const MailStatistics& mail) {
  return Signed((uint64_t{mail.service_controls.word} << 32) | mail.mailboxes);
}

void SetUsersWord(SystemStatistics& system, int64_t word) {
  // The narrowing cast drops the control half. Going through the unsigned form makes the shift
  // below bring in zeros even when the stored word is negative.
  system.users = static_cast<uint32_t>(Unsigned(word));
  system.service_controls.word = static_cast<uint32_t>(Unsigned(word) >> 32);
}

void SetSocketsWord(WebStatistics& web, int64_t word) {
  web.sockets = static_cast<uint16_t>(Unsigned(word));
  // The cast keeps bits 16 to 31 only, so whatever stands above them in the row is ignored.
  web.waiting = static_cast<uint16_t>(Unsigned(word) >> 16);
}

void SetMailboxesWord(MailStatistics& mail, int64_t word) {
  mail.mailboxes = static_cast<uint32_t>(Unsigned(word));
  mail.service_controls.word = static_cast<uint32_t>(Unsigned(word) >> 32);
}

void FillHourValues(const StatisticsSlot& slot, StoredHourValues& values) {
  // Together with the six assignments below, this writes each of the 60 elements, so the caller
  // need not clear the array first.
  EachHourCounter(slot, [&values](std::size_t at, const uint64_t& counter) { values[at] = Signed(counter); });
  values[kFlagsAt] = StoredSlotFlags(slot.flags);
  values[kUsersAt] = UsersWord(slot.system);
  values[kFilesAt] = Signed(slot.system.FilesWord());
  values[kSocketsAt] = SocketsWord(slot.web);
  values[kMailboxesAt] = MailboxesWord(slot.mail);
  values[kUsersAgainAt] = values[kUsersAt];
}

void ReadHourValues(const StoredHourValues& values, StatisticsSlot& slot) {
  // The visitor takes a non-const uint64_t reference, so a counter of another type fails to
  // compile rather than being set through a temporary.
  EachHourCounter(slot, [&values](std::size_t at, uint64_t& counter) { counter = Unsigned(values[at]); });
  slot.flags = SlotFlagsFromStored(values[kFlagsAt]);
  SetUsersWord(slot.system, values[kUsersAt]);
  // Overwrites both halves set from place 18, so the order of these two calls decides which word
  // counts.
  SetUsersWord(slot.system, values[kUsersAgainAt]);
  slot.system.SetFilesWord(Unsigned(values[kFilesAt]));
  SetSocketsWord(slot.web, values[kSocketsAt]);
  SetMailboxesWord(slot.mail, values[kMailboxesAt]);
}

void FillDocumentValues(const NSquemot::StatRecord& record, StoredDocumentValues& values) {
  EachDocumentCounter(record, [&values](std::size_t at, const uint64_t& counter) { values[at] = Signed(counter); });
}

void ReadDocumentValues(const StoredDocumentValues& values, NSquemot::StatRecord& record) {
  EachDocumentCounter(record, [&values](std::size_t at, uint64_t& counter) { counter = Unsigned(values[at]); });
}

std::u16string_view StoredName(std::u16string_view name) {
  if (name.size() <= kStoredNameUnits) return name;
  // Looks at the last unit that would be kept. With 129 units and a high surrogate at index 127
  // the result has 127 units, otherwise 128. The result is a view into the caller's text, which
  // must outlive it.
  const std::size_t cut = IsHighSurrogate(name[kStoredNameUnits - 1]) ? kStoredNameUnits - 1 : kStoredNameUnits;
  return name.substr(0, cut);
}

}  // namespace vantorel
