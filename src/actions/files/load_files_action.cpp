/*
 * Answers `load-files`: reads the request from its element, finds the file or folder it names and
 * writes the contents into the reply. LoadFiles takes one of two ways to a root and a relative
 * path: a stored file, authorised by `auth`, or a path resolved by the rules of file_roots.h.
 * Whatever can refuse the whole request comes before WriteFrameOpening; after it, errors belong to
 * single files inside the listing. LoadBeneath opens each file through descriptors and hands it to
 * LoadedFileReader, which writes it whole or entry by entry as a zip archive.
 */
#include "actions/files/load_files_action.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "actions/action_frame.h"
#include "actions/action_host.h"
#include "actions/attribute_values.h"
#include "actions/files/file_content.h"
#include "actions/files/file_roots.h"
#include "actions/files/load_mask_list.h"
#include "actions/files/zip_archive_reader.h"
#include "filestores/stored_file_names.h"
#include "foundation/buffer/buffer.h"
#include "foundation/encoding/xml_escape.h"
#include "platform/open_beneath.h"
#include "platform/owned_descriptor.h"
#include "users/user_entry.h"

namespace vantorel {

namespace {

// Each of these texts is a complete element that stands in place of the listing, so it must be
// written before the listing is opened.
constexpr char kNotAuthorised[] = "<load-files type=\"error\" descr=\"Neopravneny pristup k souboru\"/>";
constexpr char kLookupFailed[] = "<load-files type=\"error\" descr=\"Pri ziskavani souboru doslo k chybe\"/>";
constexpr char kNotFound[] = "<load-files type=\"error\" descr=\"Soubor se nepodarilo najit\"/>";
constexpr char kPathRefused[] = "<load-files type=\"error\" descr=\"Nepovolena cesta k souboru\"/>";
constexpr char kNoPath[] = "<load-files type=\"error\" descr=\"Nerozpoznana cesta k souboru\"/>";

// The view points into `text`, which must stay alive and unchanged while it is used; a temporary
// string would leave it dangling.
std::u16string_view Units(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// Only the first UTF-16 unit counts: a separator of "||" gives "|". An empty attribute is treated
// like a missing one.
char16_t FirstUnit(const QDomElement& element, const QString& name, char16_t fallback) {
  const QString value = element.attribute(name);
  return value.isEmpty() ? fallback : value.at(0).unicode();
}

// Works on a copy, so the request keeps its text unescaped for the later uses as a path or mask.
void AppendEscapedAttribute(NSquemot::Buffer& reply, const QString& text) {
  QString escaped = text;
  reply.AppendQString(NSquemot::XmlEscapeQString(escaped));
}

bool IsEntrySeparator(char unit) { return unit == '/' || unit == '\\'; }

// Compares bytes, ignoring case for the letters A to Z only; other UTF-8 characters must match
// exactly. The two separators are equal, so "Docs/In/a.txt" starts with "docs\in".
bool EntryStartsWith(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    char b = prefix[i];
    if (IsEntrySeparator(a) && IsEntrySeparator(b)) continue;  // both separate folders
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Reads `size` bytes from the start of `descriptor`; false when fewer came.
bool ReadWholeFile(int descriptor, uint64_t size, LoadedBytes& bytes) {
  // An empty file still gets one byte of storage and succeeds without a read.
  bytes.data.reset(new char[std::max<uint64_t>(size, 1)]);
  bytes.size = 0;
  while (bytes.size < size) {
    // One call may bring fewer bytes than asked for, so each read goes on at the count reached so
    // far. The offset is passed along, which leaves the descriptor's own position alone.
    const ssize_t got =
        pread(descriptor, bytes.data.get() + bytes.size, size - bytes.size, static_cast<off_t>(bytes.size));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended before `size`, for instance because it was cut after its size was
    // taken. That counts as a failure, so a shortened content is not passed off as the whole.
    if (got <= 0) return false;
    bytes.size += static_cast<uint64_t>(got);
  }
  return true;
}

// The per-request state the files of one listing share.
class LoadedFileReader {
 public:
  // Keeps a reference to `request`, which must outlive the reader. The masks here are the ones for
  // zip entries; those for file names are checked in LoadBeneath before a file gets here.
  LoadedFileReader(NSquemot::Buffer& reply, const LoadFilesRequest& request, const LoadedFileOptions& options,
                   std::string requested_path)
      : request_(request),
        writer_(reply, options),
        entry_masks_(request.inzip_mask, request.regex),
        inzip_path_(request.inzip_path.toUtf8().toStdString()),
        requested_path_(std::move(requested_path)) {}

  // One file already open: its element, or one per matching entry.
  void Write(int descriptor, std::string_view name, uint64_t size) {
    LoadedFileNames names{name, requested_path_, request_.has_path, {}, false};
    // The mere presence of `inzip-mask` makes every file be read as an archive, so a file that is
    // not one gives an error element.
    if (request_.has_inzip_mask) {
      WriteEntries(descriptor, names);
      return;
    }
    // Asked before the buffer is allocated, so a file beyond the reply bound costs no memory. Only
    // this file gets an error; the listing goes on.
    if (!writer_.MayRead(size)) {
      writer_.WriteError(names, kReplyBoundReached);
      return;
    }
    LoadedBytes bytes;
    if (!ReadWholeFile(descriptor, size, bytes)) {
      writer_.WriteError(names, kFileReadFailed);
      return;
    }
    writer_.WriteFile(names, bytes.data.get(), bytes.size);
  }

  void WriteOpenFailure(std::string_view name) {
    writer_.WriteError({name, requested_path_, request_.has_path, {}, false}, kFileOpenFailed);
  }

 private:
  // `names` is a copy, so the entry name set in the loop stays within this archive. An error that
  // returns ends only this archive, and the caller goes on with the next file.
  void WriteEntries(int descriptor, LoadedFileNames names) {
    ZipArchiveReader archive(descriptor);
    if (!archive.Open()) {
      writer_.WriteError(names, kZipOpenFailed);
      return;
    }
    for (ZipStep step = archive.First(); step != ZipStep::kEnd; step = archive.Next()) {
      if (step == ZipStep::kFailed) {
        writer_.WriteError(names, kZipInfoFailed);
        return;
      }
      const std::string& entry = archive.EntryName();
      // `rest` is cut down to the bare entry name for the mask, while `entry` keeps the full name
      // for the reply.
      std::string_view rest = entry;
      if (request_.has_inzip_path) {
        if (!EntryStartsWith(rest, inzip_path_)) continue;
        rest.remove_prefix(inzip_path_.size());
        // A folder given without its closing separator still names the folder.
        if (!inzip_path_.empty() && !IsEntrySeparator(inzip_path_.back()) && !rest.empty() &&
            IsEntrySeparator(rest.front())) {
          // With the path "docs", the entry "docs/a.txt" leaves "/a.txt" and then "a.txt". Without
          // this step the leading separator would look like a sub-folder, and the entry would be
          // skipped when not recursing.
          rest.remove_prefix(1);
        }
      }
      const std::size_t last = rest.find_last_of("/\\");
      if (last != std::string_view::npos) {
        // Any separator still left means a deeper folder. "sub/a.txt" is skipped without
        // recursion; with it the mask sees only "a.txt".
        if (!request_.recurse) continue;
        rest.remove_prefix(last + 1);
      }
      if (!entry_masks_.MatchesBytes(rest)) continue;
      names.zip_name = entry;
      names.in_zip = true;
      // The size is the one the archive states, so this refuses a large entry before anything is
      // unpacked; the same limit goes to ReadEntry for the reading itself.
      if (archive.EntrySize() > kLargestLoadedEntry) {
        writer_.WriteError(names, kZipEntryTooLarge);
        return;
      }
      if (!writer_.MayRead(archive.EntrySize())) {
        writer_.WriteError(names, kReplyBoundReached);
        // Unlike the errors around it, this one does not end the archive: a later, smaller entry
        // is asked about on its own.
        continue;
      }
      LoadedBytes bytes;
      switch (archive.ReadEntry(kLargestLoadedEntry, bytes)) {
        case ZipEntryRead::kRead:
          writer_.WriteFile(names, bytes.data.get(), bytes.size);
          // Goes on with the next entry of the loop, not just past the switch.
          continue;
        case ZipEntryRead::kOpenFailed:
          writer_.WriteError(names, kZipEntryOpenFailed);
          return;
        case ZipEntryRead::kShort:
          writer_.WriteError(names, kZipEntryShort);
          return;
        case ZipEntryRead::kTooLarge:
          writer_.WriteError(names, kZipEntryTooLarge);
          return;
        case ZipEntryRead::kBadCrc:
          writer_.WriteError(names, kZipEntryDamaged);
          return;
      }
    }
  }

  const LoadFilesRequest& request_;
  LoadedFileWriter writer_;
  LoadMaskList entry_masks_;
  std::string inzip_path_;
  std::string requested_path_;
};

// Each piece closes the quote of the value before it and opens its own, and the last one closes
// the final quote and the element. For the path "in" the pieces join to recurse="false" path="in".
// A new attribute must keep this form, or the quotes no longer pair up.
void WriteFrameOpening(NSquemot::Buffer& reply, const LoadFilesRequest& request, bool stored) {
  reply.AppendText("<load-files type=\"ok\" file-type=\"");
  const std::string_view type_word = FileTypeName(static_cast<uint32_t>(request.type));
  reply.AppendCopy(type_word.data(), static_cast<int64_t>(type_word.size()));
  if (!stored) {
    reply.AppendText("\" mask=\"");
    AppendEscapedAttribute(reply, request.mask);
    // Fixed, because sub-folders on disk are not read; the request's recursion applies to zip
    // entries and is reported as inzip-recurse.
    reply.AppendText("\" recurse=\"false");
  }
  if (request.has_path) {
    reply.AppendText("\" path=\"");
    AppendEscapedAttribute(reply, request.path);
  }
  if (request.has_inzip_mask) {
    reply.AppendText("\" inzip-mask=\"");
    AppendEscapedAttribute(reply, request.inzip_mask);
    // The inner path is reported only along with a mask, since it has no effect without one.
    if (request.has_inzip_path) {
      reply.AppendText("\" inzip-path=\"");
      AppendEscapedAttribute(reply, request.inzip_path);
    }
    reply.AppendText(request.recurse ? "\" inzip-recurse=\"true" : "\" inzip-recurse=\"false");
  }
  reply.AppendText("\">");
}

LoadedFileOptions OptionsOf(const LoadFilesRequest& request, uint64_t reply_bound) {
  LoadedFileOptions options;
  options.type = request.type;
  options.code_page = request.code_page;
  options.code_page_given = request.code_page_given;
  options.separator = request.separator;
  options.line_separator = request.line_separator;
  options.quote = request.quote;
  options.header = request.header;
  options.reply_bound = reply_bound;
  return options;
}

// Lets unique_ptr close the listing on every way out of ListOpenFolder.
struct LoadListingCloser {
  void operator()(DIR* listing) const { (void)closedir(listing); }
};

struct FolderEntry {
  std::string name;
  bool folder = false;
};

// The entries of the open folder `folder` (without "." and ".."), read through
// a duplicate of its descriptor so that the folder is not opened again: 0 or
// the error number.
int ListOpenFolder(int folder, std::vector<FolderEntry>& entries) {
  // A listing takes over the descriptor it is given, and the caller still needs its own to open
  // the files. The copy shares the folder's read position, so this expects a folder that has not
  // been listed yet.
  const int copy = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  // From here the listing owns the copy and closes it.
  const std::unique_ptr<DIR, LoadListingCloser> listing(fdopendir(copy));
  if (!listing) {
    // Kept before close, which may change errno. The copy is closed by hand because a failed
    // fdopendir does not take it over.
    const int error = errno;
    (void)close(copy);
    return error;
  }
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // must be zero beforehand.
  errno = 0;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string_view name(entry->d_name);
    // Some file systems do not report the kind; such an entry counts as no folder here and is
    // sorted out by fstat after opening.
    if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_type == DT_DIR});
  }
  // The value is taken before the listing's closing can change errno.
  return errno;
}

// Lists `relative` beneath `root` (or reads it when it is a regular file).
void LoadBeneath(int root, const std::string& relative, const LoadFilesRequest& request, const LoadMaskList* masks,
                 LoadedFileReader& reader) {
  const NSquemot::OwnedDescriptor target(NSquemot::OpenBeneath(root, relative, NSquemot::BeneathOpen::kRead));
  struct stat status {};
  // Nothing is written when the target cannot be opened, so the caller sends an ok listing without
  // files. fstat asks the open descriptor, so the kind and size belong to the very file that is
  // read.
  if (!target.valid() || fstat(target.get(), &status) != 0) return;
  if (S_ISREG(status.st_mode)) {
    // A path that names one file is answered under the requested path, and the name masks are not
    // applied to it.
    reader.Write(target.get(), request.path.toUtf8().toStdString(), static_cast<uint64_t>(status.st_size));
    return;
  }
  if (!S_ISDIR(status.st_mode)) return;
  std::vector<FolderEntry> entries;
  if (ListOpenFolder(target.get(), entries) != 0) return;
  // readdir gives no fixed order, so sorting keeps the reply the same from call to call. Names
  // compare by bytes, which puts "B.txt" before "a.txt".
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  for (const FolderEntry& entry : entries) {
    // Sub-folders are never read; other kinds are known only once opened.
    if (entry.folder) continue;
    const std::string& name = entry.name;
    if (masks != nullptr) {
      const QString wide = QString::fromUtf8(name.data(), static_cast<int>(name.size()));
      // Uses the named `wide`, since the view must not outlive its string. Masked-out files are
      // dropped before they are opened, so they cause no error elements either.
      if (!masks->Matches(Units(wide))) continue;
    }
    NSquemot::OwnedDescriptor file(NSquemot::OpenBeneath(target.get(), name, NSquemot::BeneathOpen::kRead));
    // errno still comes from the open above; nothing that could change it may be put between the
    // two lines. EXDEV means the name led out of the folder it was opened beneath.
    if (!file.valid() && errno == EXDEV) {
      // A link out of the folder may still stay inside the root: resolve it
      // from the root, which refuses it only when it leads out of the root.
      std::string child = relative;
      if (!child.empty()) child += '/';
      // For the folder "in" and the link "a.txt" this asks the root for "in/a.txt"; for the root
      // itself the name stands alone.
      child += name;
      file.Reset(NSquemot::OpenBeneath(root, child, NSquemot::BeneathOpen::kRead));
    }
    if (!file.valid()) {
      // A link that leads out of the root, or one that dangles, names no file here.
      if (errno != EXDEV && errno != ENOENT && errno != ELOOP) reader.WriteOpenFailure(name);
      // errno here is that of the last open tried. Other errors, such as a missing permission,
      // give the file an error element, and the loop goes on either way.
      continue;
    }
    struct stat opened {};
    // Leaves out folders reached through a link, devices and pipes, whose size says nothing about
    // what a read would bring.
    if (fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    reader.Write(file.get(), name, static_cast<uint64_t>(opened.st_size));
  }
}

}  // namespace

// Only reads and converts; whether the values make sense together is settled in LoadFiles. An
// absent or unknown file-type leaves the type LoadFilesRequest starts with, and so does an absent
// mask.
LoadFilesRequest ReadLoadFilesRequest(const QDomElement& element, int32_t default_code_page) {
  LoadFilesRequest request;
  const QString type = element.attribute(QStringLiteral("file-type"));
  if (type == QStringLiteral("csv")) {
    request.type = LoadFileType::kCsv;
  } else if (type == QStringLiteral("txt")) {
    request.type = LoadFileType::kText;
  } else if (type == QStringLiteral("xml")) {
    request.type = LoadFileType::kXml;
  } else if (type == QStringLiteral("base64")) {
    request.type = LoadFileType::kBase64;
  } else if (type == QStringLiteral("json")) {
    request.type = LoadFileType::kJson;
  }
  request.has_path = element.hasAttribute(QStringLiteral("path"));
  request.path = element.attribute(QStringLiteral("path"));
  request.has_auth = element.hasAttribute(QStringLiteral("auth"));
  request.auth = element.attribute(QStringLiteral("auth"));
  request.has_mask = element.hasAttribute(QStringLiteral("mask"));
  if (request.has_mask) request.mask = element.attribute(QStringLiteral("mask"));
  request.has_inzip_path = element.hasAttribute(QStringLiteral("inzip-path"));
  request.inzip_path = TrimBlanks(element.attribute(QStringLiteral("inzip-path")));
  request.has_inzip_mask = element.hasAttribute(QStringLiteral("inzip-mask"));
  request.inzip_mask = element.attribute(QStringLiteral("inzip-mask"));
  // Either attribute turns recursion on, and both mean the folders inside an archive.
  request.recurse =
      IsTrueAttribute(element, QStringLiteral("inzip-recurse")) || IsTrueAttribute(element, QStringLiteral("recurse"));
  request.regex = IsTrueAttribute(element, QStringLiteral("regex"));

  request.code_page = default_code_page;
  // Kept apart from the value, so that the writer can tell a given codepage from the default, even
  // when the two are equal.
  request.code_page_given = element.hasAttribute(QStringLiteral("codepage"));
  if (request.code_page_given) {
    const QString code_page = element.attribute(QStringLiteral("codepage"));
    request.code_page = ReadCodePageWord(
        std::u16string_view(reinterpret_cast<const char16_t*>(code_page.utf16()), code_page.size()), default_code_page);
  }
  if (request.type == LoadFileType::kCsv) {
    // The CSV settings are read for that type alone. Without attributes the separator is a
    // semicolon, and the line separator and quote are 0.
    request.separator = FirstUnit(element, QStringLiteral("separator"), u';');
    request.line_separator = FirstUnit(element, QStringLiteral("line-separator"), 0);
    request.quote = FirstUnit(element, QStringLiteral("delimiter"), 0);
    const auto header = ReadNumberAttribute<int64_t>(element, QStringLiteral("header")).value_or(0);
    // Only the low byte is kept, so a header of 257 becomes 1.
    request.header = static_cast<uint8_t>(static_cast<uint64_t>(header) & 0xFF);
  }
  return request;
}

// Returns false when the request as a whole is refused or not found, with the reply already
// holding a complete error element. A true return means a closed listing, even one without files
// or with errors for single files.
bool LoadFiles(RequestFrame& frame, UserEntry* caller, LoadFilesHost& host, const LoadFilesRequest& request) {
  NSquemot::Buffer& reply = frame.reply;
  const LoadFilesSettings settings = host.LoadSettings();
  const int64_t user_key = caller != nullptr ? caller->key() : 0;
  const std::u16string_view user_name = caller != nullptr ? caller->login_name() : std::u16string_view();
  const std::u16string_view path = Units(request.path);
  // For refused paths and missing rights: answers, logs who asked for what, and gives the false
  // that the caller returns. A stored file that is merely missing is answered without this log
  // call.
  const auto refuse = [&](const char* element) {
    reply.AppendText(element);
    host.LogRefusedPath(user_key, user_name, path);
    return false;
  };

  // An empty prefix is ruled out first, because every path begins with it and would be taken for a
  // stored file. The comparison respects case, and a path shorter than the prefix does not match.
  const bool stored = request.has_path && !settings.out_file_prefix.empty() &&
                      path.substr(0, settings.out_file_prefix.size()) == settings.out_file_prefix;
  std::string root;
  std::string relative;
  if (stored) {
    std::u16string name(path.substr(settings.out_file_prefix.size()));
    // For stored files the mask is the last part of the name: "12" and the mask "7" give "12/7".
    // That is why neither the opening nor LoadBeneath treats it as a mask in this case.
    if (request.has_mask) name += u"/" + std::u16string(Units(request.mask));
    const std::u16string_view auth = Units(request.auth);
    // Starts as false, so an empty `auth` is refused.
    bool authorised = false;
    if (!auth.empty() && auth.front() == u'_') {
      // An `auth` beginning with "_" works only for a known caller and is decided by the record
      // call with the caller's key. Any other value is decided by MayReadLinkedFile, which needs
      // no known caller.
      authorised = caller != nullptr && host.DeleteFileRecord(frame, name, user_key);
    } else if (!auth.empty()) {
      authorised = host.MayReadLinkedFile(frame, auth, name);
    }
    // Authorisation comes before the name check and the lookup, so a caller without it does not
    // learn whether the file exists.
    if (!authorised) return refuse(kNotAuthorised);
    // Only a name of the stores' numbered layout ever becomes a path.
    if (!IsNumberedStoredName(name)) {
      reply.AppendText(kNotFound);
      return false;
    }
    switch (host.FindStoredFile(frame, name, root, relative)) {
      case StoredFileLookup::kFound:
        break;
      case StoredFileLookup::kMissing:
        reply.AppendText(kNotFound);
        return false;
      case StoredFileLookup::kFailed:
        reply.AppendText(kLookupFailed);
        return false;
    }
  } else {
    FileRoots roots;
    // `roots` only views this text, which has to last until ResolveFilePath returns.
    if (settings.load_file_dir) roots.load_file_dir = *settings.load_file_dir;
    roots.directories = frame.host.ActionsFileRoots();
    ResolvedFilePath resolved;
    switch (ResolveFilePath(path, FileRootUse::kLoad, roots, FilePathCallerOf(caller), resolved)) {
      case FilePathVerdict::kResolved:
        break;
      case FilePathVerdict::kNoPath:
        reply.AppendText(kNoPath);
        return false;
      case FilePathVerdict::kRefused:
        return refuse(kPathRefused);
    }
    // Moved out because `resolved` ends with this block, while the root and path are used after
    // it.
    root = std::move(resolved.root);
    relative = std::move(resolved.relative);
  }

  // From here on the answer is an ok listing, so no check that can refuse the request may be added
  // below this line.
  WriteFrameOpening(reply, request, stored);
  const LoadMaskList masks(request.mask, request.regex);
  LoadedFileReader reader(reply, request, OptionsOf(request, settings.reply_bound),
                          request.path.toUtf8().toStdString());
  const NSquemot::OwnedDescriptor root_folder(NSquemot::OpenFolder(root));
  // A root that cannot be opened gives an empty listing, not an error. Stored files pass no masks,
  // since their mask has already become part of the name.
  if (root_folder.valid()) LoadBeneath(root_folder.get(), relative, request, stored ? nullptr : &masks, reader);
  reply.AppendText("</load-files>");
  return true;
}

// The codepage setting serves as the default for requests that name none. A false answer only
// marks the call as failed, because the error text is already in the reply.
void LoadFilesAction::Run(ActionCall& call) {
  const LoadFilesRequest request = ReadLoadFilesRequest(call.element, host_.LoadSettings().code_page);
  if (!LoadFiles(call.frame, call.caller, host_, request)) call.Fail();
}

bool RegisterLoadFilesAction(ActionRegistry& registry, LoadFilesHost& host) {
  return registry.Register(u"load-files", std::make_shared<LoadFilesAction>(host));
}

}  // namespace vantorel
