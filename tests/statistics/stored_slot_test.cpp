// The stored form of a slot: every counter lands in the column that the
// procedures' own order names for it, the flags and packed words bit by bit,
// and names cut to what a row holds.
#include "statistics/stored_slot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/system_procedures/statistics_procedures.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

using SlotSetter = std::function<void(StatisticsSlot&, uint64_t)>;
using RecordSetter = std::function<void(NSquemot::StatRecord&, uint64_t)>;

// Pairs one column name with the setter of the slot counter expected there. One table thus serves
// both loops of the hour test: the first fills the slot through the setters, the second looks the
// values up by name.
struct HourColumn {
  // A view that owns nothing; the table gives it string literals, which live as long as the
  // program.
  std::u16string_view column;
  SlotSetter set;
};

// Each counter of the slot with the column the procedures pass it in.
const std::vector<HourColumn>& HourColumns() {
  // The names can't be derived from the members: web_webloop carries web.uniq_users, and
  // exchange_exchangeloop carries mail.looptime. Each pair is therefore spelled out. The flags and
  // packed words have no entry, since a plain running number can't stand for them; they have tests
  // of their own. The order of entries need not follow the stored order, because places are looked
  // up by name.
  static const std::vector<HourColumn> columns = {
      {u"system_query_misses", [](StatisticsSlot& s, uint64_t v) { s.system.query_cache.misses = v; }},
      {u"system_query_hits", [](StatisticsSlot& s, uint64_t v) { s.system.query_cache.hits = v; }},
      {u"system_query_avg", [](StatisticsSlot& s, uint64_t v) { s.system.query_cache.avg = v; }},
      {u"system_query_count", [](StatisticsSlot& s, uint64_t v) { s.system.query_cache.count = v; }},
      {u"system_query_size", [](StatisticsSlot& s, uint64_t v) { s.system.query_cache.size = v; }},
      {u"system_query_timelimit", [](StatisticsSlot& s, uint64_t v) { s.system.query_cache.timelimit = v; }},
      {u"system_query_sizelimit", [](StatisticsSlot& s, uint64_t v) { s.system.query_cache.sizelimit = v; }},
      {u"query_sum2", [](StatisticsSlot& s, uint64_t v) { s.system.query_cache.sumsq = v; }},
      {u"query_disp", [](StatisticsSlot& s, uint64_t v) { s.system.query_cache.disperse = v; }},
      {u"system_draft_misses", [](StatisticsSlot& s, uint64_t v) { s.system.draft_cache.misses = v; }},
      {u"system_draft_hits", [](StatisticsSlot& s, uint64_t v) { s.system.draft_cache.hits = v; }},
      {u"system_draft_avg", [](StatisticsSlot& s, uint64_t v) { s.system.draft_cache.avg = v; }},
      {u"system_draft_count", [](StatisticsSlot& s, uint64_t v) { s.system.draft_cache.count = v; }},
      {u"system_draft_size", [](StatisticsSlot& s, uint64_t v) { s.system.draft_cache.size = v; }},
      {u"system_draft_timelimit", [](StatisticsSlot& s, uint64_t v) { s.system.draft_cache.timelimit = v; }},
      {u"system_draft_sizelimit", [](StatisticsSlot& s, uint64_t v) { s.system.draft_cache.sizelimit = v; }},
      {u"draft_sum2", [](StatisticsSlot& s, uint64_t v) { s.system.draft_cache.sumsq = v; }},
      {u"draft_disp", [](StatisticsSlot& s, uint64_t v) { s.system.draft_cache.disperse = v; }},
      {u"system_disposed", [](StatisticsSlot& s, uint64_t v) { s.system.disposed = v; }},
      {u"system_serviceloop", [](StatisticsSlot& s, uint64_t v) { s.system.looptime = v; }},
      {u"system_dberror", [](StatisticsSlot& s, uint64_t v) { s.system.dberrors = v; }},
      {u"system_job_count", [](StatisticsSlot& s, uint64_t v) { s.system.jobs = v; }},
      {u"system_job_fimp", [](StatisticsSlot& s, uint64_t v) { s.system.force_imports = v; }},
      {u"system_job_imp", [](StatisticsSlot& s, uint64_t v) { s.system.imports = v; }},
      {u"system_job_exp", [](StatisticsSlot& s, uint64_t v) { s.system.exports = v; }},
      {u"system_job_srv", [](StatisticsSlot& s, uint64_t v) { s.system.services = v; }},
      {u"system_job_act", [](StatisticsSlot& s, uint64_t v) { s.system.actions = v; }},
      {u"system_job_req", [](StatisticsSlot& s, uint64_t v) { s.system.requests = v; }},
      {u"mem", [](StatisticsSlot& s, uint64_t v) { s.system.mem = v; }},
      {u"web_requests", [](StatisticsSlot& s, uint64_t v) { s.web.requests = v; }},
      {u"web_filerequests", [](StatisticsSlot& s, uint64_t v) { s.web.frequests = v; }},
      {u"web_xmlrequests", [](StatisticsSlot& s, uint64_t v) { s.web.xmlrequests = v; }},
      {u"web_sessions", [](StatisticsSlot& s, uint64_t v) { s.web.sessions_started = v; }},
      {u"web_compcount", [](StatisticsSlot& s, uint64_t v) { s.web.compressed = v; }},
      {u"web_compression", [](StatisticsSlot& s, uint64_t v) { s.web.compression = v; }},
      {u"web_webloop", [](StatisticsSlot& s, uint64_t v) { s.web.uniq_users = v; }},
      {u"web_disposed", [](StatisticsSlot& s, uint64_t v) { s.web.disposed = v; }},
      {u"web_misses", [](StatisticsSlot& s, uint64_t v) { s.web.web_cache.misses = v; }},
      {u"web_hits", [](StatisticsSlot& s, uint64_t v) { s.web.web_cache.hits = v; }},
      {u"web_avg", [](StatisticsSlot& s, uint64_t v) { s.web.web_cache.avg = v; }},
      {u"web_count", [](StatisticsSlot& s, uint64_t v) { s.web.web_cache.count = v; }},
      {u"web_size", [](StatisticsSlot& s, uint64_t v) { s.web.web_cache.size = v; }},
      {u"web_timelimit", [](StatisticsSlot& s, uint64_t v) { s.web.web_cache.timelimit = v; }},
      {u"web_sizelimit", [](StatisticsSlot& s, uint64_t v) { s.web.web_cache.sizelimit = v; }},
      {u"web_sum2", [](StatisticsSlot& s, uint64_t v) { s.web.web_cache.sumsq = v; }},
      {u"web_disp", [](StatisticsSlot& s, uint64_t v) { s.web.web_cache.disperse = v; }},
      {u"web_download", [](StatisticsSlot& s, uint64_t v) { s.web.download = v; }},
      {u"web_sessionsterm", [](StatisticsSlot& s, uint64_t v) { s.web.sessions_terminated = v; }},
      {u"web_sessionlasts", [](StatisticsSlot& s, uint64_t v) { s.web.session_lasts = v; }},
      {u"web_xmldown", [](StatisticsSlot& s, uint64_t v) { s.web.xmldownload = v; }},
      {u"web_soapdown", [](StatisticsSlot& s, uint64_t v) { s.web.soapdownload = v; }},
      {u"web_filedown", [](StatisticsSlot& s, uint64_t v) { s.web.filedownload = v; }},
      {u"web_bigdown", [](StatisticsSlot& s, uint64_t v) { s.web.bigdownload = v; }},
      {u"exchange_exchangeloop", [](StatisticsSlot& s, uint64_t v) { s.mail.looptime = v; }},
  };
  return columns;
}

// The same pairing for a document's record. Here part of the names are built at run time, so the
// view needs a string that something else keeps alive.
struct DocumentColumn {
  std::u16string_view column;
  RecordSetter set;
};

// Adds the six columns that each cache of the record has, named by prefix and suffix: u"view"
// gives view_misses, view_hits and so on. The pointer to member lets one body serve every cache,
// whatever its type.
template <typename Part>
void AddPart(std::vector<DocumentColumn>& columns, std::u16string_view prefix, Part NSquemot::StatRecord::*part) {
  // A deque leaves its existing elements in place when push_back grows it. A vector would move the
  // strings, and the views of short texts, which are usually held inside the string object itself,
  // would then dangle. Being static, it also keeps the texts after the call returns.
  static std::deque<std::u16string> names;  // the columns' texts outlive the table
  const auto name = [&](std::u16string_view suffix) -> std::u16string_view {
    names.push_back(std::u16string(prefix) + std::u16string(suffix));
    return names.back();
  };
  // The setter captures the member pointer by value, because it runs long after this call and its
  // parameters are gone.
  columns.push_back({name(u"_misses"), [part](NSquemot::StatRecord& r, uint64_t v) { (r.*part).misses = v; }});
  columns.push_back({name(u"_hits"), [part](NSquemot::StatRecord& r, uint64_t v) { (r.*part).hits = v; }});
  columns.push_back({name(u"_avg"), [part](NSquemot::StatRecord& r, uint64_t v) { (r.*part).avg = v; }});
  columns.push_back({name(u"_timelimit"), [part](NSquemot::StatRecord& r, uint64_t v) { (r.*part).timelimit = v; }});
  columns.push_back({name(u"_sum2"), [part](NSquemot::StatRecord& r, uint64_t v) { (r.*part).sumsq = v; }});
  columns.push_back({name(u"_disp"), [part](NSquemot::StatRecord& r, uint64_t v) { (r.*part).disperse = v; }});
}

const std::vector<DocumentColumn>& DocumentColumns() {
  // The lambda runs once, at the first call, so AddPart adds its names and columns a single time
  // however often the tests ask for the table.
  static const std::vector<DocumentColumn> columns = [] {
    // Columns that don't fit the shared pattern: only the first cache stores count, size and
    // sizelimit, and only the two state caches store collisions. With six columns for each of the
    // five caches below, the table comes to 7 + 5 * 6 = 37 entries.
    std::vector<DocumentColumn> list = {
        {u"cache_count", [](NSquemot::StatRecord& r, uint64_t v) { r.cache.count = v; }},
        {u"cache_size", [](NSquemot::StatRecord& r, uint64_t v) { r.cache.size = v; }},
        {u"cache_sizelimit", [](NSquemot::StatRecord& r, uint64_t v) { r.cache.sizelimit = v; }},
        {u"adddoc", [](NSquemot::StatRecord& r, uint64_t v) { r.loaded = v; }},
        {u"abssize", [](NSquemot::StatRecord& r, uint64_t v) { r.abssize = v; }},
        {u"state_collisions", [](NSquemot::StatRecord& r, uint64_t v) { r.state_cache.collisions = v; }},
        {u"histstate_collisions", [](NSquemot::StatRecord& r, uint64_t v) { r.hist_state_cache.collisions = v; }},
    };
    AddPart(list, u"cache", &NSquemot::StatRecord::cache);
    AddPart(list, u"state", &NSquemot::StatRecord::state_cache);
    AddPart(list, u"histstate", &NSquemot::StatRecord::hist_state_cache);
    AddPart(list, u"view", &NSquemot::StatRecord::view_cache);
    AddPart(list, u"histview", &NSquemot::StatRecord::hist_view_cache);
    return list;
  }();
  return columns;
}

// Finds a column's index in the procedures' order by a linear search. A name that isn't there
// gives N, one past the last index, so the counter tests check the result against the size before
// they index with it.
template <std::size_t N>
std::size_t PlaceOf(const std::array<std::u16string_view, N>& order, std::u16string_view column) {
  return static_cast<std::size_t>(std::find(order.begin(), order.end(), column) - order.begin());
}

// Gives every counter a different number, so a value in a wrong column, or two swapped ones, can't
// pass unnoticed. The row is first checked column by column and then read back into a fresh slot.
TEST(StoredSlot, EveryHourCounterTravelsInTheColumnItsNameHasAndComesBack) {
  // Places found in the name order are used as indexes into the stored values, so the two must
  // have the same length.
  ASSERT_EQ(kStatisticsOrder.size(), kStoredHourValues);
  StatisticsSlot slot;
  uint64_t value = 1000;
  // The numbers run upwards from 1001 in table order: system_query_misses gets 1001,
  // system_query_hits 1002, and so on.
  for (const HourColumn& column : HourColumns()) column.set(slot, ++value);
  StoredHourValues values{};
  FillHourValues(slot, values);
  // Starting again from the same base makes the second loop produce the number that each entry was
  // given in the first.
  value = 1000;
  for (const HourColumn& column : HourColumns()) {
    const std::size_t place = PlaceOf(kStatisticsOrder, column.column);
    ASSERT_LT(place, values.size()) << NSquemot::ToUtf8(column.column);
    EXPECT_EQ(values[place], static_cast<int64_t>(++value)) << NSquemot::ToUtf8(column.column);
  }
  // The counters, the flags and the five word columns fill the row.
  EXPECT_EQ(HourColumns().size() + 6, kStoredHourValues);

  // Reading into a new slot shows that the values come from the row. Members without a column are
  // at their defaults on both sides, so whole groups can be compared.
  StatisticsSlot read;
  ReadHourValues(values, read);
  EXPECT_EQ(read.system, slot.system);
  EXPECT_EQ(read.web, slot.web);
  EXPECT_EQ(read.mail, slot.mail);
}

TEST(StoredSlot, EveryDocumentCounterTravelsInTheColumnItsNameHasAndComesBack) {
  ASSERT_EQ(kDocumentStatisticsOrder.size(), kStoredDocumentValues);
  // With as many entries as columns, the loops below cover the whole row. A column listed twice
  // would fail, since one place can't hold two different numbers.
  ASSERT_EQ(DocumentColumns().size(), kStoredDocumentValues);
  NSquemot::StatRecord record;
  uint64_t value = 5000;
  for (const DocumentColumn& column : DocumentColumns()) column.set(record, ++value);
  StoredDocumentValues values{};
  FillDocumentValues(record, values);
  value = 5000;
  for (const DocumentColumn& column : DocumentColumns()) {
    const std::size_t place = PlaceOf(kDocumentStatisticsOrder, column.column);
    ASSERT_LT(place, values.size()) << NSquemot::ToUtf8(column.column);
    EXPECT_EQ(values[place], static_cast<int64_t>(++value)) << NSquemot::ToUtf8(column.column);
  }
  NSquemot::StatRecord read;
  ReadDocumentValues(values, read);
  // Compared before to_del is set below, because that member would not come back and the records
  // would differ.
  EXPECT_EQ(read, record);
  // The cache's purge list is a level of the moment, not stored.
  record.cache.to_del = 9;
  FillDocumentValues(record, values);
  ReadDocumentValues(values, read);
  EXPECT_EQ(read.cache.to_del, 0U);
}

// Checks both directions for each case: which bits are written, and which flags return from them.
// State that matters only while the slot is in memory must vanish on the way.
TEST(StoredSlot, FlagsKeepTheFourStoredBitsOnly) {
  struct Case {
    uint8_t flags;
    int64_t stored;
  };
  // The last case sets seven bits at once and keeps 0x01 + 0x02 + 0x08 + 0x10 = 0x1B; the case
  // before it holds only flags that aren't stored, so nothing is left.
  const Case cases[] = {
      {kSlotComplete, 0x01},
      {kSlotGap, 0x02},
      {kSlotMailPresent, 0x08},
      {kSlotRetained, 0x10},
      {kSlotActual | kSlotUnsaved | kSlotSummaryDone, 0},
      {0x7F, 0x1B},
  };
  for (const Case& c : cases) {
    // The braces turn the flags into an int, as a uint8_t would be printed as a character in the
    // failure message.
    EXPECT_EQ(StoredSlotFlags(c.flags), c.stored) << int{c.flags};
    EXPECT_EQ(SlotFlagsFromStored(c.stored), c.flags & (kSlotComplete | kSlotGap | kSlotMailPresent | kSlotRetained))
        << int{c.flags};
  }
  // Stored bits of no meaning set nothing.
  EXPECT_EQ(SlotFlagsFromStored(-1), kSlotComplete | kSlotGap | kSlotMailPresent | kSlotRetained);
  // These are the bits within 0x7F that the 0x1B above leaves out.
  EXPECT_EQ(SlotFlagsFromStored(0x04 | 0x20 | 0x40), 0);
}

// Gives each field a distinct pattern, so that a swap of halves or of bytes shows in the expected
// word.
TEST(StoredSlot, PackedWordsPutTheLowFieldFirst) {
  StatisticsSlot slot;
  slot.system.users = 0x01020304;
  // The fields are bytes of the word, from saved at the top to paused at the bottom.
  slot.system.service_controls.word = 0x08070605;  // saved 8, continued 7, configured 6, paused 5
  slot.system.files_tested = 0x0A0B0C0D;
  slot.system.files_deleted = 0xF1F2F3F4;
  slot.web.sockets = 0xABCD;
  slot.web.waiting = 0x1234;
  slot.mail.mailboxes = 0x00000011;
  slot.mail.service_controls.word = 0xFF000102;
  StoredHourValues values{};
  FillHourValues(slot, values);
  struct Case {
    std::u16string_view column;
    uint64_t word;
  };
  // The first 32-bit field fills the low half and the second the high half: users 0x01020304 and
  // controls 0x08070605 give 0x0807060501020304. The web word packs 16-bit fields instead, with
  // waiting shifted above sockets: 0x1234ABCD.
  const Case cases[] = {
      {u"system_value", 0x0807060501020304ULL},    {u"system_users", 0x0807060501020304ULL},
      {u"system_job_file", 0xF1F2F3F40A0B0C0DULL}, {u"web_value", 0x000000001234ABCDULL},
      {u"exchange_value", 0xFF00010200000011ULL},
  };
  for (const Case& c : cases) {
    // The row holds signed values, and words such as 0xFF00010200000011 have the top bit set. The
    // cast compares them as plain bit patterns.
    EXPECT_EQ(static_cast<uint64_t>(values[PlaceOf(kStatisticsOrder, c.column)]), c.word) << NSquemot::ToUtf8(c.column);
  }
  // The users word comes twice; the later one wins on reading.
  values[PlaceOf(kStatisticsOrder, u"system_users")] = 0x0000000200000007;
  StatisticsSlot read;
  ReadHourValues(values, read);
  EXPECT_EQ(read.system.users, 7U);
  EXPECT_EQ(read.system.service_controls.configured(), 0);
  EXPECT_EQ(read.system.service_controls.paused(), 2);
  // The words that weren't overwritten must still return the fields set at the start.
  EXPECT_EQ(read.system.FilesWord(), slot.system.FilesWord());
  EXPECT_EQ(read.web.sockets, 0xABCD);
  EXPECT_EQ(read.web.waiting, 0x1234);
  EXPECT_EQ(read.mail.mailboxes, 0x11U);
  EXPECT_EQ(read.mail.service_controls.saved(), 0xFF);
}

TEST(StoredSlot, NamesAreCutToWhatARowHoldsWithoutSplittingACharacter) {
  // One character outside the basic plane, which takes two UTF-16 units, a surrogate pair.
  const std::u16string pair = u"\U0001F600";
  struct Case {
    std::u16string name;
    std::size_t stored;
  };
  // The limit is 128 UTF-16 units. After 127 letters the pair would straddle it, so the cut falls
  // back to 127. After 126 letters the pair fills units 126 and 127 and stays whole, and only the
  // final b is dropped.
  const Case cases[] = {
      {u"orders.list", 11},
      {std::u16string(128, u'a'), 128},
      {std::u16string(200, u'a'), 128},
      {std::u16string(127, u'a') + pair, 127},
      {std::u16string(126, u'a') + pair + u"b", 128},
  };
  for (const Case& c : cases) {
    const std::u16string_view stored = StoredName(c.name);
    EXPECT_EQ(stored.size(), c.stored) << c.name.size();
    // The length alone would not show which part was kept: it has to be the start of the name,
    // unchanged.
    EXPECT_EQ(stored, std::u16string_view(c.name).substr(0, c.stored));
  }
}

}  // namespace
}  // namespace vantorel
