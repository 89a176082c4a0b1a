// The statistics report: its exact bytes for the slots a reader meets, every
// report well-formed for libxml2 whatever the names hold, and the memory
// figures it maps from Linux.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "foundation/time/hour_stamp.h"
#include "golden_text.h"
#include "local_time_zone.h"
#include "server_core/housekeeping/process_memory_status.h"
#include "statistics/report/report_memory.h"
#include "statistics/report/report_text.h"
#include "statistics/statistics.h"
#include "statistics_fakes.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

using test_support::FakeMailSource;
using test_support::FakeStatisticsContext;
using test_support::FakeStatisticsHost;
using test_support::FakeTypeCacheStatistics;

// Turns slots into XML reports and checks them in three ways: byte for byte against golden files,
// through libxml2 as a parsed tree, and piece by piece through the text writer and the memory
// mapping underneath. Slots come from a filler that gives every counter its own number, from
// snapshots over fakes, or from names chosen to break markup. Most tests pass fixed memory figures
// into ToXml so that the bytes do not depend on the machine. The last test uses the overload
// without figures, which takes them from the shared process record.
constexpr uint64_t kKiB = 1024;

// Figures no machine gives, so that the golden texts show where each lands.
const ReportMemoryFigures kMemory{.total = 1,
                                  .avail = 2,
                                  .avail_page = 3,
                                  .total_virtual = 4,
                                  .avail_virtual = 5,
                                  .current = 6,
                                  .peak = 7,
                                  .pagefile = 12};

// Goes through the ToXml overload that is given its memory figures; the one without them would put
// live numbers into the golden texts.
std::string Report(const StatisticsSlot& slot) {
  NSquemot::Buffer reply;
  slot.ToXml(reply, kMemory);
  std::string text;
  reply.MoveToStdString(text);
  return text;
}

// The golden helper compares UTF-16, so the UTF-8 report is converted first.
void ExpectGolden(const char* name, const std::string& report) {
  test_support::ExpectGoldenText("tests/statistics/reports", name, NSquemot::ToUtf16(report));
}

// The parsed report, or null with the parser's complaint added as a failure.
xmlDocPtr Parsed(const std::string& report) {
  xmlDocPtr document = xmlReadMemory(report.data(), static_cast<int>(report.size()), "report.xml", "UTF-8",
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (document == nullptr) {
    // NOERROR and NOWARNING keep the parser from printing, so its complaint has to be fetched from
    // the last error, which may be absent or carry no message.
    const xmlError* error = xmlGetLastError();
    ADD_FAILURE() << (error != nullptr && error->message != nullptr ? error->message : "no document") << report;
  }
  return document;
}

// Element children in document order, all of them when no name is given; the text between elements
// is skipped. A null parent gives an empty list, so a missing section shows up as a failed
// comparison and not as a crash.
std::vector<xmlNodePtr> Children(xmlNodePtr parent, const char* name = nullptr) {
  std::vector<xmlNodePtr> out;
  for (xmlNodePtr child = xmlFirstElementChild(parent); child != nullptr; child = xmlNextElementSibling(child)) {
    if (name == nullptr || std::string(reinterpret_cast<const char*>(child->name)) == name) out.push_back(child);
  }
  return out;
}

// The first child of that name, or null when there is none.
xmlNodePtr Child(xmlNodePtr parent, const char* name) {
  const std::vector<xmlNodePtr> found = Children(parent, name);
  return found.empty() ? nullptr : found.front();
}

// A missing attribute and an empty one both read as "". xmlGetProp returns an allocated copy,
// which is why it is freed after the text is taken.
std::string Attribute(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

// One index over a hand-built definition: table "tblorders" at path
// orders.order, the field "customer" at path head.customer, id 4711.
class IndexModel {
 public:
  // The index is the field object itself, seen as an IndexDefinition, and it is owned by what the
  // builder made. The pointer is thus good only while this object lives, and tests declare the
  // model before the slot that uses the pointer as a key.
  IndexModel() : builder_(test_, u"orders") {
    ArrayDefinition& root = builder_.Root(1, u"tblorders");
    root.element_path = {QStringLiteral("orders"), QStringLiteral("order")};
    DataFieldDefinition& field = builder_.Field(root, 4711, u"customer");
    field.element_path = {QStringLiteral("head"), QStringLiteral("customer")};
    index_ = &field;
  }
  const IndexDefinition* index() const { return index_; }

 private:
  // Declared before the builder, which is constructed from it; members are initialised in this
  // order.
  test_support::TestContext test_;
  test_support::ModelBuilder builder_;
  const IndexDefinition* index_ = nullptr;
};

// Every counter of the slot a distinct number, one entry in every map.
void FillEveryKind(StatisticsSlot& slot, InternPool& names, const IndexDefinition* index) {
  slot.key = 0x7F7E021C0A09031CLL;
  slot.flags = kSlotActual | kSlotComplete | kSlotMailPresent;
  SystemStatistics& system = slot.system;
  system.looptime = 101;
  system.dberrors = 102;
  system.users = 103;
  system.disposed = 104;
  system.mem = 105;
  system.service_controls.word = 0x04030201;  // paused 1, configured 2, continued 3, saved 4
  system.jobs = 106;
  system.force_imports = 107;
  system.imports = 108;
  system.exports = 109;
  system.files_tested = 110;
  system.files_deleted = 111;
  system.services = 112;
  system.actions = 113;
  system.requests = 114;
  system.draft_cache = {.misses = 201,
                        .hits = 202,
                        .avg = 203,
                        .sumsq = 204,
                        .disperse = 205,
                        .count = 206,
                        .to_del = 207,
                        .size = 208,
                        .timelimit = 209,
                        .sizelimit = 210};
  system.query_cache = {.misses = 211,
                        .hits = 212,
                        .avg = 213,
                        .sumsq = 214,
                        .disperse = 215,
                        .count = 216,
                        .to_del = 217,
                        .size = 218,
                        .timelimit = 219,
                        .sizelimit = 220};
  // The negative setting, like the profile -9 further down, checks that signed keys are written
  // with their sign.
  system.query_stats[{.user = 7, .setting = -2, .type = names.InternString(u"orders")}] = {.count = 301,
                                                                                           .sumsq = 302,
                                                                                           .avg = 303,
                                                                                           .disperse = 304,
                                                                                           .sumsq_fetch = 305,
                                                                                           .avg_fetch = 306,
                                                                                           .disperse_fetch = 307};
  system.index_stats[index].count = 401;
  system.action_stats[names.InternString(u"save-order")] = {
      .success = 501, .fail = 502, .sumsq = 503, .avg = 504, .disperse = 505, .max_depth = 506};
  WebStatistics& web = slot.web;
  web = {.requests = 602,
         .frequests = 603,
         .xmlrequests = 604,
         .sessions_started = 605,
         .compressed = 607,
         .compression = 606,
         .uniq_users = 601,
         .disposed = 608,
         .download = 609,
         .session_lasts = 614,
         .sessions_terminated = 615,
         .xmldownload = 610,
         .soapdownload = 611,
         .filedownload = 612,
         .bigdownload = 613,
         .sockets = 616,
         .waiting = 617,
         .web_cache = {.misses = 621,
                       .hits = 622,
                       .avg = 623,
                       .sumsq = 624,
                       .disperse = 625,
                       .count = 626,
                       .to_del = 627,
                       .size = 628,
                       .timelimit = 629,
                       .sizelimit = 630}};
  // The second control word uses other bytes than the system's: paused 5, configured 6, continued
  // 7, saved 8.
  slot.mail.service_controls.word = 0x08070605;
  slot.mail.looptime = 701;
  slot.mail.mailboxes = 702;
  slot.mail.profiles[-9] = {.documents = 711, .sent = 712, .notifications = 713, .handled = 714, .looptime = 715};
  NSquemot::StatRecord& record = slot.documents[names.InternString(u"orders")];
  record.loaded = 801;
  record.abssize = 802;
  record.cache = {.misses = 811,
                  .hits = 812,
                  .avg = 813,
                  .sumsq = 814,
                  .disperse = 815,
                  .count = 816,
                  .to_del = 817,
                  .size = 818,
                  .timelimit = 819,
                  .sizelimit = 820};
  record.state_cache = {
      .misses = 821, .hits = 822, .sumsq = 823, .avg = 824, .disperse = 825, .timelimit = 826, .collisions = 827};
  record.hist_state_cache = {
      .misses = 831, .hits = 832, .sumsq = 833, .avg = 834, .disperse = 835, .timelimit = 836, .collisions = 837};
  record.view_cache = {.misses = 841, .hits = 842, .sumsq = 843, .avg = 844, .disperse = 845, .timelimit = 846};
  record.hist_view_cache = {.misses = 851, .hits = 852, .sumsq = 853, .avg = 854, .disperse = 855, .timelimit = 856};
}

// Statistics whose database holds the hours the test gives it.
class CannedHoursStatistics final : public Statistics {
 public:
  using Statistics::Statistics;
  std::map<int64_t, std::function<void(StatisticsSlot&)>> stored;

 protected:
  // True means the read itself worked, also when the hour is unknown; the slot is then left as it
  // was handed in. For a known hour the key is set first and the test's function fills in the
  // rest, flags included.
  bool LoadSlot(int64_t key, StatisticsSlot& slot) override {
    const auto found = stored.find(key);
    if (found == stored.end()) return true;  // read, and nothing there
    slot.key = key;
    found->second(slot);
    return true;
  }
};

// 2026-03-10 08:00 in the zone the test sets.
int64_t HourStampOf(int year, int month, int day, int hour) {
  std::tm local{};
  // std::tm counts years from 1900 and months from 0: March 2026 is year 126, month 2.
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  // Leaves it to mktime to find out whether daylight saving time applies.
  local.tm_isdst = -1;
  const std::time_t calendar = std::mktime(&local);
  std::tm normalised{};
  (void)localtime_r(&calendar, &normalised);
  return static_cast<int64_t>(NSquemot::MakeHourStamp(&normalised));
}

// The golden text fixes the bytes, and the parse afterwards checks that those bytes are
// well-formed, which a golden file alone would not show.
TEST(StatisticsReport, CannedSlotWithEveryKindInItsBytes) {
  const IndexModel model;
  InternPool names;
  StatisticsSlot slot;
  FillEveryKind(slot, names, model.index());
  const std::string report = Report(slot);
  ExpectGolden("every_kind.xml", report);
  xmlFreeDoc(Parsed(report));
}

TEST(StatisticsReport, TheSlotsReadersMeetInTheirBytes) {
  // The hour stamps and the times in the reports depend on the zone, so it is fixed before the
  // first stamp is made.
  const NSquemot::LocalTimeZone zone("UTC");
  FakeStatisticsHost host;
  FakeStatisticsContext context;
  FakeTypeCacheStatistics orders;
  orders.loaded = 12;
  context.types = {{u"orders", &orders}};
  context.users = 3;
  host.ready_context = &context;
  host.web_requests = 40;
  host.jobs.imports = 2;
  // No roll-over is made here, so the ring is not loaded and SnapshotAt asks LoadSlot for each
  // hour.
  CannedHoursStatistics statistics(host);
  const int64_t stored_hour = HourStampOf(2026, 3, 10, 8);
  // One hour after the stored one and absent from the map: the read succeeds and finds nothing.
  const int64_t missing_hour = HourStampOf(2026, 3, 10, 9);
  statistics.stored[stored_hour] = [](StatisticsSlot& slot) {
    slot.flags = kSlotComplete;
    slot.system.dberrors = 5;
    slot.web.requests = 17;
  };

  // Each case names its golden file and the way its slot is filled; the last one bypasses the
  // snapshots and gives a query the default key.
  struct Case {
    const char* golden;
    std::function<void(StatisticsSlot&)> make;
  };
  const Case cases[] = {
      {"totals_since_start.xml", [&](StatisticsSlot& slot) { statistics.SnapshotCurrent(slot, nullptr); }},
      {"stored_hour.xml", [&](StatisticsSlot& slot) { statistics.SnapshotAt(slot, stored_hour); }},
      {"hour_the_database_lacks.xml", [&](StatisticsSlot& slot) { statistics.SnapshotAt(slot, missing_hour); }},
      {"query_without_attributes.xml",
       [&](StatisticsSlot& slot) {
         slot.Clear();
         slot.system.query_stats[QueryStatKey{}] = {.count = 1, .avg = 2, .avg_fetch = 3};
       }},
  };
  for (const Case& c : cases) {
    // A new slot for each case, so that no figure of one report can reach the next.
    StatisticsSlot slot;
    c.make(slot);
    const std::string report = Report(slot);
    ExpectGolden(c.golden, report);
    xmlFreeDoc(Parsed(report));
  }
}

TEST(StatisticsReport, AFutureHourIsAnEmptyReportOfNoHour) {
  FakeStatisticsHost host;
  test_support::TurnedClock clock;
  clock.now = 1'699'999'800;
  Statistics statistics(host, clock.AsClock());
  // The roll-over loads the ring. Without it the future hour would be asked of the database and
  // would keep its key.
  statistics.NextSlot();
  StatisticsSlot slot;
  // SlotAt(0) is the hour just opened, so two hours on is certainly ahead of the ring. The report
  // then has key 0, which keeps its bytes free of the local zone.
  statistics.SnapshotAt(slot, static_cast<int64_t>(NSquemot::AddHoursToHourStamp(
                                  static_cast<NSquemot::HourStamp>(statistics.SlotAt(0).key), 2)));
  const std::string report = Report(slot);
  ExpectGolden("future_hour.xml", report);
}

// Puts markup, control characters and broken UTF-16 into names used as attribute values and as
// element names, then reads the report back with the parser. Comparing the tree and not the bytes
// proves that a reader gets the names back.
TEST(StatisticsReport, EveryReportParsesWhateverTheNamesHold) {
  InternPool names;
  StatisticsSlot slot;
  slot.flags = kSlotActual;
  const std::u16string markup = u"a\"<&'>\r\tb";
  // A high surrogate followed by a plain letter, so it never becomes a pair. As an attribute it is
  // written as U+FFFD, as part of an element name as '_'.
  const std::u16string lone_surrogate = std::u16string(u"x") + char16_t{0xD800} + u"y";
  slot.system.query_stats[{.type = names.InternString(markup.c_str())}].count = 1;
  slot.system.query_stats[{.user = 3, .type = names.InternString(u"plain")}].count = 2;
  slot.system.action_stats[names.InternString(markup.c_str())].success = 1;
  slot.system.action_stats[names.InternString(lone_surrogate.c_str())].success = 2;
  // Document-type names as element names: each character a name cannot
  // hold at its place becomes '_'.
  const std::map<std::u16string, std::string> types = {{u"my orders", "my_orders"},
                                                       {u"1st", "_st"},
                                                       {u"a:b", "a_b"},
                                                       {u"čísla", "čísla"},
                                                       {u"-x.y-1", "_x.y-1"},
                                                       {u"<&\">", "____"},
                                                       {lone_surrogate, "x_y"},
                                                       {u"ok_Name.2", "ok_Name.2"},
                                                       {u"\U000F0000", "_"},
                                                       {u"x\U00010400", "x\xF0\x90\x90\x80"}};
  for (const auto& [name, element] : types) slot.documents[names.InternString(name.c_str())].loaded = 1;
  slot.mail.profiles[1].sent = 1;
  slot.mail.profiles[2].sent = 2;

  const std::string report = Report(slot);
  xmlDocPtr document = Parsed(report);
  // Everything below walks the tree, so a report that did not parse ends the test here.
  ASSERT_NE(document, nullptr);
  xmlNodePtr root = xmlDocGetRootElement(document);
  xmlNodePtr system = Child(root, "system");
  ASSERT_NE(system, nullptr);
  ASSERT_NE(Child(system, "systeminfo"), nullptr);
  std::vector<std::string> query_types;
  for (xmlNodePtr query : Children(Child(system, "query-stat"), "query"))
    query_types.push_back(Attribute(query, "type"));
  // Escaped, the attribute reads back as it was, line ends and tabs too.
  EXPECT_EQ(std::multiset<std::string>(query_types.begin(), query_types.end()),
            (std::multiset<std::string>{NSquemot::ToUtf8(markup), "plain"}));
  std::multiset<std::string> action_names;
  for (xmlNodePtr action : Children(Child(system, "action-stat"), "action")) {
    action_names.insert(Attribute(action, "table"));
  }
  EXPECT_EQ(action_names, (std::multiset<std::string>{NSquemot::ToUtf8(markup), "x\xEF\xBF\xBDy"}));
  std::multiset<std::string> elements;
  for (xmlNodePtr type : Children(Child(root, "documents"))) elements.insert(reinterpret_cast<const char*>(type->name));
  std::multiset<std::string> expected;
  for (const auto& [name, element] : types) expected.insert(element);
  EXPECT_EQ(elements, expected);
  EXPECT_EQ(Children(Child(root, "mail"), "user").size(), 2U);
  xmlFreeDoc(document);
}

// The same text goes through both writers, since their rules differ: an attribute escapes what XML
// can express, while an element name has no escapes and can only replace.
TEST(StatisticsReport, AttributeValuesAndElementNamesAreWrittenSafely) {
  struct Case {
    std::u16string text;
    std::string attribute;
    std::string element;
  };
  // A bell or U+FFFE is not allowed in XML 1.0 even as a reference, so the attribute gets '?'. An
  // empty text still needs an element name and becomes "_".
  const Case cases[] = {
      {u"orders", "orders", "orders"},
      {u"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;", "a_b___c_"},
      {u"line\r\nnext\ttab", "line&#x0D;&#x0A;next&#x09;tab", "line__next_tab"},
      {std::u16string(u"bell") + char16_t{7}, "bell?", "bell_"},
      {u"\uFFFE", "?", "_"},
      {u"žluťoučký kůň", "žluťoučký kůň", "žluťoučký_kůň"},
      {u"", "", "_"},
  };
  for (const Case& c : cases) {
    // A room of 16 is less than some results need: the escaped markup case alone takes 28 bytes,
    // so growth in the middle of escaping is covered too.
    ReportText attribute(16);
    attribute.PutEscaped(c.text);
    EXPECT_EQ(attribute.View(), c.attribute) << NSquemot::ToUtf8(c.text);
    ReportText element(16);
    element.PutElementName(c.text);
    EXPECT_EQ(element.View(), c.element) << NSquemot::ToUtf8(c.text);
  }
}

// The 1000 lines come to 13'882 bytes against a first room of 64, so the text has to grow
// repeatedly without losing or repeating anything. The values run from 0 to 976'023 and cover
// numbers of one to six digits.
TEST(StatisticsReport, TheTextGrowsPastItsFirstRoomIntoOneSegment) {
  ReportText text(64);
  std::string expected;
  for (uint64_t i = 0; i < 1000; ++i) {
    text.PutCounter("<n>", i * 977, "</n>\n");
    expected += "<n>" + std::to_string(i * 977) + "</n>\n";
  }
  NSquemot::Buffer reply;
  text.MoveInto(reply);
  // The reply receives the finished text as one segment, however often it grew before.
  EXPECT_EQ(reply.SegmentCount(), 1U);
  std::string out;
  reply.MoveToStdString(out);
  EXPECT_EQ(out, expected);
}

// Free swap becomes avail_page and the swap in use by the process becomes pagefile. The virtual
// figures come from the address-space limit and not from the machine's memory.
TEST(ReportMemory, MapsTheLinuxFiguresOntoTheReportsNames) {
  const NSquemot::SystemMemoryFigures system{.total_physical = 8000 * kKiB,
                                             .available_physical = 3000 * kKiB,
                                             .total_swap = 2000 * kKiB,
                                             .free_swap = 1500 * kKiB};
  struct Case {
    const char* name;
    uint64_t virtual_size;
    uint64_t limit;
    uint64_t avail_virtual;
  };
  // What is left is the limit minus the space in use: 4096 - 900 = 3196 KiB. With 5000 in use the
  // unsigned difference would wrap to a huge number, so 0 is expected. No limit is calculated like
  // any other number.
  const Case cases[] = {
      {"no limit", 900 * kKiB, kUnlimitedAddressSpace, kUnlimitedAddressSpace - 900 * kKiB},
      {"a limit", 900 * kKiB, 4096 * kKiB, 3196 * kKiB},
      {"a limit lowered below the space in use", 5000 * kKiB, 4096 * kKiB, 0},
  };
  for (const Case& c : cases) {
    const NSquemot::ProcessMemoryFigures process{.working_set = 500 * kKiB,
                                                 .peak_working_set = 700 * kKiB,
                                                 .swap_use = 30 * kKiB,
                                                 .virtual_size = c.virtual_size};
    const ReportMemoryFigures expected{.total = 8000 * kKiB,
                                       .avail = 3000 * kKiB,
                                       .avail_page = 1500 * kKiB,
                                       .total_virtual = c.limit,
                                       .avail_virtual = c.avail_virtual,
                                       .current = 500 * kKiB,
                                       .peak = 700 * kKiB,
                                       .pagefile = 30 * kKiB};
    EXPECT_EQ(MapReportMemory(system, process, c.limit), expected) << c.name;
  }
}

// Uses ToXml without figures, which reads the shared record under its lock. Only a slot flagged as
// actual carries them, because the memory of now says nothing about a past hour.
TEST(ReportMemory, AnActualSlotCarriesWhatTheHousekeepingLoopReadLast) {
  ProcessMemoryStatus& status = ProcessMemoryStatusRecord();
  status.LockWrite();
  status.system.total_physical = 123 * kKiB;
  status.process.working_set = 45 * kKiB;
  // Released before the report is made, since ToXml takes the same lock for reading.
  status.UnlockWrite();
  StatisticsSlot slot;
  for (const uint8_t flags : {uint8_t{0}, kSlotActual}) {
    slot.flags = flags;
    NSquemot::Buffer reply;
    slot.ToXml(reply);
    std::string report;
    reply.MoveToStdString(report);
    // The record counts bytes and so does the report: 123 * 1024 = 125952 and 45 * 1024 = 46080.
    const bool carried = report.find("<systeminfo>\n<total>125952</total>\n") != std::string::npos &&
                         report.find("<current>46080</current>") != std::string::npos;
    EXPECT_EQ(carried, flags == kSlotActual) << report;
  }
  // A reader count of 0 shows that each report gave its read lock back; one left over would hold
  // up the next writer.
  EXPECT_EQ(status.ReaderCounter(), 0);
}

}  // namespace
}  // namespace vantorel
