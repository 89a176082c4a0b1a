// The statistics report of one slot: every piece in its order, numbers in
// decimal, names escaped for the attribute or element name they become.
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/node_definition.h"
#include "server_core/housekeeping/process_memory_status.h"
#include "statistics/report/report_memory.h"
#include "statistics/report/report_text.h"
#include "statistics/statistics_records.h"

namespace vantorel {
namespace {

// Room for the fixed pieces, and about what each entry of a map takes, so
// that a report is written without growing its block.
constexpr std::size_t kFixedRoom = 8192;
// These four sizes are estimates, not limits: an entry with long names may take more, and then
// ReportText grows its block while writing. They affect only how often that happens, never the
// text.
constexpr std::size_t kQueryRoom = 256;
constexpr std::size_t kIndexRoom = 256;
constexpr std::size_t kActionRoom = 256;
constexpr std::size_t kProfileRoom = 256;
// Larger than the others because one document entry holds five groups of cache counters, 33
// counters in all with its own two.
constexpr std::size_t kDocumentRoom = 1536;

// Gives the literal for an attribute value; the pointer refers to static text, so it stays valid
// after the call.
const char* Truth(bool value) { return value ? "true" : "false"; }

// The first call also opens the systeminfo element and the last one closes it, so a counter added
// before the first or after the last would land outside that element.
void PutMemory(ReportText& out, const ReportMemoryFigures& memory) {
  out.PutCounter("<systeminfo>\n<total>", memory.total, "</total>\n");
  out.PutCounter("<avail>", memory.avail, "</avail>\n");
  out.PutCounter("<availPage>", memory.avail_page, "</availPage>\n");
  out.PutCounter("<totalVirtual>", memory.total_virtual, "</totalVirtual>\n");
  out.PutCounter("<availVirtual>", memory.avail_virtual, "</availVirtual>\n");
  out.PutCounter("<current>", memory.current, "</current>\n");
  out.PutCounter("<peak>", memory.peak, "</peak>\n");
  out.PutCounter("<paged>", memory.paged, "</paged>\n");
  out.PutCounter("<pagedPeak>", memory.paged_peak, "</pagedPeak>\n");
  out.PutCounter("<nonPaged>", memory.non_paged, "</nonPaged>\n");
  out.PutCounter("<nonPagedPeak>", memory.non_paged_peak, "</nonPagedPeak>\n");
  out.PutCounter("<pagefile>", memory.pagefile, "</pagefile>\n");
  out.PutCounter("<pagefilePeak>", memory.pagefile_peak, "</pagefilePeak>\n</systeminfo>\n");
}

// Writes no enclosing element, because both the system part and the mail part use it: the four
// counters belong to whichever element the caller has open.
void PutServiceControls(ReportText& out, const ServiceControlCounts& controls) {
  out.PutCounter("<paused>", controls.paused(), "</paused>\n");
  out.PutCounter("<continued>", controls.continued(), "</continued>\n");
  out.PutCounter("<configured>", controls.configured(), "</configured>\n");
  out.PutCounter("<saved>", controls.saved(), "</saved>\n");
}

// Writes the counters bare. The caller puts the element around them, which lets the document,
// draft, query and web caches share one layout under different or repeated names.
void PutCache(ReportText& out, const NSquemot::StatValue& value) {
  out.PutCounter("<count>", value.count, "</count>\n");
  out.PutCounter("<toDel>", value.to_del, "</toDel>\n");
  out.PutCounter("<hits>", value.hits, "</hits>\n");
  out.PutCounter("<misses>", value.misses, "</misses>\n");
  out.PutCounter("<avg>", value.avg, "</avg>\n");
  out.PutCounter("<size>", value.size, "</size>\n");
  out.PutCounter("<timelimit>", value.timelimit, "</timelimit>\n");
  out.PutCounter("<sizelimit>", value.sizelimit, "</sizelimit>\n");
  out.PutCounter("<disperse>", value.disperse, "</disperse>\n");
}

// Used for both the current and the hist state cache of a document. It has a collisions counter
// that the other cache groups lack, and no entry counts or sizes, so it cannot go through
// PutCache.
void PutStateCache(ReportText& out, const NSquemot::StateCacheStats& stats) {
  out.PutCounter("<hits>", stats.hits, "</hits>\n");
  out.PutCounter("<misses>", stats.misses, "</misses>\n");
  out.PutCounter("<collisions>", stats.collisions, "</collisions>\n");
  out.PutCounter("<avg>", stats.avg, "</avg>\n");
  out.PutCounter("<timelimit>", stats.timelimit, "</timelimit>\n");
  out.PutCounter("<disperse>", stats.disperse, "</disperse>\n");
}

void PutViewCache(ReportText& out, const NSquemot::ViewCacheStats& stats) {
  out.PutCounter("<hits>", stats.hits, "</hits>\n");
  out.PutCounter("<misses>", stats.misses, "</misses>\n");
  out.PutCounter("<avg>", stats.avg, "</avg>\n");
  out.PutCounter("<timelimit>", stats.timelimit, "</timelimit>\n");
  out.PutCounter("<disperse>", stats.disperse, "</disperse>\n");
}

// An attribute that does not apply is left out rather than written empty: a null type, or -1 as
// user or setting. With a null type, user 5 and setting -1 the start tag is <query user="5">; a
// user of 0 is a real value and is written.
void PutQuery(ReportText& out, const QueryStatKey& key, const QueryStat& stat) {
  out.Put("<query");
  if (key.type != nullptr) {
    out.Put(" type=\"");
    // The view is built from a bare pointer, which reads up to the terminating zero, so the null
    // test above has to come first.
    out.PutEscaped(std::u16string_view(key.type));
    out.Put("\"");
  }
  if (key.user != -1) {
    out.Put(" user=\"");
    out.PutSigned(key.user);
    out.Put("\"");
  }
  if (key.setting != -1) {
    out.Put(" setting=\"");
    out.PutSigned(key.setting);
    out.Put("\"");
  }
  // The leading ">" ends the start tag, whichever of the three attributes were written, so it must
  // stay after the last of them.
  out.PutCounter(">\n<count>", stat.count, "</count>\n");
  out.PutCounter("<avg>", stat.avg, "</avg>\n");
  out.PutCounter("<disperse>", stat.disperse, "</disperse>\n\n");
  out.PutCounter("<avg-fetch>", stat.avg_fetch, "</avg-fetch>\n");
  out.PutCounter("<disperse-fetch>", stat.disperse_fetch, "</disperse-fetch>\n</query>\n");
}

// The xsource value is a dotted path: the element path of the owning node, then that of the index.
// An owner path of a, b and an index path of c give "a.b.c".
void PutIndex(ReportText& out, const IndexDefinition& index, const IndexStat& stat) {
  const NodeDefinition& owner = index.node();
  out.Put("<index table=\"");
  out.PutEscaped(owner.TableName());
  out.Put("\" name=\"");
  out.PutEscaped(index.Name());
  out.Put("\" xsource=\"");
  // Keeps the dot between the parts of the owner's path and not in front of the first one. The
  // loop over the index path needs no such test, since its parts follow the owner's.
  bool first = true;
  for (const QString& part : owner.element_path) {
    if (!first) out.Put(".");
    first = false;
    out.PutEscaped(part);
  }
  for (const QString& part : index.element_path) {
    out.Put(".");
    out.PutEscaped(part);
  }
  out.Put("\" xdsid=\"");
  out.PutUnsigned(index.Id());
  out.PutCounter("\">\n<count>", stat.count, "</count>\n</index>\n");
}

// A null name leaves the table attribute empty but still present, unlike the type of a query,
// which is dropped. The test also keeps a null pointer from being turned into a view.
void PutAction(ReportText& out, const char16_t* name, const ActionStat& stat) {
  out.Put("<action table=\"");
  if (name != nullptr) out.PutEscaped(std::u16string_view(name));
  out.PutCounter("\">\n<success>", stat.success, "</success>\n");
  out.PutCounter("<fail>", stat.fail, "</fail>\n");
  out.PutCounter("<avg>", stat.avg, "</avg>\n");
  out.PutCounter("<disperse>", stat.disperse, "</disperse>\n\n");
  out.PutCounter("<max-depth>", stat.max_depth, "</max-depth>\n</action>\n");
}

void PutProfile(ReportText& out, int64_t profile, const MailProfileCounters& counters) {
  out.Put("<user id=\"");
  out.PutSigned(profile);
  out.PutCounter("\">\n<looptime>", counters.looptime, "</looptime>\n");
  out.PutCounter("<documents>", counters.documents, "</documents>\n");
  out.PutCounter("<sent>", counters.sent, "</sent>\n");
  out.PutCounter("<notifications>", counters.notifications, "</notifications>\n");
  out.PutCounter("<handled>", counters.handled, "</handled>\n</user>\n");
}

// The name becomes the element itself, not an attribute, so it goes through PutElementName instead
// of PutEscaped. A null name is turned into an empty view, which is written as "_".
void PutDocument(ReportText& out, const char16_t* name, const NSquemot::StatRecord& record) {
  const std::u16string_view type = name != nullptr ? std::u16string_view(name) : std::u16string_view();
  out.Put("<");
  out.PutElementName(type);
  out.PutCounter(">\n<new>", record.loaded, "</new>\n");
  // The closing piece also opens the cache element that the next call fills. The literals between
  // the following calls work the same way, closing one group and opening the next.
  out.PutCounter("<abssize>", record.abssize, "</abssize>\n<cache>\n");
  PutCache(out, record.cache);
  out.Put("</cache>\n<state-cache>\n");
  PutStateCache(out, record.state_cache);
  out.Put("</state-cache>\n<hist-state-cache>\n");
  PutStateCache(out, record.hist_state_cache);
  out.Put("</hist-state-cache>\n<view-cache>\n");
  PutViewCache(out, record.view_cache);
  out.Put("</view-cache>\n<hist-view-cache>\n");
  PutViewCache(out, record.hist_view_cache);
  out.Put("</hist-view-cache>\n</");
  // The end tag is made from the same view by the same conversion as the start tag, so the two
  // match even when characters were replaced.
  out.PutElementName(type);
  out.Put(">\n");
}

// Starts inside the system element that WriteReport has opened, closes it at the end and opens the
// web element, so PutWeb has to come directly after it.
void PutSystem(ReportText& out, const SystemStatistics& system) {
  out.PutCounter("<looptime>", system.looptime, "</looptime>\n");
  out.PutCounter("<dberrors>", system.dberrors, "</dberrors>\n");
  out.PutCounter("<users>", system.users, "</users>\n");
  out.PutCounter("<disposed>", system.disposed, "</disposed>\n");
  out.PutCounter("<mem>", system.mem, "</mem>\n");
  PutServiceControls(out, system.service_controls);
  // Opens the jobs element, which stays open up to the requests counter below; the files element
  // is nested in it. Counters moved across these lines change their parent.
  out.PutCounter("<jobs>\n<count>", system.jobs, "</count>\n");
  out.PutCounter("<force_imports>", system.force_imports, "</force_imports>\n");
  out.PutCounter("<imports>", system.imports, "</imports>\n");
  out.PutCounter("<exports>", system.exports, "</exports>\n");
  out.PutCounter("<files>\n<tested>", system.files_tested, "</tested>\n");
  out.PutCounter("<deleted>", system.files_deleted, "</deleted>\n</files>\n");
  out.PutCounter("<services>", system.services, "</services>\n");
  out.PutCounter("<actions>", system.actions, "</actions>\n");
  out.PutCounter("<requests>", system.requests, "</requests>\n</jobs>\n<draft-cache>\n");
  PutCache(out, system.draft_cache);
  out.Put("</draft-cache>\n<query-cache>\n");
  PutCache(out, system.query_cache);
  out.Put("</query-cache>\n<query-stat>");
  for (const auto& [key, stat] : system.query_stats) PutQuery(out, key, stat);
  out.Put("</query-stat>\n<index-stat>\n");
  for (const auto& [index, stat] : system.index_stats) {
    // A null index key has no table or name to report and PutIndex takes a reference, so such an
    // entry is skipped whole.
    if (index != nullptr) PutIndex(out, *index, stat);
  }
  out.Put("</index-stat>\n<action-stat>\n");
  for (const auto& [name, stat] : system.action_stats) PutAction(out, name, stat);
  out.Put("</action-stat>\n</system>\n<web>\n");
}

// Expects the web element to be open already and closes it itself.
void PutWeb(ReportText& out, const WebStatistics& web) {
  out.PutCounter("<uniq-users>", web.uniq_users, "</uniq-users>\n");
  out.PutCounter("<requests>", web.requests, "</requests>\n");
  out.PutCounter("<frequests>", web.frequests, "</frequests>\n");
  out.PutCounter("<xmlrequests>", web.xmlrequests, "</xmlrequests>\n");
  out.PutCounter("<sessions-started>", web.sessions_started, "</sessions-started>\n");
  out.PutCounter("<compression>", web.compression, "</compression>\n");
  out.PutCounter("<compressed>", web.compressed, "</compressed>\n");
  out.PutCounter("<disposed>", web.disposed, "</disposed>\n");
  out.PutCounter("<download>", web.download, "</download>\n");
  out.PutCounter("<xmldownload>", web.xmldownload, "</xmldownload>\n");
  out.PutCounter("<soapdownload>", web.soapdownload, "</soapdownload>\n");
  out.PutCounter("<filedownload>", web.filedownload, "</filedownload>\n");
  out.PutCounter("<bigdownload>", web.bigdownload, "</bigdownload>\n");
  out.PutCounter("<session-lasts>", web.session_lasts, "</session-lasts>\n");
  out.PutCounter("<sessions-terminated>", web.sessions_terminated, "</sessions-terminated>\n");
  out.PutCounter("<sockets>", web.sockets, "</sockets>\n");
  out.PutCounter("<waiting>", web.waiting, "</waiting>\n<cache>\n");
  PutCache(out, web.web_cache);
  // Ends in the middle of the mail start tag, inside the quotes of its complete attribute. The
  // caller must write the value and the closing quote next.
  out.Put("</cache>\n</web>\n<mail complete=\"");
}

// Writes the whole report; a null memory leaves out the systeminfo element. It takes no lock, so a
// slot of the ring must be read under the ring lock or copied first, as SnapshotAt does.
void WriteReport(const StatisticsSlot& slot, NSquemot::Buffer& reply, const ReportMemoryFigures* memory) {
  const SystemStatistics& system = slot.system;
  // With 10 queries, 4 indexes, 2 actions, 1 mail profile and 3 documents this asks for 8192 + 17
  // * 256 + 3 * 1536 = 17152 bytes.
  ReportText out(kFixedRoom + system.query_stats.size() * kQueryRoom + system.index_stats.size() * kIndexRoom +
                 system.action_stats.size() * kActionRoom + slot.mail.profiles.size() * kProfileRoom +
                 slot.documents.size() * kDocumentRoom);
  out.Put("<statistics type=\"ok\" id=\"");
  out.PutSigned(slot.key);
  out.Put("\" actual=\"");
  out.Put(Truth((slot.flags & kSlotActual) != 0));
  out.Put("\" complete=\"");
  out.Put(Truth((slot.flags & kSlotComplete) != 0));
  out.Put("\">\n<system>\n");
  if (memory != nullptr) PutMemory(out, *memory);
  PutSystem(out, system);
  PutWeb(out, slot.web);
  // Fills the attribute PutWeb left open. It tells whether a mail service supplied figures for the
  // slot, which is separate from the slot's own complete flag; the mail elements follow in either
  // case.
  out.Put(Truth((slot.flags & kSlotMailPresent) != 0));
  out.Put("\">\n");
  PutServiceControls(out, slot.mail.service_controls);
  out.PutCounter("<looptime>", slot.mail.looptime, "</looptime>\n");
  out.PutCounter("<mailboxes>", slot.mail.mailboxes, "</mailboxes>\n");
  for (const auto& [profile, counters] : slot.mail.profiles) PutProfile(out, profile, counters);
  out.Put("</mail>\n<documents>\n");
  for (const auto& [name, record] : slot.documents) PutDocument(out, name, record);
  out.Put("</documents>\n</statistics>");
  // Comes last because it empties the writer. Until here the reply has received nothing, so it
  // gets the report as one piece.
  out.MoveInto(reply);
}

}  // namespace

// Only a slot marked actual carries memory figures, so for others they are not even read.
void StatisticsSlot::ToXml(NSquemot::Buffer& reply) const {
  if ((flags & kSlotActual) == 0) {
    WriteReport(*this, reply, nullptr);
    return;
  }
  const ReportMemoryFigures memory = ReadReportMemory(ProcessMemoryStatusRecord());
  // The figures are a local passed by pointer, which is enough because WriteReport uses them only
  // during the call.
  WriteReport(*this, reply, &memory);
}

// For a caller that already has the figures. They are ignored when the slot is not actual, so both
// overloads include or omit systeminfo by the same rule.
void StatisticsSlot::ToXml(NSquemot::Buffer& reply, const ReportMemoryFigures& memory) const {
  WriteReport(*this, reply, (flags & kSlotActual) != 0 ? &memory : nullptr);
}

}  // namespace vantorel
