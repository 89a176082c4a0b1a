#pragma once
// What committing a save asks of its database connections, and the three
// ways it can end. The main database's commit is the decision point: before
// it nothing of the save exists, after it the stored files stay whatever
// happens to the archive.
#include <cstdint>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/statements/transaction_scope.h"
#include "filestores/user_file_records.h"

namespace vantorel {

class NumberedStoreManager;

enum class SaveCommitOutcome {
  kNothingCommitted,  // files undone, both transactions rolled back
  kMainCommitted,     // main and the files committed, the archive not
  kAllCommitted,
};

// A stored file's record, written on the main connection inside the save's
// transaction just before its commit.
struct PendingStoreFile {
  std::u16string stored_name;  // without the file prefix
  int64_t size = 0;
  int64_t crc = 0;
  int64_t store_id = 0;
};

// A user file record ("_" link) that the save consumes: removed inside the
// main transaction, so that a failed save keeps it.
struct ConsumedUserFile {
  std::u16string path;  // without the file prefix
  int64_t user_key = 0;
};

class SaveCommitDatabases {
 public:
  SaveCommitDatabases() = default;
  SaveCommitDatabases(const SaveCommitDatabases&) = delete;
  SaveCommitDatabases& operator=(const SaveCommitDatabases&) = delete;

  // The records of the stored files and the removal of the consumed user
  // file records, inside the main transaction. A consumed record that is
  // gone (another save took it) fails the save.
  [[nodiscard]] virtual bool WriteStoreRecords(const std::vector<PendingStoreFile>& files,
                                               const std::vector<ConsumedUserFile>& consumed) = 0;
  [[nodiscard]] virtual bool CommitMain() = 0;
  virtual bool HasArchive() const = 0;
  [[nodiscard]] virtual bool CommitArchive() = 0;

 protected:
  ~SaveCommitDatabases() = default;
};

// The commit through the save's transaction scopes. Without an archive
// scope (uploads, file actions) it commits the files and main alone.
class ConnectionSaveCommit final : public SaveCommitDatabases {
 public:
  ConnectionSaveCommit(NumberedStoreManager& stores, Database& main, TransactionScope& main_scope,
                       TransactionScope* archive_scope, NSquemot::GeneralLog* log,
                       UserFileRecords* user_files = nullptr)
      : stores_(stores),
        main_(main),
        main_scope_(main_scope),
        archive_scope_(archive_scope),
        log_(log),
        user_files_(user_files) {}

  bool WriteStoreRecords(const std::vector<PendingStoreFile>& files,
                         const std::vector<ConsumedUserFile>& consumed) override;
  bool CommitMain() override { return main_scope_.Commit(); }
  bool HasArchive() const override { return archive_scope_ != nullptr; }
  bool CommitArchive() override { return archive_scope_ == nullptr || archive_scope_->Commit(); }

 private:
  NumberedStoreManager& stores_;
  Database& main_;
  TransactionScope& main_scope_;
  TransactionScope* archive_scope_;
  NSquemot::GeneralLog* log_;
  UserFileRecords* user_files_;
};

}  // namespace vantorel
