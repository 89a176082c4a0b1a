/*
 * Saves one file per call as a plain file or a zip entry, and keeps what a batch carries between
 * calls. FileSaver::Run resolves the path, makes the folders, encodes the content and passes the
 * bytes to SavePlain or SaveZipped. Both write to a staged file first; outside a batch it is
 * placed at once, while a batch collects it until Complete places it or Abandon drops it. Refusals
 * go to the reply and count as handled, whereas failures go to the message log and return false.
 */
#include "actions/files/file_saving.h"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "actions/files/file_reply.h"
#include "foundation/buffer/buffer.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "platform/open_beneath.h"
#include "platform/owned_descriptor.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

// The root "/srv/out" and "a/b.txt" give "/srv/out/a/b.txt"; the root "/" gets no second
// separator.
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
      : room_(room),
        messages_(messages),
        reply_(reply),
        call_(call),
        mode_(FileReplyModeOf(call.batch != nullptr, call.result)) {}

  bool Run() {
    FileSaveBatch* batch = call_.batch;
    // A further entry for an open archive needs no path of its own, so resolving and folder making
    // are skipped. `root` and `resolved` then stay empty, and SaveZipped does not use them while
    // the archive is open.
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
      // The error is ignored because OpenFolder on the next line decides whether the root can be
      // used.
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
    // `bytes` may view `storage` or the call's content, so both must live until the save returns.
    if (!EncodeFileContent(call_.content, call_.code_page, storage, bytes)) return RefuseCodePage();
    if (call_.zip_entry) return SaveZipped(root.get(), resolved, bytes);
    return SavePlain(root.get(), resolved, bytes);
  }

 private:
  bool SavePlain(int root, const ResolvedFilePath& resolved, std::string_view bytes) {
    // Until Place succeeds the target is untouched, so each early return below leaves the old file
    // as it was.
    FileSaveBatch::Staged staged{StagedFile(*room_.calls, room_.swept_folders), {}};
    if (staged.file.Open(root, resolved.relative) != 0) return Fail(kMsgFileNotCreated);
    if (staged.file.Write(bytes) != 0) return Fail(kMsgFileNotWritten);
    staged.path = Joined(resolved);
    if (mode_ == FileReplyMode::kBatch) {
      const FilePathParts parts = SplitFilePath(call_.path);
      call_.batch->records_.push_back({std::u16string(parts.name), std::u16string(parts.directory)});
      // The path is copied before the next line moves `staged` away.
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
    // Outside a batch the archive lives only for this call, held in `local` so that both cases
    // share the code below.
    FileSaveBatch local;
    FileSaveBatch& holder = call_.batch != nullptr ? *call_.batch : local;
    if (!holder.archive_.is_open()) {
      holder.archive_file_ = std::make_unique<FileSaveBatch::Staged>(
          FileSaveBatch::Staged{StagedFile(*room_.calls, room_.swept_folders), {}});
      holder.archive_file_->path = Joined(resolved);
      if (holder.archive_file_->file.Open(root, resolved.relative) != 0 ||
          !holder.archive_.Open(holder.archive_file_->file.descriptor())) {
        holder.archive_file_.reset();
        return Fail(kMsgFileNotCreated);
      }
      // Runs only when the archive is opened, so an archive gets one record however many entries
      // follow.
      if (mode_ == FileReplyMode::kBatch) {
        const FilePathParts parts = SplitFilePath(call_.path);
        holder.records_.push_back({std::u16string(parts.name), std::u16string(parts.directory)});
      }
    }
    // A single or external save closes its archive at once; a batch keeps it open until the call
    // marked as its last file.
    const bool closing = mode_ != FileReplyMode::kBatch || call_.last_file;
    // Closing is part of the test because an archive that could not be finished must not be staged
    // or placed.
    if (!holder.archive_.AddEntry(entry, bytes, room_.clock(nullptr)) || (closing && !holder.archive_.Close())) {
      DropArchive(holder);
      return Fail(kMsgFileNotCreated);
    }
    if (!closing) return true;
    if (mode_ == FileReplyMode::kBatch) {
      // Only a closed archive joins the staged files, so Complete never places a half-written one.
      holder.staged_.push_back(std::move(*holder.archive_file_));
      holder.archive_file_.reset();
      return true;
    }
    const bool placed = holder.archive_file_->file.Place() == 0;
    holder.archive_file_.reset();
    return placed ? Succeed() : Fail(kMsgFileNotCreated);
  }

  // Closes the archive before its file goes, because the writer works on that file's descriptor.
  static void DropArchive(FileSaveBatch& batch) {
    (void)batch.archive_.Close();
    batch.archive_file_.reset();
  }

  bool Succeed() {
    const FilePathParts parts = SplitFilePath(call_.path);
    WriteFileSaved(reply_, mode_, false, parts.name, parts.directory);
    return true;
  }

  // The result flag is left alone here; the external caller learns of a failure from the false
  // return.
  bool Fail(uint32_t id) {
    messages_.LogWide(id, call_.path);
    return false;
  }

  // In a batch the open archive is given up with the entries written so far, while files already
  // staged stay until Complete or Abandon.
  bool Refuse(std::string_view text, const FilePathParts* parts = nullptr) {
    if (mode_ == FileReplyMode::kBatch) DropArchive(*call_.batch);
    WriteFileRefusal(reply_, mode_, text, call_.result, parts);
    return true;
  }

  // The log gets the path as requested, not as resolved.
  bool RefusePath() {
    LogFilePathRefusal(room_.instance_log, call_.caller.key, call_.caller.display_name, call_.path);
    return Refuse(kFilePathRefusedText);
  }

  // Names the file in the refusal, unlike the other two, since its path was already accepted.
  bool RefuseCodePage() {
    const FilePathParts parts = SplitFilePath(call_.path);
    return Refuse(kCodePageRefusedText, &parts);
  }

  const FileSaveRoom& room_;
  NSquemot::GeneralLog& messages_;
  NSquemot::Buffer& reply_;
  const FileSaveCall& call_;
  const FileReplyMode mode_;
};

// Without an entry the key stays 0 and the display name empty.
FileSaveCaller FileSaveCallerOf(const UserEntry* caller) {
  FileSaveCaller view;
  view.rules = FilePathCallerOf(caller);
  if (caller != nullptr) {
    view.key = caller->key();
    view.display_name = caller->Text(UserText::kDisplayName);
  }
  return view;
}

// This is not all or nothing: if the second of three files fails, the first stays in place and the
// third is dropped without being tried. A second call finds nothing staged and answers true.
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

// The records and written paths are kept, so after this they no longer describe files that will
// appear.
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
