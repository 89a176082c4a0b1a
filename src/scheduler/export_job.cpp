/*
 * Runs a stored export: executes the selects of one sql-query element, gathers their rows in one
 * XML document, passes it through an optional stylesheet and writes the result as a file beneath
 * the export folder. The constructor parses and checks the request and saves the job only if
 * nothing marked it invalid. Execute then goes through lock, rights, selects, transform, folders
 * and file in that order, and the first failure ends the run with a log line. Folders and file are
 * made last, so a failed select or transform leaves nothing behind.
 */
#include "scheduler/export_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QChar>
#include <QDomNodeList>
#include <QString>
#include <QTextStream>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string_view>

#include "actions/role_rows/role_connection_slot.h"
#include "actions/sql_query/single_query_scanner.h"
#include "actions/sql_query/sql_query_writer.h"
#include "database/logon/logon_database.h"
#include "foundation/buffer/buffer.h"
#include "foundation/files/file_layer.h"
#include "foundation/text/utf.h"
#include "platform/file_moves.h"
#include "platform/owned_descriptor.h"
#include "scheduler/export_job_host.h"
#include "scheduler/job_host.h"
#include "scheduler/job_scheduler.h"
#include "server_core/settings/server_settings.h"
#include "services/xslt_untrusted.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

constexpr std::u16string_view kExportForXmlRaw = u" FOR XML RAW";
constexpr int kExportTemporaryAttempts = 16;

// A select's statistics key: a decimal number, 0 when negative or none.
int64_t ExportStatisticsKey(const QDomElement& select, const char* name) {
  bool ok = false;
  const qlonglong value = select.attribute(QString::fromLatin1(name)).toLongLong(&ok);
  return ok && value > 0 ? value : 0;
}

// One name of a file or its extension: letters (of any script, so Czech
// names pass), digits, "-", "_", "." and space, not starting with a dot.
bool IsExportNameSegment(std::u16string_view text) {
  // The dot rule keeps out ".", ".." and hidden names, and a slash is not among the permitted
  // characters, so a segment cannot lead to another folder. Characters are judged one UTF-16 unit
  // at a time, which refuses letters that need a surrogate pair.
  if (text.empty() || text.front() == u'.') return false;
  return std::all_of(text.begin(), text.end(), [](char16_t unit) {
    const QChar c(unit);
    return c.isLetter() || (unit >= u'0' && unit <= u'9') || unit == u'-' || unit == u'_' || unit == u'.' ||
           unit == u' ';
  });
}

void ExportReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty, or the loop would not end.
  for (std::size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::u16string ExportPadded(int64_t number) {
  // Pads to nine digits, so 42 becomes 000000042; a longer number is not cut.
  char digits[32];
  (void)std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(number));
  return NSquemot::ToUtf16(digits);
}

std::u16string ExportLocalTime(int64_t now, const char* format) {
  const auto seconds = static_cast<time_t>(now);
  std::tm local{};
  (void)localtime_r(&seconds, &local);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, format, &local);
  return NSquemot::ToUtf16(std::string_view(text, length));
}

// The error number of a failed call, never 0.
int ExportLastError() { return errno != 0 ? errno : EIO; }

}  // namespace

ExportJob::ExportJob(const JobArguments& arguments)
    : Job(arguments.host, arguments.scheduler, u""), file_calls_(&NSquemot::SystemFileMoveCalls()) {
  // Saving comes last, so a request that either earlier step marks invalid is not saved here.
  ConstructFromXml(arguments, arguments.element);
  if (IsInvalid()) return;
  ReadElement(arguments.element);
  if (IsInvalid()) return;
  SaveConstructed(arguments);
}

ExportJob::~ExportJob() = default;

void ExportJob::ReadElement(const QDomElement& element) {
  rel_folder_ = element.attribute(QStringLiteral("rel-folder")).toStdU16String();
  // Both separators separate; the file layer is given "/".
  std::replace(rel_folder_.begin(), rel_folder_.end(), u'\\', u'/');
  file_ext_ = element.attribute(QStringLiteral("file-ext")).toStdU16String();
  const QString extend = element.attribute(QStringLiteral("extend-caption")).toLower();
  if (extend == QLatin1String("true")) caption_ = ExportCaption::kRunNumber;
  if (extend == QLatin1String("file")) caption_ = ExportCaption::kNextFree;
  if (extend == QLatin1String("date")) caption_ = ExportCaption::kDate;
  if (extend == QLatin1String("time")) caption_ = ExportCaption::kDateTime;

  const QDomElement query = element.firstChildElement(QStringLiteral("sql-query"));
  if (query.isNull()) {
    SetState(kJobInvalid);
    return;
  }
  opt_roles_ = query.attribute(QStringLiteral("opt-roles")).toStdU16String();
  // The search covers every depth below sql-query, so nested selects count too, in document order.
  const QDomNodeList found = query.elementsByTagName(QStringLiteral("select"));
  if (found.isEmpty()) SetState(kJobInvalid);
  for (int i = 0; i < found.count(); ++i) {
    const QDomElement select = found.item(i).toElement();
    ExportSelect entry;
    entry.statement = select.text().toStdU16String();
    entry.opt_roles = select.attribute(QStringLiteral("opt-roles")).toStdU16String();
    entry.user = ExportStatisticsKey(select, "user");
    entry.setting = ExportStatisticsKey(select, "setting");
    entry.type = select.attribute(QStringLiteral("type")).toStdU16String();
    // Reading goes on after an empty statement; the state is looked at once, after the name and
    // folder checks.
    if (entry.statement.empty()) SetState(kJobInvalid);
    selects_.push_back(std::move(entry));
  }

  // A new job is named by its file caption; without one its file would
  // have no stem.
  if (id == 0) name = element.attribute(QStringLiteral("file-caption")).toStdU16String();
  std::string folder_bytes;
  // These checks run whether the job is new or already has an id, because the name, the extension
  // and the folder all become part of a path.
  if (!IsExportNameSegment(name) || (!file_ext_.empty() && !IsExportNameSegment(file_ext_)) ||
      NSquemot::WidePathToUtf8(rel_folder_, folder_bytes) != 0 || NSquemot::CheckBeneathPath(folder_bytes) != 0) {
    SetState(kJobInvalid);
  }
  if (IsInvalid()) return;

  QDomElement sheet;
  for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
    // Only direct children of the job's element are looked at, and the first stylesheet wins.
    if (child.tagName() == QLatin1String("xsl:stylesheet")) {
      sheet = child;
      break;
    }
  }
  if (sheet.isNull()) return;
  QString text;
  QTextStream stream(&text);
  // An indent of -1 adds no whitespace, so the stylesheet's text nodes stay as they were written.
  sheet.save(stream, -1);
  stream.flush();
  if (text.isEmpty()) return;
  auto compiled = std::make_unique<UntrustedStylesheet>();
  std::string reason;
  if (!CompileStylesheetText(text.toStdString(), *compiled, reason)) {
    // The job action tells this apart from other refusals.
    SetState(kJobInvalid | kJobInProgress);
    return;
  }
  // Set only after a successful compile. When it stays null, Execute writes the rows
  // untransformed.
  stylesheet_ = std::move(compiled);
}

// `folder` must be the open target folder, since the next-free caption numbers the file by what is
// already there.
std::u16string ExportJob::FileName(int folder) const {
  std::u16string file = name;
  switch (caption_) {
    case ExportCaption::kNone:
      break;
    case ExportCaption::kRunNumber:
      file += ExportPadded(run_number);
      break;
    case ExportCaption::kNextFree: {
      // Names are compared byte for byte: Linux names are case-sensitive.
      const std::u16string tail = file_ext_.empty() ? std::u16string() : u"." + file_ext_;
      std::vector<std::u16string> names;
      int64_t largest = 0;
      if (NSquemot::ListBeneath(folder, u"", names) == 0) {
        for (const std::u16string& entry : names) {
          // The size test stops the name and the tail from sharing characters: with name "a.xml"
          // and tail ".xml", the entry "a.xml" passes the first two tests but is shorter than 5 +
          // 4.
          if (!entry.starts_with(name) || !entry.ends_with(tail) || entry.size() < name.size() + tail.size()) {
            continue;
          }
          const std::string bytes = NSquemot::ToUtf8(entry);
          struct stat status {};
          // A symbolic link counts as an entry itself, wherever it points. Directories and entries
          // that have vanished since the listing do not count.
          if (fstatat(folder, bytes.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(status.st_mode)) continue;
          const std::string number = NSquemot::ToUtf8(std::u16string_view(entry).substr(name.size()));
          int64_t value = 0;
          // The text still ends with the tail, but from_chars stops at the first character that is
          // not a digit: "000000041.xml" reads as 41, which makes the new number 42. An empty or
          // unreadable folder leaves `largest` at 0 and starts at 1.
          const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
          if (error == std::errc() && end != number.data() && value > largest) largest = value;
        }
      }
      file += ExportPadded(largest + 1);
      break;
    }
    case ExportCaption::kDate:
      file += ExportLocalTime(host->Now(), "%Y-%m-%d");
      break;
    case ExportCaption::kDateTime:
      file += ExportLocalTime(host->Now(), "%Y-%m-%d-%H-%M-%S");
      break;
  }
  if (!file_ext_.empty()) file += u"." + file_ext_;
  return file;
}

// Writes to a temporary name in the target folder and renames it when complete, so a reader never
// finds a half-written file under the final name. Returns 0 or an error number.
int ExportJob::WriteFileInto(int folder, const std::u16string& file, const std::string& bytes) const {
  const NSquemot::FileMoveCalls& calls = *file_calls_;
  const std::string target = NSquemot::ToUtf8(file);
  std::random_device random;
  std::string temporary;
  NSquemot::OwnedDescriptor out;
  for (int attempt = 0; attempt < kExportTemporaryAttempts && !out.valid(); ++attempt) {
    char suffix[32];
    (void)std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
    // For "report.xml" this gives something like ".report.xml.0a1b2c3d.tmp". A caption cannot
    // start with a dot, so the next-free search never counts such a file.
    temporary = "." + target + suffix;
    out.Reset(calls.OpenAt(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0640));
    // Only a name that is already taken is worth another random suffix; any other error ends the
    // attempt. errno is still that of the open, because Reset had no earlier descriptor to close.
    if (!out.valid() && errno != EEXIST) return ExportLastError();
  }
  if (!out.valid()) return EEXIST;
  int failure = 0;
  for (std::size_t done = 0; done < bytes.size() && failure == 0;) {
    const std::size_t block = std::min(kExportWriteBlock, bytes.size() - done);
    // Each write names its offset, so after a short write the next one continues at `done`.
    const ssize_t written = calls.Write(out.get(), bytes.data() + done, block, static_cast<off_t>(done));
    if (written <= 0) {
      failure = written < 0 ? ExportLastError() : EIO;
    } else {
      done += static_cast<std::size_t>(written);
    }
  }
  // The data is flushed before the rename, so that after a crash the final name does not stand for
  // contents that never reached the disk.
  if (failure == 0 && calls.Fsync(out.get()) != 0) failure = ExportLastError();
  out.Reset(-1);
  if (failure == 0 && calls.Rename(folder, temporary.c_str(), folder, target.c_str(), 0) != 0) {
    failure = ExportLastError();
  }
  // The result is dropped so that the caller gets the error that stopped the write, not one from
  // the clean-up.
  if (failure != 0) (void)calls.Unlink(folder, temporary.c_str());
  return failure;
}

bool ExportJob::Execute() {
  // Counts every run that is started, including those refused further down.
  if (scheduler != nullptr) scheduler->run_counters().exports.fetch_add(1, std::memory_order_relaxed);
  (void)LogWide(kMsgExportStart, name);
  ExportJobHost* exports = host != nullptr ? host->Exports() : nullptr;
  std::shared_mutex* startup = exports != nullptr ? exports->StartupLock() : nullptr;
  SqlQueryWriter* writer = exports != nullptr ? exports->QueryWriter() : nullptr;
  if (startup == nullptr || writer == nullptr) {
    (void)LogWide(kMsgExportNoContext, name);
    return false;
  }
  // Taken without waiting: while someone holds the lock for writing, the run fails instead of
  // blocking its thread. The hold lasts until Execute returns.
  const std::shared_lock<std::shared_mutex> startup_hold(*startup, std::try_to_lock);
  if (!startup_hold.owns_lock()) {
    (void)LogWide(kMsgExportNoContext, name);
    return false;
  }
  UserEntryHold entry;
  // Besides the verdict this fills `entry`, which the selects below use to pick their roles.
  switch (CheckRights(kJobTypeExport, &entry)) {
    case kJobRightsGranted:
      break;
    case kJobUserMissing:
      (void)LogWide(kMsgExportNoUser, name);
      return false;
    case kJobTypeRightMissing:
      (void)LogWide(kMsgExportNoRight, name);
      return false;
    default:
      (void)LogWide(kMsgExportNoRepeatRight, name);
      return false;
  }
  const WideText& export_dir = host->Settings().export_dir;
  if (!export_dir || export_dir->empty()) {
    (void)LogWide(kMsgExportFileFailed, u"export_dir neni nastaven");
    return false;
  }

  NSquemot::Buffer rows;
  (void)rows.AppendText("<?xml version=\"1.0\" encoding=\"UTF-8\"?><sql-query-result>");
  {
    const bool sql_server = host->Settings().main_connection.Dialect() == kDialectSqlServer;
    // The role comes from the select's own opt-roles if it has any, else from those of the query,
    // else it is the user's own role.
    const uint16_t base_role = opt_roles_.empty() ? entry->role() : entry->PickRole(opt_roles_);
    // One role login serves every select of the run and goes with it.
    RoleConnectionSlot slot;
    for (const ExportSelect& select : selects_) {
      const uint16_t role = select.opt_roles.empty() ? base_role : entry->PickRole(select.opt_roles);
      std::u16string statement = select.statement;
      // Each "-!-" in a statement stands for the role number: with role 3, "x = -!-" becomes "x =
      // 3". Both replacements come before the scan, so the scan sees the statement with them
      // already made.
      ExportReplaceAll(statement, u"-!-", NSquemot::ToUtf16(std::to_string(role)));
      ExportReplaceAll(statement, u"\u00A0", u" ");
      if (!sql_server) {
        // The writer runs the text inside a read-only transaction of its
        // own; one statement cannot leave it.
        std::optional<std::u16string> single = ScanSingleQuery(statement);
        if (!single) {
          (void)LogWide(kMsgQueryRefused, statement);
          (void)LogWide(kMsgExportSelectFailed, name);
          return false;
        }
        statement = std::move(*single);
      }
      // On PostgreSQL the writer takes the suffix off and writes the rows
      // as the database would.
      statement += kExportForXmlRaw;
      // Every select appends to the same buffer, and one failure gives up the whole export,
      // including the rows already gathered.
      if (!writer->WriteSqlQueryResult(*this, rows, slot, &statement, select.type, select.user, select.setting,
                                       static_cast<uint64_t>(user), entry.get(), role, false)) {
        (void)LogWide(kMsgExportSelectFailed, name);
        return false;
      }
    }
  }
  // The user entry is needed only for the selects, so it is let go before the transform and the
  // file work.
  entry.reset();
  (void)rows.AppendText("</sql-query-result>");

  std::string bytes;
  if (stylesheet_ != nullptr) {
    NSquemot::Buffer output;
    const XsltApplyResult result = ApplyUntrustedStylesheet(*stylesheet_, rows, output, {}, false);
    if (!result.done) {
      (void)LogWide(kMsgExportTransformFailed,
                    result.error.empty() ? name : name + u"(" + NSquemot::ToUtf16(result.error) + u")");
      return false;
    }
    (void)output.MoveToStdString(bytes);
  } else {
    (void)rows.MoveToStdString(bytes);
  }

  // The folders along rel-folder are made beneath the export folder, and
  // every name is resolved there without a link leading out.
  std::u16string path = *export_dir;
  const NSquemot::OwnedDescriptor root(NSquemot::OpenFolder(*export_dir));
  // From here on `failure` carries the first error: while it is not 0, the steps below are skipped
  // and it ends up in the log line.
  int failure = root.valid() ? 0 : ExportLastError();
  std::u16string made;
  for (std::size_t at = 0; failure == 0 && at < rel_folder_.size();) {
    std::size_t stop = rel_folder_.find(u'/', at);
    if (stop == std::u16string::npos) stop = rel_folder_.size();
    const std::u16string_view part = std::u16string_view(rel_folder_).substr(at, stop - at);
    if (!part.empty() && part != u".") {
      // Grows by one folder at a time, because each must exist before the next is made: "a//b/./c"
      // gives "a", "a/b" and "a/b/c".
      made += (made.empty() ? u"" : u"/") + std::u16string(part);
      const int error = NSquemot::MakeFolderBeneath(root.get(), made);
      // A folder left by an earlier run is reused, so a name that already exists is no failure.
      if (error != 0 && error != EEXIST) failure = error;
    }
    at = stop + 1;
  }
  // `path` is only text for the log; the file work itself goes through the descriptors.
  if (!made.empty()) path += u"/" + made;
  NSquemot::OwnedDescriptor folder;
  if (failure == 0) {
    folder.Reset(NSquemot::OpenBeneath(root.get(), made, NSquemot::BeneathOpen::kFolder));
    if (!folder.valid()) failure = ExportLastError();
  }
  std::u16string file;
  if (failure == 0) {
    // The name is chosen only now, because the next-free caption has to list the opened folder.
    file = FileName(folder.get());
    path += u"/" + file;
    failure = WriteFileInto(folder.get(), file, bytes);
  }
  if (failure != 0) {
    (void)LogWide(kMsgExportFileFailed,
                  path + u" (" + NSquemot::ToUtf16(NSquemot::DescribeBeneathError(failure)) + u")");
    return false;
  }
  (void)LogWide(kMsgExportFinished, name);
  return true;
}

// Gives a job even when the request was refused, so callers have to look at its state before they
// use it.
std::unique_ptr<Job> ExportJob::Make(const JobArguments& arguments) { return std::make_unique<ExportJob>(arguments); }

bool RegisterExportJob(JobFactory& factory) { return factory.Register(kJobTypeExport, &ExportJob::Make); }

}  // namespace vantorel
