#include "actions/files/file_saving.h"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/xml_escape.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "platform/open_beneath.h"
#include "platform/owned_descriptor.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

enum class SaveMode : uint8_t { kSingle, kExternal, kBatch };

SaveMode ModeOf(const FileSaveCall& call) {
  if (call.batch != nullptr) return SaveMode::kBatch;
  return call.result != nullptr ? SaveMode::kExternal : SaveMode::kSingle;
}

// The name (after the last separator) and the directory (before it, empty
// without one) of a requested path.
struct PathParts {
  std::u16string_view name;
  std::u16string_view directory;
};

PathParts SplitPath(std::u16string_view path) {
  const std::size_t last = path.find_last_of(u"\\/");
  if (last == std::u16string_view::npos) return {path, {}};
  return {path.substr(last + 1), path.substr(0, last)};
}

void AppendReplyText(NSquemot::Buffer& reply, std::string_view text) {
  reply.AppendCopy(text.data(), static_cast<int64_t>(text.size()));
}

void AppendEscapedName(NSquemot::Buffer& reply, std::u16string_view text) {
  std::u16string escaped(text);
  NSquemot::XmlEscapeW(escaped);
  reply.AppendWString(escaped);
}

std::u16string Joined(const ResolvedFilePath& resolved) {
  std::u16string path = NSquemot::ToUtf16(resolved.root);
  if (!resolved.relative.empty()) {
    if (path.empty() || path.back() != u'/') path += u'/';
    path += NSquemot::ToUtf16(resolved.relative);
  }
  return path;
}

}  // namespace

// The steps of one save, with access to the batch it belongs to.
class FileSaver {
 public:
  FileSaver(const FileSaveRoom& room, NSquemot::GeneralLog& messages, NSquemot::Buffer& reply, const FileSaveCall& call)
      : room_(room), messages_(messages), reply_(reply), call_(call), mode_(ModeOf(call)) {}

  bool Run() {
    FileSaveBatch* batch = call_.batch;
    const bool into_open_archive = batch != nullptr && call_.zip_entry && batch->archive_.is_open();
    ResolvedFilePath resolved;
    NSquemot::OwnedDescriptor root;
    if (!into_open_archive) {
      const FilePathVerdict verdict =
          ResolveFilePath(call_.path, FileRootUse::kSave, room_.roots, call_.caller.rules, resolved);
      if (verdict == FilePathVerdict::kNoPath) return Refuse(kNoFilePathText);
      if (verdict == FilePathVerdict::kRefused) return RefusePath();
      // The root is made when missing (a folder the setting names may not
      // exist yet); beneath it every folder is made through its descriptor.
      std::error_code ignored;
      std::filesystem::create_directories(resolved.root, ignored);
      root.Reset(NSquemot::OpenFolder(resolved.root));
      const std::size_t slash = resolved.relative.rfind('/');
      if (!root.valid() ||
          (slash != std::string::npos && MakeFoldersBeneath(root.get(), resolved.relative.substr(0, slash)) != 0)) {
        return Fail(kMsgFileFolderNotMade);
      }
    }
    std::string storage;
    std::string_view bytes;
    if (!EncodeFileContent(call_.content, call_.code_page, storage, bytes)) return RefuseCodePage();
    if (call_.zip_entry) return SaveZipped(root.get(), resolved, bytes);
    return SavePlain(root.get(), resolved, bytes);
  }

 private:
  bool SavePlain(int root, const ResolvedFilePath& resolved, std::string_view bytes) {
    FileSaveBatch::Staged staged;
    if (staged.file.Open(root, resolved.relative) != 0) return Fail(kMsgFileNotCreated);
    if (staged.file.Write(bytes) != 0) return Fail(kMsgFileNotWritten);
    staged.path = Joined(resolved);
    if (mode_ == SaveMode::kBatch) {
      const PathParts parts = SplitPath(call_.path);
      call_.batch->records_.push_back({std::u16string(parts.name), std::u16string(parts.directory)});
      call_.batch->written_paths_.push_back(staged.path);
      call_.batch->staged_.push_back(std::move(staged));
      return true;
    }
    if (staged.file.Place() != 0) return Fail(kMsgFileNotWritten);
    return Succeed();
  }

  bool SaveZipped(int root, const ResolvedFilePath& resolved, std::string_view bytes) {
    const std::string entry = NSquemot::ToUtf8(*call_.zip_entry);
    if (!IsSafeZipEntryName(entry)) return RefusePath();
    FileSaveBatch local;
    FileSaveBatch& holder = call_.batch != nullptr ? *call_.batch : local;
    if (!holder.archive_.is_open()) {
      holder.archive_file_ = std::make_unique<FileSaveBatch::Staged>();
      holder.archive_file_->path = Joined(resolved);
      if (holder.archive_file_->file.Open(root, resolved.relative) != 0 ||
          !holder.archive_.Open(holder.archive_file_->file.descriptor())) {
        holder.archive_file_.reset();
        return Fail(kMsgFileNotCreated);
      }
      if (mode_ == SaveMode::kBatch) {
        const PathParts parts = SplitPath(call_.path);
        holder.records_.push_back({std::u16string(parts.name), std::u16string(parts.directory)});
      }
    }
    const bool closing = mode_ != SaveMode::kBatch || call_.last_file;
    if (!holder.archive_.AddEntry(entry, bytes, room_.clock(nullptr)) || (closing && !holder.archive_.Close())) {
      DropArchive(holder);
      return Fail(kMsgFileNotCreated);
    }
    if (!closing) return true;
    if (mode_ == SaveMode::kBatch) {
      holder.staged_.push_back(std::move(*holder.archive_file_));
      holder.archive_file_.reset();
      return true;
    }
    const bool placed = holder.archive_file_->file.Place() == 0;
    holder.archive_file_.reset();
    return placed ? Succeed() : Fail(kMsgFileNotCreated);
  }

  static void DropArchive(FileSaveBatch& batch) {
    (void)batch.archive_.Close();
    batch.archive_file_.reset();
  }

  bool Succeed() {
    const PathParts parts = SplitPath(call_.path);
    AppendReplyText(reply_, mode_ == SaveMode::kSingle ? "<save-file type=\"ok\" name=\"" : "<saved-as-file name=\"");
    AppendEscapedName(reply_, parts.name);
    AppendReplyText(reply_, "\" path=\"");
    AppendEscapedName(reply_, parts.directory);
    AppendReplyText(reply_, "\"");
    return true;
  }

  bool Fail(uint32_t id) {
    messages_.LogWide(id, call_.path);
    return false;
  }

  void OpenRefusal() {
    if (mode_ == SaveMode::kSingle) AppendReplyText(reply_, "<save-file");
    if (mode_ == SaveMode::kBatch) {
      AppendReplyText(reply_, "<save-files");
      DropArchive(*call_.batch);
    }
  }

  bool CloseRefusal(std::string_view text) {
    AppendReplyText(reply_, text);
    if (mode_ == SaveMode::kExternal) {
      *call_.result = false;
    } else {
      AppendReplyText(reply_, "\"");
    }
    return true;
  }

  bool Refuse(std::string_view text) {
    OpenRefusal();
    AppendReplyText(reply_, " type=\"error\" descr=\"");
    return CloseRefusal(text);
  }

  bool RefusePath() {
    if (room_.instance_log != nullptr) {
      std::string line = "User: " + std::to_string(call_.caller.key) + "(";
      NSquemot::AppendUtf8(line, call_.caller.display_name);
      line += ") Path: ";
      NSquemot::AppendUtf8(line, call_.path);
      room_.instance_log->LogText(kMsgFilePathRefused, line.c_str());
    }
    return Refuse(kFilePathRefusedText);
  }

  bool RefuseCodePage() {
    const PathParts parts = SplitPath(call_.path);
    OpenRefusal();
    AppendReplyText(reply_, " type=\"error\" name=\"");
    AppendEscapedName(reply_, parts.name);
    AppendReplyText(reply_, "\" path=\"");
    AppendEscapedName(reply_, parts.directory);
    AppendReplyText(reply_, "\" descr=\"");
    return CloseRefusal(kCodePageRefusedText);
  }

  const FileSaveRoom& room_;
  NSquemot::GeneralLog& messages_;
  NSquemot::Buffer& reply_;
  const FileSaveCall& call_;
  const SaveMode mode_;
};

FileSaveCaller FileSaveCallerOf(const UserEntry* caller) {
  FileSaveCaller view;
  view.rules = FilePathCallerOf(caller);
  if (caller != nullptr) {
    view.key = caller->key();
    view.display_name = caller->Text(UserText::kDisplayName);
  }
  return view;
}

bool FileSaveBatch::Complete(NSquemot::GeneralLog& messages) {
  bool placed = true;
  for (Staged& staged : staged_) {
    if (placed && staged.file.Place() != 0) {
      messages.LogWide(kMsgFileNotWritten, staged.path);
      placed = false;
    }
  }
  staged_.clear();
  return placed;
}

void FileSaveBatch::Abandon() {
  (void)archive_.Close();
  archive_file_.reset();
  staged_.clear();
}

bool SaveFileToPath(const FileSaveRoom& room, NSquemot::GeneralLog& messages, NSquemot::Buffer& reply,
                    const FileSaveCall& call) {
  return FileSaver(room, messages, reply, call).Run();
}

}  // namespace vantorel
