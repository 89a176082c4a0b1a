#include "actions/files/file_attaching.h"

#include <fcntl.h>
#include <unistd.h>

#include "database/statements/transaction_scope.h"
#include "filestores/file_checksum.h"
#include "filestores/save_commit.h"
#include "filestores/store_manager.h"
#include "filestores/user_file_records.h"
#include "foundation/crypto/crc64.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "platform/open_beneath.h"
#include "platform/owned_descriptor.h"

namespace vantorel {
namespace {

// The name the written files are staged for in the upload folder; they only
// ever have its hidden form there.
constexpr std::string_view kAttachedLeaf = "attached";

SaveTransactionSetup AttachSetup(const FileAttachRoom& room) {
  SaveTransactionSetup setup;
  setup.stores = room.stores;
  setup.upload_root = room.upload_root;
  setup.use_file_tran = room.use_file_tran;
  setup.instance_log = room.instance_log;
  setup.calls = room.calls;
  return setup;
}

// The save's commit, with the attached files' user file records written
// beside the stored files' records in the main transaction.
class AttachmentCommit final : public SaveCommitDatabases {
 public:
  AttachmentCommit(SaveCommitDatabases& stores, Database& main, NSquemot::GeneralLog* log)
      : stores_(stores), main_(main), log_(log) {}

  template <typename Records>
  void Add(const Records& records) {
    for (const auto& record : records) records_.push_back({record.stored_name, record.key, record.name});
  }

  bool WriteStoreRecords(const std::vector<PendingStoreFile>& files,
                         const std::vector<ConsumedUserFile>& consumed) override {
    if (!stores_.WriteStoreRecords(files, consumed)) return false;
    for (const Record& record : records_) {
      // A file without a name is recorded without one (NULL).
      const std::optional<std::u16string_view> name =
          record.name.empty() ? std::nullopt : std::optional<std::u16string_view>(record.name);
      if (!CallAddFileRecord(main_, log_, record.stored_name, record.key, name, false)) return false;
    }
    return true;
  }
  bool CommitMain() override { return stores_.CommitMain(); }
  bool HasArchive() const override { return false; }
  bool CommitArchive() override { return true; }

 private:
  struct Record {
    std::u16string_view stored_name;
    int64_t key;
    std::u16string_view name;
  };
  SaveCommitDatabases& stores_;
  Database& main_;
  NSquemot::GeneralLog* log_;
  std::vector<Record> records_;
};

// The file name of a name (after its last "/", else its last "\") and its
// extension (after the last dot, unless a separator follows it).
struct NameParts {
  std::u16string_view file_name;
  std::u16string_view extension;
};

NameParts AnalyseName(std::u16string_view name) {
  NameParts parts;
  std::size_t cut = name.rfind(u'/');
  if (cut == std::u16string_view::npos) cut = name.rfind(u'\\');
  parts.file_name = cut == std::u16string_view::npos ? name : name.substr(cut + 1);
  const std::size_t dot = name.rfind(u'.');
  if (dot != std::u16string_view::npos && name.find_first_of(u"/\\", dot) == std::u16string_view::npos) {
    parts.extension = name.substr(dot + 1);
  }
  return parts;
}

}  // namespace

FileAttachments::FileAttachments(const FileAttachRoom& room) : room_(room), transaction_(AttachSetup(room)) {}

FileAttachments::~FileAttachments() {
  if (!committed_) RemoveSources();
}

bool FileAttachments::Commit(Database& main, TransactionScope& main_scope, NSquemot::GeneralLog* log) {
  // An archive whose last file never came is not kept.
  (void)archive_.Close();
  archive_file_.reset();
  if (room_.stores == nullptr) return false;
  ConnectionSaveCommit stores(*room_.stores, main, main_scope, nullptr, log);
  AttachmentCommit commit(stores, main, log);
  commit.Add(file_records_);
  committed_ = transaction_.Commit(commit) != SaveCommitOutcome::kNothingCommitted;
  if (!committed_) RemoveSources();
  return committed_;
}

void FileAttachments::RemoveSources() {
  // Each written file takes its hidden name with it.
  sources_.clear();
}

// The steps of one attachment, with access to the request's attachments.
class FileAttacher {
 public:
  FileAttacher(const FileAttachRoom& room, NSquemot::GeneralLog& messages, NSquemot::Buffer& reply, Database& main,
               const FileAttachCall& call)
      : room_(room),
        messages_(messages),
        reply_(reply),
        main_(main),
        call_(call),
        mode_(FileReplyModeOf(call.batch != nullptr, call.result)) {}

  bool Run() {
    const NameParts name = AnalyseName(call_.name);
    FileContent content = call_.content;
    // A text goes up to its terminator when it is converted.
    if (call_.code_page != kCodePageUtf16 && call_.code_page != kCodePageBytes) {
      content.text = content.text.substr(0, content.text.find(u'\0'));
    }
    std::string storage;
    std::string_view bytes;
    if (!EncodeFileContent(content, call_.code_page, storage, bytes)) {
      const FilePathParts parts = SplitFilePath(call_.name);
      (void)Refuse(kCodePageRefusedText, &parts);
      return true;
    }
    std::optional<FileAttachments> own;
    FileAttachments& holder = call_.batch != nullptr ? *call_.batch : own.emplace(room_);
    const bool stored = call_.zip_entry ? AttachZipped(holder, name, bytes) : AttachPlain(holder, name, bytes);
    if (!stored) return refused_;
    if (mode_ == FileReplyMode::kBatch) return true;
    TransactionScope scope(main_, &messages_, true);
    if (!holder.Commit(main_, scope, &messages_)) return false;
    const std::u16string& path = holder.stored_paths_.back();
    WriteFileSaved(reply_, mode_, true, SplitFilePath(path).name, path);
    return true;
  }

 private:
  bool AttachPlain(FileAttachments& holder, const NameParts& name, std::string_view bytes) {
    StagedFile file(*room_.calls, room_.swept_folders);
    if (!OpenInUploads(holder, file)) return false;
    if (file.Write(bytes) != 0) return Fail(kMsgFileNotWritten);
    // The bytes are still in memory: no need to read the file back.
    const uint64_t crc = NSquemot::Crc64OfText(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()));
    return Store(holder, std::move(file), name.extension, name.file_name, bytes.size(), crc);
  }

  bool AttachZipped(FileAttachments& holder, const NameParts& name, std::string_view bytes) {
    const std::string entry = NSquemot::ToUtf8(*call_.zip_entry);
    if (!IsSafeZipEntryName(entry)) {
      LogFilePathRefusal(room_.instance_log, call_.caller.key, call_.caller.display_name, call_.name);
      return Refuse(kFilePathRefusedText);
    }
    if (!holder.archive_.is_open()) {
      holder.archive_file_ = std::make_unique<StagedFile>(*room_.calls, room_.swept_folders);
      if (!OpenInUploads(holder, *holder.archive_file_) || !holder.archive_.Open(holder.archive_file_->descriptor())) {
        holder.archive_file_.reset();
        return Fail(kMsgFileNotCreated);
      }
      holder.archive_extension_ = call_.name.empty() ? std::u16string(u"zip") : std::u16string(name.extension);
      holder.archive_name_ = name.file_name;
    }
    const bool closing = mode_ != FileReplyMode::kBatch || call_.last_file;
    if (!holder.archive_.AddEntry(entry, bytes, room_.clock(nullptr)) || (closing && !holder.archive_.Close())) {
      (void)holder.archive_.Close();
      holder.archive_file_.reset();
      return Fail(kMsgFileNotCreated);
    }
    if (!closing) return true;
    std::unique_ptr<StagedFile> archive = std::move(holder.archive_file_);
    // The archive's bytes were written by the zip writer, so they are read
    // back from the disk.
    uint64_t size = 0;
    uint64_t crc = 0;
    if (ReadSizeAndCrc(archive->descriptor(), size, crc) != 0) return Fail(kMsgFileNotWritten);
    return Store(holder, std::move(*archive), holder.archive_extension_, holder.archive_name_, size, crc);
  }

  bool OpenInUploads(FileAttachments& holder, StagedFile& file) {
    // The upload folder is opened once for the request.
    if (!holder.upload_root_.valid() && !room_.upload_root.empty()) {
      holder.upload_root_.Reset(NSquemot::OpenFolder(room_.upload_root));
    }
    if (!holder.upload_root_.valid() || file.Open(holder.upload_root_.get(), kAttachedLeaf) != 0) {
      return Fail(kMsgFileNotCreated);
    }
    return true;
  }

  // Gives the written file its hidden name in the upload folder and hands it
  // to the transaction with its size and CRC-64.
  // The file keeps its lock until the request's attachments end: a kill
  // leaves a hidden name that the journal's recovery moves or the next sweep
  // of the folder removes, never a visible file.
  bool Store(FileAttachments& holder, StagedFile file, std::u16string_view extension, std::u16string_view file_name,
             uint64_t size, uint64_t crc) {
    if (file.Link() != 0) return Fail(kMsgFileNotWritten);
    std::string source = file.hidden_name();
    holder.sources_.push_back(std::move(file));
    NewStoredFile stored;
    if (holder.transaction_.StoreSourceFile(std::move(source), extension, size, crc, stored) != StoredFileStep::kDone) {
      holder.RemoveSources();
      return Fail(kMsgFileNotCreated);
    }
    holder.file_records_.push_back({stored.stored_name, call_.caller.key, std::u16string(file_name)});
    holder.stored_paths_.push_back(stored.file_name);
    if (mode_ == FileReplyMode::kBatch) {
      holder.records_.push_back({std::u16string(SplitFilePath(stored.file_name).name), stored.file_name});
    }
    return true;
  }

  bool Fail(uint32_t id) {
    messages_.LogWide(id, call_.name);
    return false;
  }

  // Writes the refusal; false, so that the steps stop (Run then answers
  // true).
  bool Refuse(std::string_view text, const FilePathParts* parts = nullptr) {
    if (call_.batch != nullptr) {
      (void)call_.batch->archive_.Close();
      call_.batch->archive_file_.reset();
    }
    WriteFileRefusal(reply_, mode_, text, call_.result, parts);
    refused_ = true;
    return false;
  }

  const FileAttachRoom& room_;
  NSquemot::GeneralLog& messages_;
  NSquemot::Buffer& reply_;
  Database& main_;
  const FileAttachCall& call_;
  const FileReplyMode mode_;
  bool refused_ = false;
};

bool AttachFile(const FileAttachRoom& room, NSquemot::GeneralLog& messages, NSquemot::Buffer& reply, Database& main,
                const FileAttachCall& call) {
  return FileAttacher(room, messages, reply, main, call).Run();
}

}  // namespace vantorel
