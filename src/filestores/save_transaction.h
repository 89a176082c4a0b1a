#pragma once
// The file side of one save request: the attached-file links the change XML
// named, the uploads it stores and the commit that ties them to the save's
// database transactions.
//
// An upload ("-" link) is measured (size and CRC-64, streamed) and given a
// new stored name; its move into the default store is journalled and staged
// (file_move_journal.h): with `use_file_tran` as the link is stored, without
// it all at once by ApplyFileMoves. A user's earlier upload ("_" link) is
// tested against its record, which the commit consumes. Commit then stages
// and flushes the files (on a thread of its own) while it writes the stored
// files' records and removes the consumed user file records on the main
// connection inside its transaction and flushes the data a writer handed
// over unflushed (a browser's upload), commits main (the decision point)
// once both are done, marks the journal committed, commits the
// archive, removes the sources and deletes the journal. With
// `async_file_tran` the finisher's thread removes the sources and empties
// the journal on disk (the flush that stands for the mark's), keeping it for
// a later save, which then begins without a flush of its own. Before the main commit every failure
// leaves the uploads and the user file records where they were; after it
// the files stay, and an archive that fails to commit is only logged.
//
// A transaction belongs to one request thread.
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "definitions/attached_file_registration.h"
#include "definitions/links/attached_file_links.h"
#include "filestores/file_move_journal.h"
#include "filestores/save_commit.h"
#include "filestores/user_file_records.h"
#include "foundation/log/general_log.h"
#include "foundation/log/message_collector.h"
#include "platform/file_moves.h"

namespace vantorel {

class FileMoveFinisher;
class NumberedStoreManager;
class StagingThreads;
struct NewStoredFile;

inline constexpr uint32_t kMsgUploadMoveFailed = 1002007;
inline constexpr uint32_t kMsgUploadFolderMissing = 1002008;
inline constexpr uint32_t kMsgUploadRightMissing = 1002009;
inline constexpr uint32_t kMsgUploadJournalFailed = 1002019;
inline constexpr uint32_t kMsgSaveDatabaseFailed = 1000083;

struct SaveTransactionSetup {
  NumberedStoreManager* stores = nullptr;
  // extfilesroot (UTF-8); empty when the setting is not set.
  std::string upload_root;
  // kReceivedFolder: the files to store lie in the store root's ".upload"
  // (a browser's upload), not beneath `upload_root`.
  JournalSources sources = JournalSources::kUploadFolder;
  bool use_file_tran = false;
  NSquemot::GeneralLog* instance_log = nullptr;
  UserFileRecords* user_files = nullptr;
  const NSquemot::FileMoveCalls* calls = &NSquemot::SystemFileMoveCalls();
  // With `async_file_tran`: finishes the committed moves (removing the
  // uploads) on its own thread and lends its emptied journals. Null: the
  // saving thread does it.
  FileMoveFinisher* finisher = nullptr;
  // Kept threads the commit stages on; null: it starts a thread of its own.
  StagingThreads* staging = nullptr;
  // The context of the request that saves; null when it runs without one.
  NSquemot::RequestContext* caller = nullptr;
};

// Which step of taking a file into the store failed.
enum class StoredFileStep : uint8_t { kDone, kNoName, kJournal, kMove };

// Who stores an upload.
struct UploadCaller {
  int64_t user_key = 0;
  // Holds __r_admin__ or __r_files__.
  bool may_store_uploads = false;
};

class StoreSaveTransaction final : public SaveTransaction, public AttachedFileLinkMap {
 public:
  explicit StoreSaveTransaction(SaveTransactionSetup setup);
  // Undoes the file moves of a save that never reached its main commit.
  ~StoreSaveTransaction();

  bool IsAttachedFileRegistered(const QString& link, const QString& source) const override;
  AttachedFileLink& AddAttachedFileLink(const QString& link, const QString& field, uint8_t language) override;

  // Whether a journal of staged moves is open.
  bool HasKtmTransaction() const { return journal_ != nullptr && journal_->is_open(); }
  // Flushes the staged files and their folders: true when all reached the
  // disk.
  [[nodiscard]] bool CommitKtmTransaction();
  // Lists the move of `from` (beneath the upload folder) to the stored name
  // `to` (beneath the default store's root).
  void AddFileMove(std::string from, std::string to, int written = -1);
  // Journals the listed moves with one flush and stages them; at the first
  // failure removes what was staged and answers false.
  [[nodiscard]] bool ApplyFileMoves();
  // Removes the staged copies (the sources were never touched); true when
  // all went.
  bool RevertFileMoves();

  // Resolves the file value of the registered pair (link, file value): see
  // the class comment. False fails the document being applied; the link's
  // messages then go to the instance log (a refused link) and to
  // `request_log`.
  [[nodiscard]] bool StoreUploadedFile(const QString& link, QString& file_value, QString* size_value,
                                       const UploadCaller& caller, Database& main, NSquemot::GeneralLog* request_log);

  // Takes the file `source` beneath the upload folder into the save's store
  // under a new name with `extension` (in `stored`), as an upload is taken:
  // journalled and staged at once with `use_file_tran`, else at the commit,
  // which records it with `size` and `crc`. `written`, when not -1, is the
  // source open as its writer left it, its data not flushed: the commit
  // flushes it on the saving thread while the staging's thread flushes the
  // journal and the link (it stays open until Commit returns).
  [[nodiscard]] StoredFileStep StoreSourceFile(std::string source, std::u16string_view extension, uint64_t size,
                                               uint64_t crc, NewStoredFile& stored, int written = -1);

  // Commits the save's files with its databases.
  SaveCommitOutcome Commit(SaveCommitDatabases& databases);
  // Whether the last Commit got its files staged and on disk (a commit that
  // failed without them failed at the files, whatever the records did).
  bool files_staged() const { return files_staged_; }

  std::size_t file_move_count() const { return moves_.size(); }
  NSquemot::RequestContext* caller() const { return setup_.caller; }

 private:
  struct LinkKey {
    QString link;
    QString field;
    bool operator==(const LinkKey&) const = default;
  };
  struct LinkKeyHash {
    std::size_t operator()(const LinkKey& key) const;
  };
  struct FileMove {
    std::string from;
    std::string to;
    int written = -1;  // see StoreSourceFile
  };

  [[nodiscard]] bool StoreUpload(const QString& link, AttachedFileLink& entry, const UploadCaller& caller);
  [[nodiscard]] int OpenJournal();
  [[nodiscard]] bool StageListed(std::size_t first, bool sync_once);
  // Flushes the data of the sources their writers left unflushed.
  [[nodiscard]] bool FlushWrittenSources();
  // Stages the listed moves and flushes them while `databases` writes the
  // records: true when both went through.
  [[nodiscard]] bool StageBesideRecords(SaveCommitDatabases& databases);

  SaveTransactionSetup setup_;
  std::unordered_map<LinkKey, std::unique_ptr<AttachedFileLink>, LinkKeyHash> links_;
  std::vector<FileMove> moves_;
  std::vector<PendingStoreFile> pending_;
  std::vector<ConsumedUserFile> consumed_;
  std::unique_ptr<FileMoveJournal> journal_;
  int64_t store_id_ = 0;
  bool files_staged_ = false;
};

}  // namespace vantorel
