/*
 * Turns the rows of the scan table into the get-scan-files reply. The action checks the caller's
 * rights and whether a scan is running, then asks its host for the report that WriteScanFileReport
 * writes. That function calls its routines one after another on the same archive connection: the
 * scan's kind, the counts per state and, when verbose, a file list for each listed state that has
 * a count. The counts steer the lists: a state missing from them gets no list, and its count sizes
 * the block that ReservedRows fills.
 */
#include "actions/scan_files/scan_files_report.h"

#include <sql.h>
#include <sqlext.h>

#include <QDomElement>
#include <QString>
#include <array>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "actions/action_frame.h"
#include "actions/action_refusal.h"
#include "actions/reply_text.h"
#include "database/database.h"
#include "database/routines/routine_buffers.h"
#include "database/routines/routine_call.h"
#include "database/statements/statement_release.h"
#include "definitions/system_procedures/file_store_procedures.h"
#include "foundation/buffer/buffer.h"
#include "foundation/buffer/buffer_segment.h"
#include "foundation/log/general_log.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

// Room of a file name (260 characters) and of a document type (128), each
// with its terminator.
constexpr std::size_t kFileNameRoom = 261;
constexpr std::size_t kDocumentTypeRoom = 129;

// What prfindscan answers for the status row of the last scan.
constexpr int64_t kNoScan = 0;
// Set here when no status row could be fetched, not answered by the routine; the report then says
// not-complete.
constexpr int64_t kScanNotComplete = -1;
constexpr int64_t kScanCallFailed = -2;

// A state's number with the tags around its file list; the tags go into the reply as they stand.
struct ListedState {
  int64_t state;
  const char* start_tag;
  const char* end_tag;
};

// The listed states in the order of the report; state 1 (normal) is
// counted, never listed.
constexpr std::array<ListedState, 7> kListedStates{{
    {0, "<lost-files>", "</lost-files>"},
    {2, "<to-del-files>", "</to-del-files>"},
    {3, "<deleted-files>", "</deleted-files>"},
    {4, "<temp-to-del-files>", "</temp-to-del-files>"},
    {5, "<temp-deleted-files>", "</temp-deleted-files>"},
    {7, "<placeholdered-files>", "</placeholdered-files>"},
    {6, "<duplicated-files>", "</duplicated-files>"},
}};

// The word for the type attribute. WriteScanFileReport has answered or failed for 0, -1 and -2
// before this is asked, so the default takes the remaining numbers.
const char* ScanKindWord(int64_t kind) {
  switch (kind) {
    case 1:
      return "scanned";
    case 2:
      return "placeholdered";
    case 3:
      return "cross scanned";
    default:
      return "deleted";
  }
}

// The type of the scan table's status row: 0 no scan, -1 none recorded,
// -2 when the call failed.
int64_t FindScanKind(NSquemot::GeneralLog& log, Database& archive) {
  const RoutineDescriptor* routine = FileStoreRoutine(u"prfindscan");
  if (routine == nullptr) return kScanCallFailed;
  RoutineTextBuffer name(kFileNameRoom);  // NULL: the status row
  int32_t status = 0;
  RoutineCall call(archive, &log, *routine);
  if (!call.Start(&status, {name.Argument()}) || !call.NextSet()) {
    (void)AbandonRoutineCall(call, archive, &log);
    return kScanCallFailed;
  }
  RoutineInt64Value id;
  RoutineInt64Value type;
  if (!id.Bind(archive, &log, 1) || !type.Bind(archive, &log, 2)) {
    (void)AbandonRoutineCall(call, archive, &log);
    return kScanCallFailed;
  }
  // Only the first row is read; further ones would not change the answer.
  const bool found = archive.Fetch(&log);
  const int64_t kind = found ? type.OrZero() : kScanNotComplete;
  // `id` and `type` are locals bound as targets of the fetch, so they are unbound before they go
  // out of scope.
  if (!archive.UnbindCols(&log)) {
    (void)AbandonRoutineCall(call, archive, &log);
    return kScanCallFailed;
  }
  // `status` is judged only after Finish: ODBC guarantees a procedure's return value only once its
  // results are used up.
  const bool done = call.Finish();
  if (done && status != 0) (void)archive.ReportError(&log, nullptr);
  ReleaseStatement(archive, &log);
  return done && status == 0 ? kind : kScanCallFailed;
}

// The number of files of each state the last scan found.
bool ReadStateCounts(NSquemot::GeneralLog& log, Database& archive, std::map<int64_t, int64_t>& counts) {
  const RoutineDescriptor* routine = FileStoreRoutine(u"prscanresult");
  if (routine == nullptr) return false;
  int32_t status = 0;
  RoutineCall call(archive, &log, *routine);
  if (!call.Start(&status, {}) || !call.NextSet()) return AbandonRoutineCall(call, archive, &log);
  RoutineInt64Value state;
  RoutineInt64Value count;
  // A state that came twice would keep the count of its last row. A state without a row stays out
  // of the map: CountsElement shows it as 0, and the verbose report skips its list.
  if (!state.Bind(archive, &log, 1) || !count.Bind(archive, &log, 2)) return AbandonRoutineCall(call, archive, &log);
  while (archive.Fetch(&log)) counts[state.OrZero()] = count.OrZero();
  if (!archive.UnbindCols(&log)) return AbandonRoutineCall(call, archive, &log);
  const bool done = call.Finish();
  if (done && status != 0) {
    (void)archive.ReportError(&log, nullptr);
    (void)log.LogText(kMsgScanStatesFailed, std::to_string(status).c_str());
  }
  ReleaseStatement(archive, &log);
  return done && status == 0;
}

// Lets the empty mark segment show an owned copy of `text`.
void FillOpeningMark(NSquemot::BufferSegment& mark, std::string_view text) {
  // The segment takes the block over from the unique_ptr and is marked as its owner. `start` and
  // `read` both stand on the first byte and `end` one past the last; no NUL is stored.
  auto block = std::make_unique<char[]>(text.size());
  std::memcpy(block.get(), text.data(), text.size());
  mark.start = mark.read = block.release();
  mark.end = mark.start + text.size();
  mark.allocated = text.size();
  mark.owned = true;
}

// Writes the start tag only; the caller adds the end tag. Kind 1 with the counts {0: 2, 1: 5}
// gives type="scanned" normal="5" lost="2" and 0 in every other attribute.
std::string CountsElement(int64_t kind, const std::map<int64_t, int64_t>& counts) {
  const auto count = [&](int64_t state) {
    const auto found = counts.find(state);
    return std::to_string(found != counts.end() ? found->second : 0);
  };
  return std::string("<get-scan-files type=\"") + ScanKindWord(kind) + "\" normal=\"" + count(1) + "\" lost=\"" +
         count(0) + "\" to-del=\"" + count(2) + "\" deleted=\"" + count(3) + "\" temp-to-del=\"" + count(4) +
         "\" temp-deleted=\"" + count(5) + "\" placeholdered-files=\"" + count(7) + "\" duplicated-files=\"" +
         count(6) + "\">";
}

// Rows written into one owned block reserved up front; what does not fit
// goes into segments of its own after it.
class ReservedRows {
 public:
  // The segment starts out empty, with its end at its start, and grows with each Commit. Two
  // expected files reserve 2 * 570 = 1140 bytes; with a room of 0 there is no block, and each row
  // gets a segment of its own.
  ReservedRows(NSquemot::Buffer& reply, std::size_t room) : reply_(reply) {
    if (room == 0) return;
    auto block = std::make_unique<char[]>(room);
    char* start = block.get();
    segment_ = reply.AppendOwned(std::move(block), static_cast<int64_t>(room), start);
  }
  // A place of `size` bytes to write into, then Commit(size); null when the
  // block is full.
  char* Room(std::size_t size) {
    // The block is used only while it is the last segment of the reply. Once a row has gone into
    // its own segment, a later, shorter row that would still fit the block must not go there, or
    // it would come before the longer one.
    if (segment_ == nullptr || reply_.LastSegment() != segment_ || segment_->Room() < size) return nullptr;
    return segment_->end;
  }
  // `size` may not exceed what the last Room call granted; it is not checked here.
  void Commit(std::size_t size) { segment_->end += size; }

 private:
  NSquemot::Buffer& reply_;
  NSquemot::BufferSegment* segment_ = nullptr;
};

// Copies without a terminator and returns the place for the next write; the caller has made sure
// of the room.
char* WriteText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Needs 20 free bytes, the length of the longest value, -9223372036854775808, so the conversion
// cannot run out of room.
char* WriteNumber(char* out, int64_t value) { return std::to_chars(out, out + 20, value).ptr; }

// Measures an upper bound first, then writes once. For id 7 and a name that escapes to 5 bytes,
// without a document, it asks for 21 + 20 + 5 = 46 bytes and writes 21 + 1 + 5 = 27.
void WriteFileRow(ReservedRows& rows, NSquemot::Buffer& reply, int64_t id, std::u16string_view name,
                  const std::optional<std::u16string>& type, std::optional<int64_t> key) {
  // A row with only a type or only a key is written without both attributes.
  const bool with_document = type.has_value() && key.has_value();
  constexpr std::size_t kNumberRoom = 20;
  std::size_t size = std::strlen("<file id=\"\" name=\"\"/>") + kNumberRoom + EscapedSize(name);
  if (with_document) size += std::strlen("\" doc=\"\" key=\"") + EscapedSize(*type) + kNumberRoom;
  char* start = rows.Room(size);
  std::unique_ptr<char[]> own;
  // No room in the block: the row is built in its own allocation, which is handed to the reply
  // below.
  if (start == nullptr) {
    own = std::make_unique<char[]>(size);
    start = own.get();
  }
  char* out = WriteText(start, "<file id=\"");
  out = WriteNumber(out, id);
  out = WriteText(out, "\" name=\"");
  out = WriteEscaped(out, name);
  if (with_document) {
    out = WriteText(out, "\" doc=\"");
    out = WriteEscaped(out, *type);
    out = WriteText(out, "\" key=\"");
    out = WriteNumber(out, *key);
  }
  out = WriteText(out, "\"/>");
  // At most `size`, since numbers shorter than 20 characters leave some over. In the shared block
  // only the written bytes are committed, so the next row follows without a gap.
  const auto written = static_cast<std::size_t>(out - start);
  if (own) {
    (void)reply.AppendOwned(std::move(own), static_cast<int64_t>(size), start + written);
  } else {
    rows.Commit(written);
  }
}

}  // namespace

bool ScanFileList(NSquemot::GeneralLog& log, Database& archive, int64_t state, NSquemot::Buffer& reply,
                  int64_t expected) {
  // prselvscan gives each file's id, name and document (type and key);
  // prselscan only the distinct names.
  const RoutineDescriptor* routine = FileStoreRoutine(u"prselvscan");
  if (routine == nullptr) return false;
  RoutineInt64Value asked{state};
  int32_t status = 0;
  RoutineCall call(archive, &log, *routine);
  if (!call.Start(&status, {asked.Argument()}) || !call.NextSet()) return AbandonRoutineCall(call, archive, &log);
  RoutineInt64Value id;
  RoutineTextBuffer name(kFileNameRoom);
  RoutineTextBuffer type(kDocumentTypeRoom);
  RoutineInt64Value key;
  if (!id.Bind(archive, &log, 1) || !name.Bind(archive, &log, 2) || !type.Bind(archive, &log, 3) ||
      !key.Bind(archive, &log, 4)) {
    return AbandonRoutineCall(call, archive, &log);
  }
  // `expected` is only a guess at the space: more or longer rows than planned still reach the
  // reply, in their own segments.
  ReservedRows rows(reply, expected > 0 ? static_cast<std::size_t>(expected) * kScanFileRowRoom : 0);
  while (archive.Fetch(&log)) {
    // NULL is kept apart from 0: a NULL key drops the document attributes, while a key of 0 is
    // written as key="0".
    const std::optional<int64_t> document_key =
        key.indicator == SQL_NULL_DATA ? std::nullopt : std::optional<int64_t>(key.value);
    WriteFileRow(rows, reply, id.OrZero(), name.Text().value_or(u""), type.Text(), document_key);
  }
  if (!archive.UnbindCols(&log)) return AbandonRoutineCall(call, archive, &log);
  const bool done = call.Finish();
  if (done && status != 0) {
    (void)archive.ReportError(&log, nullptr);
    (void)log.LogText(kMsgScanFilesFailed, std::to_string(status).c_str());
  }
  ReleaseStatement(archive, &log);
  return done && status == 0;
}

bool WriteScanFileReport(NSquemot::GeneralLog& log, Database& archive, NSquemot::Buffer& reply, bool verbose) {
  const int64_t kind = FindScanKind(log, archive);
  if (kind == kScanCallFailed) return false;
  // Having no finished scan to report is a valid answer, not a failure.
  if (kind == kNoScan || kind == kScanNotComplete) {
    (void)reply.AppendText(kind == kNoScan ? "<get-scan-files type=\"none\">"
                                           : "<get-scan-files type=\"not-complete\">");
    (void)reply.AppendText("</get-scan-files>");
    return true;
  }
  std::map<int64_t, int64_t> counts;
  // This and the kind are read before anything is appended, so a failure up to here has nothing to
  // remove.
  if (!ReadStateCounts(log, archive, counts)) return false;
  // The opening element comes first but is written last, into this mark.
  NSquemot::BufferSegment* opening = reply.AppendMark();
  if (verbose) {
    for (const ListedState& listed : kListedStates) {
      const auto found = counts.find(listed.state);
      // No row, no element. A row with count 0 still gets its tags and a call, just without a
      // reserved block.
      if (found == counts.end()) continue;
      (void)reply.AppendText(listed.start_tag);
      if (!ScanFileList(log, archive, listed.state, reply, found->second)) {
        // Takes away the mark and what follows it: the finished lists of earlier states, the start
        // tag just written and the rows of the failed list.
        reply.EraseFrom(opening);
        return false;
      }
      (void)reply.AppendText(listed.end_tag);
    }
  }
  // The mark stands ahead of the lists, so the start tag filled in now still comes out before
  // them.
  FillOpeningMark(*opening, CountsElement(kind, counts));
  (void)reply.AppendText("</get-scan-files>");
  return true;
}

namespace {

// Keeps nothing between requests but the reference to its host.
class ScanFilesAction final : public ActionHandler {
 public:
  explicit ScanFilesAction(ScanFilesHost& host) : host_(host) {}

  void Run(ActionCall& call) override {
    NSquemot::Buffer& reply = call.frame.reply;
    // Either right is enough, admin or manage; a request without a caller is refused as well.
    if (call.caller == nullptr || (!call.caller->HasRight(kRightAdmin) && !call.caller->HasRight(kRightManage))) {
      const QString name = call.element.tagName();
      WriteActionRefusal(kRefusalNoRight, reply, &name);
      return call.Fail();
    }
    // The job records its findings in the table the report reads, so the table is left alone while
    // it runs. This counts as a normal answer, without Fail.
    if (host_.IsScanFilesRunning()) {
      (void)reply.AppendText("<get-scan-files type=\"in-progress\"/>");
      return;
    }
    // Only the exact text "true" asks for the lists; a missing attribute or another spelling gives
    // the counts alone.
    const bool verbose = call.element.attribute(QStringLiteral("verbose")) == QStringLiteral("true");
    // A false return leaves nothing of the report in the reply, so the error element below does
    // not land inside a half-written one.
    if (host_.WriteScanFiles(call.frame.log, call.frame.archive_database, reply, verbose)) return;
    (void)reply.AppendText("<get-scan-files type=\"error\" descr=\"Pri provadeni doslo k chybe\">");
    (void)call.frame.log.Flush();
    (void)reply.AppendText("</get-scan-files>");
    call.Fail();
  }

 private:
  ScanFilesHost& host_;
};

}  // namespace

// The handler stores a reference to `host`, not a copy.
bool RegisterScanFilesAction(ActionRegistry& registry, ScanFilesHost& host) {
  return registry.Register(u"get-scan-files", std::make_shared<ScanFilesAction>(host));
}

}  // namespace vantorel
