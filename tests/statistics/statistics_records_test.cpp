// The slot records: copies, moves, the summary and the accumulation of one
// slot into another, rule by rule.
#include "statistics/statistics_records.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vantorel {
namespace {

// Checks the slot records by filling slots with hand-picked samples and comparing what Accumulate,
// Since, Add, Summary, CopyFrom, MoveFrom and Clear leave behind. One fill function gives the
// accumulation and copy tests the same slot, so its numbers and the expected ones belong together:
// a change to one needs a change to the other. Smaller slots are built in place where a rule needs
// a special start, such as a control byte about to overflow. These name arrays serve both as keys
// when a slot is filled and as keys when an entry is looked up.
const char16_t kRecordsOrders[] = u"orders";
const char16_t kRecordsInvoices[] = u"invoices";
const char16_t kRecordsSave[] = u"save-order";

// A slot with constant samples everywhere: means 100, deviations 0.
void FillRecordsSlot(StatisticsSlot& slot) {
  slot.key = 42;
  slot.flags = kSlotActual;
  SystemStatistics& system = slot.system;
  // 4 hits of 100 each: 4 * 100 * 100 = 40'000. Misses take no part in the mean.
  system.query_cache = {.misses = 3, .hits = 4, .avg = 100, .sumsq = 40'000, .count = 9, .size = 900};
  system.draft_cache = {.misses = 1, .hits = 2, .avg = 100, .sumsq = 20'000, .count = 5, .size = 50};
  // Two series share the count of 5: 5 * 100 * 100 = 50'000 for the whole query and 5 * 20 * 20 =
  // 2'000 for the fetch.
  system.query_stats[{.user = 7, .setting = -1, .type = kRecordsOrders}] = {
      .count = 5, .sumsq = 50'000, .avg = 100, .sumsq_fetch = 2'000, .avg_fetch = 20};
  system.index_stats[nullptr].count = 6;
  // Failed runs are samples too: 3 + 1 runs of 100 give the 40'000.
  system.action_stats[kRecordsSave] = {.success = 3, .fail = 1, .sumsq = 40'000, .avg = 100, .max_depth = 2};
  system.disposed = 11;
  system.looptime = 1000;
  system.dberrors = 2;
  system.mem = 1 << 20;
  system.jobs = 4;
  system.force_imports = 1;
  system.imports = 2;
  system.exports = 3;
  system.actions = 4;
  system.services = 5;
  system.requests = 6;
  system.files_tested = 10;
  system.files_deleted = 1;
  system.users = 12;
  // Every byte stays below 128, so doubling the word carries nothing from one byte into the next.
  system.service_controls.word = 0x01020304;
  slot.web = {.requests = 20,
              .frequests = 5,
              .xmlrequests = 7,
              .sessions_started = 2,
              .compressed = 4,
              .compression = 60,
              .uniq_users = 3,
              .disposed = 8,
              .download = 100,
              .session_lasts = 300,
              .sessions_terminated = 2,
              .xmldownload = 10,
              .soapdownload = 20,
              .filedownload = 30,
              .bigdownload = 40,
              .sockets = 2,
              .waiting = 3,
              .web_cache = {}};
  slot.web.web_cache = {.misses = 2, .hits = 2, .avg = 100, .sumsq = 20'000, .count = 1, .size = 10};
  slot.mail.profiles[5] = {.documents = 1, .sent = 2, .notifications = 3, .handled = 4, .looptime = 0};
  slot.mail.looptime = 250;
  slot.mail.mailboxes = 1;
  slot.mail.service_controls.word = 0x00000102;
  NSquemot::StatRecord& record = slot.documents[kRecordsOrders];
  record.loaded = 3;
  record.abssize = 512;
  record.cache = {.misses = 1, .hits = 2, .avg = 100, .sumsq = 20'000, .count = 3, .size = 30};
  record.state_cache = {.misses = 1, .hits = 2, .sumsq = 20'000, .avg = 100, .timelimit = 60, .collisions = 1};
  record.view_cache = {.misses = 2, .hits = 3, .sumsq = 30'000, .avg = 100, .timelimit = 30};
}

// The first Accumulate meets an empty target and the second a filled one, so both the taking over
// and the real merging of means are covered. Key and flags of the target differ from the source's
// to show that neither is copied.
TEST(StatisticsSlotAccumulate, TheSameSlotTwiceDoublesCountsAndKeepsConstantMeans) {
  StatisticsSlot hour;
  FillRecordsSlot(hour);
  StatisticsSlot total;
  total.key = 7;
  total.Accumulate(hour);
  total.Accumulate(hour);

  EXPECT_EQ(total.key, 7) << "the key stays";
  EXPECT_EQ(total.flags, 0) << "the flags stay";
  const SystemStatistics& system = total.system;
  // Hits, misses and sumsq double, while count and size describe the cache as it stands and keep
  // the source's 9 and 900. The mean stays 100 and the deviation follows as 80'000 / 8 - 100 * 100
  // = 0.
  EXPECT_EQ(system.query_cache,
            (NSquemot::StatValue{
                .misses = 6, .hits = 8, .avg = 100, .sumsq = 80'000, .disperse = 0, .count = 9, .size = 900}));
  EXPECT_EQ(system.draft_cache.hits, 4U);
  EXPECT_EQ(system.draft_cache.avg, 100U);
  EXPECT_EQ((system.query_stats.at({.user = 7, .setting = -1, .type = kRecordsOrders})),
            (QueryStat{.count = 10,
                       .sumsq = 100'000,
                       .avg = 100,
                       .disperse = 0,
                       .sumsq_fetch = 4'000,
                       .avg_fetch = 20,
                       .disperse_fetch = 0}));
  EXPECT_EQ(system.index_stats.at(nullptr).count, 12U);
  // max_depth is a maximum, so two runs of depth 2 give 2 and not 4.
  EXPECT_EQ(system.action_stats.at(kRecordsSave),
            (ActionStat{.success = 6, .fail = 2, .sumsq = 80'000, .avg = 100, .disperse = 0, .max_depth = 2}));
  // Totals add; levels are taken.
  EXPECT_EQ(system.disposed, 22U);
  EXPECT_EQ(system.dberrors, 4U);
  EXPECT_EQ(system.requests, 12U);
  EXPECT_EQ(system.files_tested, 20U);
  EXPECT_EQ(system.files_deleted, 2U);
  // Looptime, memory, jobs and users are levels: adding them would report 24 users where there
  // were 12.
  EXPECT_EQ(system.looptime, 1000U);
  EXPECT_EQ(system.mem, uint64_t{1} << 20);
  EXPECT_EQ(system.jobs, 4U);
  EXPECT_EQ(system.users, 12U);
  EXPECT_EQ(system.service_controls.word, 0x02040608U);

  const WebStatistics& web = total.web;
  EXPECT_EQ(web.requests, 40U);
  EXPECT_EQ(web.bigdownload, 80U);
  EXPECT_EQ(web.compressed, 8U);
  EXPECT_EQ(web.compression, 60U);
  EXPECT_EQ(web.sessions_terminated, 4U);
  EXPECT_EQ(web.session_lasts, 300U);
  EXPECT_EQ(web.uniq_users, 3U);
  EXPECT_EQ(web.sockets, 2U);
  EXPECT_EQ(web.waiting, 3U);
  EXPECT_EQ(web.web_cache.hits, 4U);
  EXPECT_EQ(web.web_cache.disperse, 0U);

  EXPECT_EQ(total.mail.profiles.at(5),
            (MailProfileCounters{.documents = 2, .sent = 4, .notifications = 6, .handled = 8, .looptime = 0}));
  EXPECT_EQ(total.mail.looptime, 250U);
  EXPECT_EQ(total.mail.mailboxes, 0U) << "mailboxes stay";
  EXPECT_EQ(total.mail.service_controls.word, 0x00000204U);

  const NSquemot::StatRecord& record = total.documents.at(kRecordsOrders);
  EXPECT_EQ(record.loaded, 6U);
  EXPECT_EQ(record.abssize, 512U);
  EXPECT_EQ(record.cache.hits, 4U);
  EXPECT_EQ(record.state_cache,
            (NSquemot::StateCacheStats{
                .misses = 2, .hits = 4, .sumsq = 40'000, .avg = 100, .disperse = 0, .timelimit = 60, .collisions = 2}));
  EXPECT_EQ(record.view_cache.hits, 6U);
  EXPECT_EQ(record.view_cache.disperse, 0U);
}

// Starts both control words with a full byte, and gives the two slots different document types, so
// that the merge has to keep one entry and create the other.
TEST(StatisticsSlotAccumulate, CreatesWhatTheTargetLacksAndCarriesBetweenControlBytes) {
  StatisticsSlot target;
  NSquemot::StatRecord& known = target.documents[kRecordsInvoices];
  known.loaded = 1;
  target.system.service_controls.word = 0x000000FF;  // 255 pauses
  // The configured byte is full here: 0x0000FF00 + 0x00000100 = 0x00010000, which reads as 0
  // configured and 1 continued.
  target.mail.service_controls.word = 0x0000FF00;

  StatisticsSlot other;
  NSquemot::StatRecord& unknown = other.documents[kRecordsOrders];
  unknown.abssize = 700;
  unknown.state_cache.hits = 3;
  unknown.loaded = 2;
  other.system.service_controls.word = 0x00000002;
  other.mail.service_controls.word = 0x00000100;
  target.Accumulate(other);

  // ASSERT, because the lookups below need both entries to exist.
  ASSERT_EQ(target.documents.size(), 2U);
  EXPECT_EQ(target.documents.at(kRecordsOrders).abssize, 700U) << "taken: the target had no state-cache hits";
  EXPECT_EQ(target.documents.at(kRecordsOrders).loaded, 2U);
  EXPECT_EQ(target.documents.at(kRecordsInvoices).loaded, 1U);
  // 255 + 2 pauses: the byte carries into the parameter changes.
  EXPECT_EQ(target.system.service_controls.paused(), 1);
  EXPECT_EQ(target.system.service_controls.configured(), 1);
  EXPECT_EQ(target.mail.service_controls.configured(), 0);
  EXPECT_EQ(target.mail.service_controls.continued(), 1);
}

// Since subtracts whole words and Add adds them, modulo 2^32. A carry that a byte once passed
// upwards is thereby taken back by the borrow, so a difference is right as long as no single byte
// moved by more than 255 between the readings.
TEST(ServiceControlCounts, SubtractAndAddAsOneWord) {
  // Bytes from the lowest: paused, configured, continued, saved.
  struct Case {
    const char* name;
    uint32_t earlier;
    uint32_t now;
    uint8_t paused, configured, continued, saved;
  };
  // In the third case a subtraction byte by byte would give 0x00 - 0xFF = 1 for configured and 1
  // for continued, though neither happened. As words, 0x00010002 - 0x0000FFF0 = 0x12, so 18 pauses
  // and nothing else.
  const Case cases[] = {
      {"each byte counts its own", 0x01020304, 0x02040608, 4, 3, 2, 1},
      // 250 pauses, then 10 more: the count passed 255 and carried, so the
      // word went from 0x000000FA to 0x00000104.
      {"a byte that passed 255 borrows from the next", 0x000000FA, 0x00000104, 10, 0, 0, 0},
      {"the borrow runs through a byte that did not move", 0x0000FFF0, 0x00010002, 18, 0, 0, 0},
      {"the word itself wrapped", 0xFFFFFFFF, 0x00000001, 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The later reading is the object and the earlier one the argument; swapped, the result would
    // be the negated word.
    const ServiceControlCounts since = ServiceControlCounts{c.now}.Since(ServiceControlCounts{c.earlier});
    EXPECT_EQ(since.paused(), c.paused);
    EXPECT_EQ(since.configured(), c.configured);
    EXPECT_EQ(since.continued(), c.continued);
    EXPECT_EQ(since.saved(), c.saved);
    ServiceControlCounts added{c.earlier};
    added.Add(since);
    EXPECT_EQ(added.word, c.now) << "adding the difference back gives the later reading";
  }
}

// Summary merges the cache of each document type into the slot's own summary and marks that with
// kSlotSummaryDone, which later calls check before merging.
TEST(StatisticsSlotSummary, MergesTheDocumentCachesOnce) {
  StatisticsSlot slot;
  slot.documents[kRecordsOrders].cache = {.misses = 1, .hits = 2, .avg = 10, .sumsq = 200, .count = 4, .size = 40};
  slot.documents[kRecordsInvoices].cache = {.misses = 3, .hits = 2, .avg = 10, .sumsq = 200, .count = 4, .size = 40};
  EXPECT_EQ(slot.Summary().misses, 4U);
  EXPECT_EQ(slot.Summary().hits, 4U) << "a second call merges nothing again";
  EXPECT_NE(slot.flags & kSlotSummaryDone, 0);
  slot.flags = 0;
  // The held 4 hits are not reset first: 4 + 2 + 2 = 8. Whoever clears the flag has to empty the
  // summary as well to get a fresh one.
  EXPECT_EQ(slot.Summary().hits, 8U) << "with the flag cleared it merges on top of what it held";
}

// The order matters: the copy is compared while the source is still whole, then the source is
// emptied by the moves, and the untouched rest of the copy serves for Clear.
TEST(StatisticsSlotCopies, CopyMoveAndClearKeepWhatTheyShould) {
  StatisticsSlot source;
  FillRecordsSlot(source);
  StatisticsSlot copy;
  copy.CopyFrom(source);
  EXPECT_EQ(copy.key, source.key);
  EXPECT_EQ(copy.flags, source.flags);
  EXPECT_EQ(copy.system, source.system);
  EXPECT_EQ(copy.web, source.web);
  EXPECT_EQ(copy.mail, source.mail);
  EXPECT_EQ(copy.documents, source.documents);
  copy.system.query_stats.clear();
  EXPECT_EQ(source.system.query_stats.size(), 1U) << "a deep copy";

  SystemStatistics moved;
  // A move carries the plain counters along with the maps, and the maps of the source must end up
  // empty, ready to be filled again.
  moved.MoveFrom(source.system);
  EXPECT_EQ(moved.action_stats.size(), 1U);
  EXPECT_EQ(moved.users, 12U);
  EXPECT_TRUE(source.system.query_stats.empty());
  EXPECT_TRUE(source.system.index_stats.empty());
  EXPECT_TRUE(source.system.action_stats.empty());
  MailStatistics mail;
  mail.MoveFrom(source.mail);
  EXPECT_EQ(mail.profiles.size(), 1U);
  EXPECT_EQ(mail.looptime, 250U);
  EXPECT_TRUE(source.mail.profiles.empty());

  // The copy still holds actions, documents, web and mail figures here, so the comparisons with
  // default records prove that Clear removes them.
  copy.Clear();
  EXPECT_EQ(copy.key, 42) << "Clear keeps the key";
  EXPECT_EQ(copy.flags, 0);
  EXPECT_EQ(copy.system, SystemStatistics{});
  EXPECT_EQ(copy.web, WebStatistics{});
  EXPECT_EQ(copy.mail, MailStatistics{});
  EXPECT_TRUE(copy.documents.empty());
  EXPECT_EQ(copy.summary, NSquemot::StatValue{});
}

}  // namespace
}  // namespace vantorel
