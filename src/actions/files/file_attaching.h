#pragma once
// AttachFile: keeps the content of one `file` element in the instance's file
// stores under a new store path and registers it twice (the stored file's
// record with its size and CRC-64, and the caller's file record with the
// name), as a plain file or zipped, in the modes of file_reply.h. The
// successful open element names the file after the last "/" of its store
// path and gives the whole store path.
//
// The bytes are written under a hidden name beside the upload folder's other
// files (staged_file.h) and handed to a save transaction without an archive
// connection, as uploads are: the move into the store is journalled, both
// records are written inside the main connection's transaction, and the main
// commit decides; the store's recovery finishes or undoes what a kill
// interrupted, and a sweep of the upload folder removes a hidden name left
// behind. A single or external
// call commits on its own transaction; a batch (FileAttachments) commits when
// its caller says so, after the last file.
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/files/file_content.h"
#include "actions/files/file_reply.h"
#include "actions/files/file_saving.h"
#include "actions/files/staged_file.h"
#include "actions/files/zip_writer.h"
#include "filestores/save_transaction.h"
#include "platform/owned_descriptor.h"

namespace vantorel {

class Database;
class NumberedStoreManager;
class TransactionScope;

// What attaching needs of the instance.
struct FileAttachRoom {
  NumberedStoreManager* stores = nullptr;
  std::string upload_root;  // extfilesroot (UTF-8); attaching fails without it
  bool use_file_tran = false;
  NSquemot::GeneralLog* instance_log = nullptr;
  std::time_t (*clock)(std::time_t*) = &std::time;
  // The file calls of the writing and of the moves into the store.
  const NSquemot::FileMoveCalls* calls = &NSquemot::SystemFileMoveCalls();
  // The instance's record of swept folders; null: every write sweeps.
  SweptFolders* swept_folders = nullptr;
};

// The files one request attaches, with the transaction they go through.
class FileAttachments {
 public:
  explicit FileAttachments(const FileAttachRoom& room);
  // Without a commit nothing of the attachments stays.
  ~FileAttachments();
  FileAttachments(const FileAttachments&) = delete;
  FileAttachments& operator=(const FileAttachments&) = delete;

  // Writes both records of every attached file inside the transaction of
  // `main_scope` and commits it with the files: true when main committed.
  [[nodiscard]] bool Commit(Database& main, TransactionScope& main_scope, NSquemot::GeneralLog* log);

  const std::vector<SavedFileRecord>& records() const { return records_; }
  // The store paths of the attached files, in order.
  const std::vector<std::u16string>& stored_paths() const { return stored_paths_; }
  bool archive_open() const { return archive_.is_open(); }

 private:
  friend class FileAttacher;

  // The written files leave the upload folder when the save failed.
  void RemoveSources();

  struct FileRecord {
    std::u16string stored_name;
    int64_t key = 0;
    std::u16string name;
  };

  const FileAttachRoom& room_;
  StoreSaveTransaction transaction_;
  std::vector<FileRecord> file_records_;
  std::vector<SavedFileRecord> records_;
  std::vector<std::u16string> stored_paths_;
  // The batch's archive while it is open, the name it is kept under and its
  // extension in the store.
  ZipArchiveWriter archive_;
  std::unique_ptr<StagedFile> archive_file_;
  std::u16string archive_extension_;
  std::u16string archive_name_;
  // The upload folder, opened once, and the files written into it.
  NSquemot::OwnedDescriptor upload_root_;
  std::vector<StagedFile> sources_;
  bool committed_ = false;
};

// One file to attach.
struct FileAttachCall {
  std::u16string_view name;  // the name (a path is cut at its last separator)
  FileContent content;
  int32_t code_page = 0;
  FileSaveCaller caller;
  std::optional<std::u16string_view> zip_entry;
  bool* result = nullptr;            // the external mode
  FileAttachments* batch = nullptr;  // the batch mode
  bool last_file = false;
};

// Attaches one file as the header says; `main` is the request's main
// connection (in a batch, the one the batch commits on).
[[nodiscard]] bool AttachFile(const FileAttachRoom& room, NSquemot::GeneralLog& messages, NSquemot::Buffer& reply,
                              Database& main, const FileAttachCall& call);

}  // namespace vantorel
