// The statistics report of a slot with 50 document types, 1 000 query and
// 200 action entries, written into a reply, against a reference writer that
// appends the same pieces to one std::string and formats the same numbers
// with std::to_chars (the goal: at most two times).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "server_core/housekeeping/process_memory_status.h"
#include "statistics/report/report_memory.h"
#include "statistics/statistics.h"

namespace {

using vantorel::StatisticsSlot;

// Fills one statistics slot with known numbers, turns it into XML through the slot's own ToXml and
// through a hand-written reference, and times each. Before timing the report, the two texts are
// compared byte for byte, so any change to the report's elements, order or line breaks has to be
// repeated in ReferenceWriter or the benchmark stops with an error. The memory figures come from a
// process-wide record, not from the slot; the fixture sets two of them, and both writers depend on
// that record.
struct CannedSlot {
  CannedSlot() {
    slot.key = 0x7F7E021C0A09031CLL;
    // The reference writes actual="true" and complete="true" as fixed text, for the mail part too,
    // so a change to these flags needs a matching change there.
    slot.flags = vantorel::kSlotActual | vantorel::kSlotComplete | vantorel::kSlotMailPresent;
    // Counts up with each value assigned, so two swapped fields show up in the comparison. A
    // document type takes 14 numbers: type0 gets 1000 to 1013 and type1 starts at 1014.
    uint64_t n = 1000;
    for (int i = 0; i < 50; ++i) {
      const std::u16string name = NSquemot::ToUtf16("type" + std::to_string(i));
      // The map is keyed by pointer, so the key must come from the pool; the local string is gone
      // at the end of the pass.
      NSquemot::StatRecord& record = slot.documents[names.InternString(name.c_str())];
      record.loaded = n++;
      record.cache = {.misses = n++, .hits = n++, .avg = n++, .count = n++, .size = n++, .sizelimit = n++};
      record.state_cache = {.misses = n++, .hits = n++, .avg = n++, .collisions = n++};
      record.view_cache = {.misses = n++, .hits = n++, .avg = n++};
    }
    for (int i = 0; i < 1000; ++i) {
      const char16_t* type = slot.documents.begin()->first;
      slot.system.query_stats[{.user = i / 50, .setting = i % 3 - 1, .type = i % 4 != 0 ? type : nullptr}] = {
          .count = n++, .avg = n++, .disperse = n++, .avg_fetch = n++, .disperse_fetch = n++};
    }
    for (int i = 0; i < 200; ++i) {
      const std::u16string name = NSquemot::ToUtf16("service-" + std::to_string(i));
      slot.system.action_stats[names.InternString(name.c_str())] = {
          .success = n++, .fail = n++, .avg = n++, .disperse = n++, .max_depth = 3};
    }
    // A single profile is enough to bring the report's per-user mail element into the comparison.
    slot.mail.profiles[1] = {.documents = n++, .sent = n++};
    slot.web.requests = n++;
    // This record is shared by the whole process and keeps the figures after the fixture is gone,
    // hence the write lock around the change.
    vantorel::ProcessMemoryStatus& status = vantorel::ProcessMemoryStatusRecord();
    status.LockWrite();
    // The operand is widened before the shift: 16 << 30 is 2 to the power of 34, too large for a
    // 32-bit int.
    status.system.total_physical = uint64_t{16} << 30;
    status.process.working_set = uint64_t{1} << 30;
    status.UnlockWrite();
  }

  // Declared before the slot so that it is destroyed after it: the slot's maps hold pointers to
  // names kept here.
  vantorel::InternPool names;
  StatisticsSlot slot;
};

// Appends the report's text piece by piece to one string. Its literals mirror the report's exact
// bytes, so blank lines and line breaks in them count as much as the tags.
class ReferenceWriter {
 public:
  void Put(std::string_view piece) { text.append(piece); }
  void Number(uint64_t value) {
    // The longest values, the largest uint64_t and the smallest int64_t, take 20 characters, so
    // the conversion cannot run out of room. No terminator is written; the returned end pointer
    // gives the length.
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  }
  void Signed(int64_t value) {
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  }
  // The pieces around the value may hold more than one tag, which is how sections open and close.
  // Counter("<jobs>\n<count>", 7, "</count>\n") opens jobs and leaves it open for later calls.
  void Counter(std::string_view open, uint64_t value, std::string_view close) {
    Put(open);
    Number(value);
    Put(close);
  }
  // Converts UTF-16 to UTF-8. The fixture's names, such as type7 and service-12, hold no
  // characters that XML would need escaped.
  void Name(const char16_t* name) { NSquemot::AppendUtf8(text, name); }

  // The elements follow the report's order, which is not the order in which the fixture sets the
  // fields. Fields it leaves unset are written as well.
  void Cache(const NSquemot::StatValue& v) {
    Counter("<count>", v.count, "</count>\n");
    Counter("<toDel>", v.to_del, "</toDel>\n");
    Counter("<hits>", v.hits, "</hits>\n");
    Counter("<misses>", v.misses, "</misses>\n");
    Counter("<avg>", v.avg, "</avg>\n");
    Counter("<size>", v.size, "</size>\n");
    Counter("<timelimit>", v.timelimit, "</timelimit>\n");
    Counter("<sizelimit>", v.sizelimit, "</sizelimit>\n");
    Counter("<disperse>", v.disperse, "</disperse>\n");
  }
  void Controls(const vantorel::ServiceControlCounts& c) {
    Counter("<paused>", c.paused(), "</paused>\n");
    Counter("<continued>", c.continued(), "</continued>\n");
    Counter("<configured>", c.configured(), "</configured>\n");
    Counter("<saved>", c.saved(), "</saved>\n");
  }
  // Differs from View by the collisions element, so the two cannot be merged without changing the
  // text.
  void State(const NSquemot::StateCacheStats& s) {
    Counter("<hits>", s.hits, "</hits>\n");
    Counter("<misses>", s.misses, "</misses>\n");
    Counter("<collisions>", s.collisions, "</collisions>\n");
    Counter("<avg>", s.avg, "</avg>\n");
    Counter("<timelimit>", s.timelimit, "</timelimit>\n");
    Counter("<disperse>", s.disperse, "</disperse>\n");
  }
  void View(const NSquemot::ViewCacheStats& s) {
    Counter("<hits>", s.hits, "</hits>\n");
    Counter("<misses>", s.misses, "</misses>\n");
    Counter("<avg>", s.avg, "</avg>\n");
    Counter("<timelimit>", s.timelimit, "</timelimit>\n");
    Counter("<disperse>", s.disperse, "</disperse>\n");
  }

  // Expects a slot like the fixture's: the state attributes are fixed text and index statistics
  // are not read. The memory figures are passed in, so the caller decides when they are taken.
  void Write(const StatisticsSlot& slot, const vantorel::ReportMemoryFigures& m) {
    text.clear();
    // A longer text makes the string grow and copy, and that cost counts towards the reference's
    // time.
    text.reserve(8192);
    Put("<statistics type=\"ok\" id=\"");
    Signed(slot.key);
    Put("\" actual=\"true\" complete=\"true\">\n<system>\n");
    Counter("<systeminfo>\n<total>", m.total, "</total>\n");
    Counter("<avail>", m.avail, "</avail>\n");
    Counter("<availPage>", m.avail_page, "</availPage>\n");
    Counter("<totalVirtual>", m.total_virtual, "</totalVirtual>\n");
    Counter("<availVirtual>", m.avail_virtual, "</availVirtual>\n");
    Counter("<current>", m.current, "</current>\n");
    Counter("<peak>", m.peak, "</peak>\n");
    Counter("<paged>", m.paged, "</paged>\n");
    Counter("<pagedPeak>", m.paged_peak, "</pagedPeak>\n");
    Counter("<nonPaged>", m.non_paged, "</nonPaged>\n");
    Counter("<nonPagedPeak>", m.non_paged_peak, "</nonPagedPeak>\n");
    Counter("<pagefile>", m.pagefile, "</pagefile>\n");
    Counter("<pagefilePeak>", m.pagefile_peak, "</pagefilePeak>\n</systeminfo>\n");
    const vantorel::SystemStatistics& s = slot.system;
    Counter("<looptime>", s.looptime, "</looptime>\n");
    Counter("<dberrors>", s.dberrors, "</dberrors>\n");
    Counter("<users>", s.users, "</users>\n");
    Counter("<disposed>", s.disposed, "</disposed>\n");
    Counter("<mem>", s.mem, "</mem>\n");
    Controls(s.service_controls);
    // Opens the jobs section, which stays open until the piece after the requests value closes it
    // and starts the draft cache.
    Counter("<jobs>\n<count>", s.jobs, "</count>\n");
    Counter("<force_imports>", s.force_imports, "</force_imports>\n");
    Counter("<imports>", s.imports, "</imports>\n");
    Counter("<exports>", s.exports, "</exports>\n");
    Counter("<files>\n<tested>", s.files_tested, "</tested>\n");
    Counter("<deleted>", s.files_deleted, "</deleted>\n</files>\n");
    Counter("<services>", s.services, "</services>\n");
    Counter("<actions>", s.actions, "</actions>\n");
    Counter("<requests>", s.requests, "</requests>\n</jobs>\n<draft-cache>\n");
    Cache(s.draft_cache);
    Put("</draft-cache>\n<query-cache>\n");
    Cache(s.query_cache);
    Put("</query-cache>\n<query-stat>");
    // The entries come in whatever order the map yields. The texts can still be compared because
    // both are written from the same unchanged slot.
    for (const auto& [key, q] : s.query_stats) {
      Put("<query");
      // A null type leaves the attribute out, and so does -1 for user or setting. A key with user
      // 0, setting -1 and no type is written as <query user="0">.
      if (key.type != nullptr) {
        Put(" type=\"");
        Name(key.type);
        Put("\"");
      }
      if (key.user != -1) {
        Put(" user=\"");
        Signed(key.user);
        Put("\"");
      }
      if (key.setting != -1) {
        Put(" setting=\"");
        Signed(key.setting);
        Put("\"");
      }
      Counter(">\n<count>", q.count, "</count>\n");
      Counter("<avg>", q.avg, "</avg>\n");
      Counter("<disperse>", q.disperse, "</disperse>\n\n");
      Counter("<avg-fetch>", q.avg_fetch, "</avg-fetch>\n");
      Counter("<disperse-fetch>", q.disperse_fetch, "</disperse-fetch>\n</query>\n");
    }
    // The index section is written empty without looking at the slot, which holds as long as the
    // fixture adds no index entries.
    Put("</query-stat>\n<index-stat>\n</index-stat>\n<action-stat>\n");
    for (const auto& [name, a] : s.action_stats) {
      Put("<action table=\"");
      Name(name);
      Counter("\">\n<success>", a.success, "</success>\n");
      Counter("<fail>", a.fail, "</fail>\n");
      Counter("<avg>", a.avg, "</avg>\n");
      Counter("<disperse>", a.disperse, "</disperse>\n\n");
      Counter("<max-depth>", a.max_depth, "</max-depth>\n</action>\n");
    }
    Put("</action-stat>\n</system>\n<web>\n");
    const vantorel::WebStatistics& w = slot.web;
    Counter("<uniq-users>", w.uniq_users, "</uniq-users>\n");
    Counter("<requests>", w.requests, "</requests>\n");
    Counter("<frequests>", w.frequests, "</frequests>\n");
    Counter("<xmlrequests>", w.xmlrequests, "</xmlrequests>\n");
    Counter("<sessions-started>", w.sessions_started, "</sessions-started>\n");
    Counter("<compression>", w.compression, "</compression>\n");
    Counter("<compressed>", w.compressed, "</compressed>\n");
    Counter("<disposed>", w.disposed, "</disposed>\n");
    Counter("<download>", w.download, "</download>\n");
    Counter("<xmldownload>", w.xmldownload, "</xmldownload>\n");
    Counter("<soapdownload>", w.soapdownload, "</soapdownload>\n");
    Counter("<filedownload>", w.filedownload, "</filedownload>\n");
    Counter("<bigdownload>", w.bigdownload, "</bigdownload>\n");
    Counter("<session-lasts>", w.session_lasts, "</session-lasts>\n");
    Counter("<sessions-terminated>", w.sessions_terminated, "</sessions-terminated>\n");
    Counter("<sockets>", w.sockets, "</sockets>\n");
    Counter("<waiting>", w.waiting, "</waiting>\n<cache>\n");
    Cache(w.web_cache);
    Put("</cache>\n</web>\n<mail complete=\"true\">\n");
    Controls(slot.mail.service_controls);
    Counter("<looptime>", slot.mail.looptime, "</looptime>\n");
    Counter("<mailboxes>", slot.mail.mailboxes, "</mailboxes>\n");
    for (const auto& [profile, p] : slot.mail.profiles) {
      Put("<user id=\"");
      Signed(profile);
      Counter("\">\n<looptime>", p.looptime, "</looptime>\n");
      Counter("<documents>", p.documents, "</documents>\n");
      Counter("<sent>", p.sent, "</sent>\n");
      Counter("<notifications>", p.notifications, "</notifications>\n");
      Counter("<handled>", p.handled, "</handled>\n</user>\n");
    }
    Put("</mail>\n<documents>\n");
    // The type's name is itself the element name, so it is written twice, in the opening and in
    // the closing tag.
    for (const auto& [name, r] : slot.documents) {
      Put("<");
      Name(name);
      Counter(">\n<new>", r.loaded, "</new>\n");
      Counter("<abssize>", r.abssize, "</abssize>\n<cache>\n");
      Cache(r.cache);
      Put("</cache>\n<state-cache>\n");
      State(r.state_cache);
      Put("</state-cache>\n<hist-state-cache>\n");
      State(r.hist_state_cache);
      Put("</hist-state-cache>\n<view-cache>\n");
      View(r.view_cache);
      Put("</view-cache>\n<hist-view-cache>\n");
      View(r.hist_view_cache);
      Put("</hist-view-cache>\n</");
      Name(name);
      Put(">\n");
    }
    // The text ends without a line break; adding one would make the comparison fail.
    Put("</documents>\n</statistics>");
  }

  std::string text;
};

void BM_StatisticsReport(benchmark::State& state) {
  const CannedSlot canned;
  NSquemot::Buffer reply;
  // One report is made outside the timed loop, for the comparison and for the byte count used at
  // the end.
  canned.slot.ToXml(reply);
  std::string ours;
  reply.MoveToStdString(ours);
  ReferenceWriter reference;
  // The figures are read again here, after the report was made, so the two texts agree only while
  // the shared memory record stays unchanged in between.
  reference.Write(canned.slot, vantorel::ReadReportMemory(vantorel::ProcessMemoryStatusRecord()));
  if (ours != reference.text) {
    state.SkipWithError("the report differs from the reference text");
    return;
  }
  for (auto _ : state) {
    // A new buffer on each pass puts the cost of its memory into the measurement, as the new
    // writer on each pass does for the reference.
    NSquemot::Buffer out;
    canned.slot.ToXml(out);
    benchmark::DoNotOptimize(out.LastSegment());
  }
  // The slot does not change between passes, so the size of the text made before the loop is used
  // for each of them.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ours.size()));
}
BENCHMARK(BM_StatisticsReport);

// The reference: the memory figures read as the report reads them, the
// pieces appended to one string that starts with the report's first room.
void BM_StatisticsReportReference(benchmark::State& state) {
  const CannedSlot canned;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Declared inside the loop on purpose: Write clears the text but would keep its capacity, and
    // a reused writer would skip the allocation after the first pass.
    ReferenceWriter reference;
    reference.Write(canned.slot, vantorel::ReadReportMemory(vantorel::ProcessMemoryStatusRecord()));
    benchmark::DoNotOptimize(reference.text.data());
    bytes = reference.text.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_StatisticsReportReference);

}  // namespace
