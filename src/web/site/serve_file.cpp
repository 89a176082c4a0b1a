// The file answer: static files below the web root or a virtual directory,
// stored files of the file stores, and script pages, from the page cache or
// streamed from disk, with the query options, conditional and range
// answers and deflate or gzip.
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/crypto/crc64.h"
#include "foundation/encoding/percent_encoding.h"
#include "foundation/text/utf.h"
#include "server_core/settings/server_settings.h"
#include "users/user_entry.h"
#include "web/pages/page_cache.h"
#include "web/pages/read_only_file.h"
#include "web/pages/script_page_engine.h"
#include "web/pages/stored_files.h"
#include "web/response/ranges.h"
#include "web/response/script_error_page.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

// A stored file the store does not know.
constexpr uint32_t kMsgUnknownStoredFile = 1000012;
// A script page did not compile; the text names the page, line, column and
// the compiler's message.
constexpr uint32_t kMsgScriptCompileFailed = 1000910;

// What a caller without the debug setting sees of a page that failed to
// compile.
constexpr std::string_view kScriptFailedBody =
    "<html><body><h1>Chyba serveru</h1><p>Stranku nelze zobrazit.</p></body></html>";
// The text behind the last "." of `text` (empty without one).
std::u16string_view Extension(std::u16string_view text) {
  const std::size_t dot = text.rfind(u'.');
  return dot == std::u16string_view::npos ? std::u16string_view() : text.substr(dot + 1);
}

bool QueryHas(const HttpRequest& request, std::u16string_view option) {
  return request.query.find(option) != std::u16string::npos;
}

// The slot a cached file keeps the compressed form of a coding in; -1 for a
// coding that is not compressed.
int CodingSlot(uint8_t coding) {
  switch (coding) {
    case kCodingDeflate:
      return 0;
    case kCodingRawDeflate:
      return 1;
    case kCodingGzip:
    case kCodingGzip | kCodingDeflate:
      return 2;
    default:
      return -1;
  }
}

// Deflates (data, size) for `coding` into a block of its own; the
// compressed length, 0 (and no block) when it did not fit or failed.
std::size_t Deflate(const char* data, std::size_t size, uint8_t coding, int level, std::unique_ptr<char[]>& out) {
  const std::size_t room = size + kDeflateSlack;
  out = std::make_unique_for_overwrite<char[]>(room);
  const std::size_t length = DeflateInto(std::string_view(data, size), level, coding, out.get(), room);
  if (length == 0) out.reset();
  return length;
}

// A file path put together in place while it fits, so that answering a
// cached file allocates nothing for it; a longer one and one that the URL
// mapping or a store wrote live in the string.
class FilePath {
 public:
  // The string a mapping or a store writes the whole path into.
  std::u16string& Owned() {
    on_heap_ = true;
    return heap_;
  }
  // Back to the empty path put together in place.
  void Clear() {
    on_heap_ = false;
    length_ = 0;
    heap_.clear();
  }
  void Append(std::u16string_view part) {
    if (!on_heap_ && length_ + part.size() <= local_.size()) {
      part.copy(local_.data() + length_, part.size());
      length_ += part.size();
      return;
    }
    if (!on_heap_) {
      heap_.assign(local_.data(), length_);
      on_heap_ = true;
    }
    heap_ += part;
  }
  std::u16string_view view() const {
    return on_heap_ ? std::u16string_view(heap_) : std::u16string_view(local_.data(), length_);
  }

 private:
  std::array<char16_t, 512> local_;
  std::size_t length_ = 0;
  std::u16string heap_;
  bool on_heap_ = false;
};

// Where the answered file lies and how it may be opened.
struct Target {
  FilePath file_path;  // the full path, also the page cache's key
  // The length of the folder at the path's start that the file must stay
  // beneath; 0 for a stored file, whose path is the store's own record.
  std::size_t root_length = 0;
  bool counts_as_file = true;  // no home page was appended
};

enum class Opening : uint8_t { kOpened, kDirectory, kMissing };

// Opens the target's file for reading: a regular file opens; a directory
// or anything else that is not a regular file answers as not opened.
Opening Open(const Target& target, RootFolders& folders, int64_t now, std::optional<ReadOnlyFile>& file,
             struct stat& status) {
  if (target.root_length == 0) {
    file.emplace(NSquemot::ToUtf8(target.file_path.view()));
  } else {
    const std::u16string_view path = target.file_path.view();
    std::u16string_view relative = path.substr(target.root_length);
    while (!relative.empty() && relative.front() == u'/') relative.remove_prefix(1);
    const std::string beneath = relative.empty() ? std::string(".") : NSquemot::ToUtf8(relative);
    const std::shared_ptr<const FolderHandle> folder = folders.Get(path.substr(0, target.root_length), now);
    if (folder == nullptr) return Opening::kMissing;
    file.emplace(folder->fd(), beneath.c_str());
  }
  std::optional<struct stat> taken;
  if (file->IsOpen()) taken = file->Status();
  if (taken && S_ISREG(taken->st_mode)) {
    status = *taken;
    return Opening::kOpened;
  }
  const bool directory = taken && S_ISDIR(taken->st_mode);
  file.reset();
  return directory ? Opening::kDirectory : Opening::kMissing;
}

// What the request asks of a stored file and what the store recorded.
struct StoredCheck {
  bool stored = false;
  uint8_t mode = kFileCrcNone;
  StoredFileInfo info;
};

// The size a new cache entry takes: the stored size for a stored file
// without a check, the file's own otherwise.
uint64_t EntrySize(const StoredCheck& check, const struct stat& status) {
  if (check.stored && check.mode == kFileCrcNone) return check.info.size;
  return static_cast<uint64_t>(status.st_size);
}

}  // namespace

bool WebServer::RunScriptPage(NSquemot::RequestContext& identity, HttpRequest& request, const CachedFile& page,
                              std::string& body, std::optional<ScriptCompileError>& error) {
  ScriptPageEngine* engine = host_->ScriptEngine();
  if (engine == nullptr) return false;
  return engine->RunScriptPage(identity, request, page, body, error);
}

bool WebServer::RedirectToDirectory(ResponseOutput& output, HttpRequest& request, bool keep_alive) {
  std::string utf8 = NSquemot::ToUtf8(request.path);
  std::string& target = request.redirect_target;
  target.assign(1, '/');
  // Every byte but the unreserved ones and "/" is escaped, so that the
  // Location line carries the path as a URL.
  static constexpr char kKept[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/";
  const int64_t length = NSquemot::UrlEncodeTo(utf8.data(), nullptr, static_cast<int64_t>(utf8.size()), kKept);
  target.resize(1 + static_cast<std::size_t>(length));
  (void)NSquemot::UrlEncodeTo(utf8.data(), target.data() + 1, static_cast<int64_t>(utf8.size()), kKept);
  if (target.back() != '/') target.push_back('/');
  request.path.insert(request.path.begin(), u'/');
  if (request.path.back() != u'/') request.path.push_back(u'/');
  request.reply_length = 0;
  return output.PutHead(301, &request, keep_alive, this, true);
}

bool WebServer::ServeFile(ResponseOutput& output, HttpRequest& request, NSquemot::RequestContext& identity,
                          bool keep_alive, std::unique_ptr<Database>& main_database) {
  const ServerSettings* settings = host_->Settings();
  const auto not_found = [&] { return output.PutHead(404, &request, keep_alive, this, true); };
  if (settings == nullptr) return not_found();
  const std::optional<std::u16string>& webroot = settings->webroot;
  const std::optional<std::u16string>& homepage = settings->homepage;

  Target target;
  StoredCheck check;
  check.stored = (request.target_flags & kTargetOutFile) != 0;
  check.mode = static_cast<uint8_t>(settings->file_crc_behaviour & kFileCrcModeMask);

  // The file path.
  if (!request.path.empty()) {
    bool directory_appendable = false;
    bool download = false;
    if (check.stored) {
      StoredFiles* stores = host_->Stores();
      bool found = false;
      if (stores == nullptr || !stores->GetStoreFile(main_database, request.path, check.info, found)) {
        return not_found();
      }
      if (!found) {
        (void)host_->Log().LogText(kMsgUnknownStoredFile, NSquemot::ToUtf8(request.path).c_str());
        return not_found();
      }
      target.file_path.Owned() = NSquemot::ToUtf16(check.info.path);
      directory_appendable = true;
    } else {
      std::size_t root_length = 0;
      const UserEntry* user =
          identity.user_entry != nullptr ? dynamic_cast<const UserEntry*>(identity.user_entry) : nullptr;
      const std::size_t mapped = MapUrlToFile(request.path, target.file_path.Owned(), user, &target.counts_as_file,
                                              &download, &request, &root_length);
      if (mapped != 0) {
        if (root_length != 0) {
          target.root_length = root_length;
        } else {
          // Beneath the web root.
          if (!webroot || webroot->empty() || !target.file_path.view().starts_with(*webroot)) return not_found();
          target.root_length = webroot->size();
        }
      } else {
        // Nothing maps the path: without a web root it names no file.
        if (!webroot || webroot->empty()) return not_found();
        target.file_path.Clear();
        target.file_path.Append(*webroot);
        target.file_path.Append(request.path);
        target.root_length = webroot->size();
        directory_appendable = true;
      }
    }
    if (directory_appendable && target.file_path.view().ends_with(u'/')) {
      if (homepage) {
        target.file_path.Append(*homepage);
        request.reply_extension = Extension(*homepage);
      }
      target.counts_as_file = false;
    }

    // The query options.
    if (settings->Flag(flag::can_cache) && (QueryHas(request, u"cache=true") || QueryHas(request, u"play=true"))) {
      request.client_flags |= kClientCacheableFile;
    }
    if (QueryHas(request, u"download=false") || QueryHas(request, u"play=true")) {
      request.target_flags = static_cast<uint8_t>(request.target_flags & ~kTargetDownload);
      request.ReleaseDownloadName();
    } else if (download || QueryHas(request, u"download=true")) {
      request.target_flags |= kTargetDownload;
      if (request.download_name.empty()) {
        const std::size_t slash = request.path.rfind(u'/');
        request.download_name = slash == std::u16string::npos ? request.path : request.path.substr(slash + 1);
      }
    }
    if (!target.counts_as_file) request.endpoint_flags |= kEndpointNoCache;
  } else {
    // The empty path: the site's home page.
    if (!homepage || !webroot || webroot->empty()) return not_found();
    target.file_path.Append(*webroot);
    target.file_path.Append(*homepage);
    target.root_length = webroot->size();
    request.reply_extension = Extension(*homepage);
    request.endpoint_flags |= kEndpointNoCache;
  }

  // A file inside a store is answered only as a stored file, through the
  // store's record, never as a file of the site's own folders.
  if (!check.stored) {
    StoredFiles* stores = host_->Stores();
    if (stores != nullptr && stores->IsInsideStore(target.file_path.view(), target.root_length)) {
      return output.PutHead(403, &request, keep_alive, this, true);
    }
  }

  // A script page is a path whose first ".vnp" ends it; a stored one is
  // served as its bytes.
  const std::u16string_view file_path = target.file_path.view();
  const std::size_t script_mark = file_path.find(u".vnp");
  const bool script = script_mark != std::u16string_view::npos && script_mark + 4 == file_path.size();
  bool run_script = false;
  if (script) {
    request.target_flags |= kTargetScriptPage;
    run_script = !check.stored;
    if (run_script && host_->ScriptEngine() == nullptr) return output.PutHead(501, &request, keep_alive, this, true);
  }
  // A static answer does not need the caller once the path is known.
  if (!run_script) identity.Reset();

  std::optional<ReadOnlyFile> file;
  struct stat status {};
  const auto missing = [&](Opening opening) {
    if (opening == Opening::kDirectory && target.counts_as_file) {
      return RedirectToDirectory(output, request, keep_alive);
    }
    return not_found();
  };
  const auto stream = [&](uint64_t size) {
    request.last_modified = LastWriteSeconds(status);
    request.reply_length = size;
    const bool sent = SendRanges(this, file->fd(), output, request, keep_alive);
    file.reset();
    return sent;
  };

  // The page cache, or straight from disk.
  const uint8_t cache_flags = settings->FlagByteValue(FlagByte::kCache);
  const bool kind_cached =
      check.stored ? (cache_flags & flag::webcache_files.mask) != 0 : (cache_flags & flag::webcache_static.mask) != 0;
  const bool use_cache = (Flags() & kSiteServesPageCache) != 0 && page_cache_ != nullptr && (run_script || kind_cached);
  // A script page's source is never sent: without the cache, or too large
  // for it, the page is read into an entry of its own and run from there.
  std::unique_ptr<CachedFile> standalone;
  const auto read_standalone = [&](uint64_t size) {
    standalone = std::make_unique<CachedFile>(std::u16string(file_path));
    const bool filled = standalone->Fill(*file, size);
    file.reset();
    return filled;
  };
  if (!use_cache) {
    // Straight from disk.
    const Opening opening = Open(target, root_folders_, Now(), file, status);
    if (opening != Opening::kOpened) return missing(opening);
    if (!run_script) return stream(static_cast<uint64_t>(status.st_size));
    if (!read_standalone(EntrySize(check, status))) return not_found();
  }

  const uint64_t max_size = settings->compression_max_size;
  const PageKind kind = run_script ? PageKind::kScriptPage : PageKind::kFile;
  PageHold hold = standalone ? PageHold() : page_cache_->Find(file_path);

  // Reads the open file into the write-held entry; for a stored file
  // records a size or CRC that no longer matches. False when the read
  // failed (the entry is gone then).
  const auto fill = [&](uint64_t size) {
    if (!hold->Fill(*file, size)) {
      (void)page_cache_->Remove(file_path);
      hold.Release();
      file.reset();
      return false;
    }
    if (check.stored && check.mode != kFileCrcNone) {
      const bool size_differs = size != check.info.size;
      if (check.mode == kFileCrcCrc || size_differs) {
        uint64_t crc = NSquemot::kCrc64Start;
        NSquemot::Crc64(crc, hold->Data(), static_cast<std::ptrdiff_t>(size));
        crc = ~crc;
        StoredFiles* stores = host_->Stores();
        if ((crc != check.info.crc || size_differs) && stores != nullptr) {
          (void)stores->UpdateStoreFile(main_database, request.path, size, crc);
        }
      }
    }
    file.reset();
    hold.Downgrade();
    return true;
  };

  if (standalone) {
    // Runs from its own entry.
  } else if (!hold) {
    // The file is opened before an entry exists: a missing file or one too
    // large to cache never makes an entry that other requests wait on.
    const Opening opening = Open(target, root_folders_, Now(), file, status);
    if (opening != Opening::kOpened) return missing(opening);
    const uint64_t size = EntrySize(check, status);
    if (max_size != 0 && size >= max_size) {
      if (!run_script) return stream(size);
      if (!read_standalone(size)) return not_found();
    } else {
      hold = page_cache_->Acquire(file_path, kind);
      if (hold.IsNew()) {
        if (!fill(size)) return false;
      } else {
        file.reset();  // filled meanwhile by another request
      }
    }
  } else if ((cache_flags & flag::kCacheverifyMask) == flag::kCacheverifyRequest) {
    const Opening opening = Open(target, root_folders_, Now(), file, status);
    if (opening != Opening::kOpened) {
      (void)page_cache_->Remove(file_path);
      hold.Release();
      return missing(opening);
    }
    if (LastWriteSeconds(status) != hold->LastWrite()) {
      (void)page_cache_->Remove(file_path);
      hold.Release();
      const uint64_t size = EntrySize(check, status);
      if (max_size != 0 && size >= max_size) {
        if (!run_script) return stream(size);
        if (!read_standalone(size)) return not_found();
      } else {
        hold = page_cache_->Acquire(file_path, kind);
        if (hold.IsNew() && !fill(size)) return false;
      }
    }
    file.reset();
  }

  // The answer from the entry.
  if (request.reply_extension.empty()) request.reply_extension = Extension(request.path);
  const char* body = nullptr;
  std::string produced;
  int answer_status = 200;
  RangeDecision decision;
  if (!run_script) {
    request.last_modified = hold->LastWrite();
    decision = DecideRanges(request, hold->Length(), this);
    answer_status = decision.status;
    body = hold->Data();
  } else {
    request.last_modified = Now();
    std::optional<ScriptCompileError> error;
    CachedFile& entry = standalone ? *standalone : *hold.get();
    if (RunScriptPage(identity, request, entry, produced, error)) {
      request.reply_length = produced.size();
    } else if (error) {
      entry.KeepCompileError(std::make_shared<const ScriptCompileError>(*error));
      std::string source(entry.Data() != nullptr ? entry.Data() : "", entry.Length());
      if (hold) hold.Release();
      int line = 0;
      int column = 0;
      WriteScriptErrorPage(source, error->position, line, column);
      std::string logged = NSquemot::ToUtf8(file_path);
      logged += ": ";
      logged += std::to_string(line);
      logged += ":";
      logged += std::to_string(column);
      logged += ": ";
      logged += error->message;
      (void)host_->Log().LogText(kMsgScriptCompileFailed, logged.c_str());
      // The marked source shows the page's code: only for a site that
      // debugs its pages.
      const std::string page = settings->Flag(flag::debug_web_services)
                                   ? CompileErrorPage(line, column, error->message, source)
                                   : std::string(kScriptFailedBody);
      request.reply_type = "text/html";
      request.reply_length = page.size();
      if (!output.PutHead(500, &request, keep_alive, this, true)) return false;
      return output.Flush() && output.Put(page);
    } else {
      answer_status = 500;
      request.reply_length = produced.size();
    }
    body = produced.data();
  }

  // Compression. The form in use is held here until the answer is written:
  // another worker may put a form of its own in the entry's slot meanwhile,
  // which drops the entry's reference to this one.
  std::shared_ptr<const CompressedForm> form;
  const bool head_only = (request.method_flags & kMethodHead) != 0;
  const int slot = CodingSlot(request.accepted_coding);
  if (!head_only && answer_status != 304 && answer_status != 412 && answer_status != 206 && request.ranges.empty() &&
      settings->compression != 0 && slot >= 0 && request.reply_length > settings->compression_min_size) {
    const int level = settings->compression;
    if (!run_script) {
      // The bytes of a cached file compress the same every time: kept
      // beside them per coding.
      form = hold->Compressed(static_cast<std::size_t>(slot));
      if (form == nullptr || form->level != level) {
        auto made = std::make_shared<CompressedForm>();
        made->level = level;
        made->length = Deflate(body, request.reply_length, request.accepted_coding, level, made->bytes);
        form = made;
        hold->KeepCompressed(static_cast<std::size_t>(slot), form);
      }
      if (form->length != 0) {
        compression_statistics.Add(form->length, request.reply_length);
        body = form->bytes.get();
        request.reply_length = form->length;
        request.reply_coding = request.accepted_coding;
        produced.clear();
      }
    } else {
      const std::size_t length =
          Deflate(body, request.reply_length, request.accepted_coding, level, request.reply_body);
      if (length != 0) {
        compression_statistics.Add(length, request.reply_length);
        body = request.reply_body.get();
        request.reply_length = length;
        request.reply_coding = request.accepted_coding;
      }
    }
  }

  // Head and body.
  if (!output.PutHead(answer_status, &request, keep_alive, this, true)) return false;
  if (head_only || answer_status == 304 || answer_status == 412 || answer_status == 416) return true;
  if (answer_status == 206 && request.ranges.size() > 1) {
    return WriteMultipartBody(output, request, decision, [&](int64_t start, int64_t end) {
      return output.Put(std::string_view(body + start, static_cast<std::size_t>(end - start) + 1));
    });
  }
  const std::size_t offset = answer_status == 206 ? static_cast<std::size_t>(request.ranges[0].first) : 0;
  if (request.reply_length == 0) return true;
  return output.Put(std::string_view(body + offset, request.reply_length));
}

}  // namespace vantorel
