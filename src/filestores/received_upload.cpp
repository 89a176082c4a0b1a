/*
 * Turns one upload into a file of the default store and clears away what interrupted uploads leave
 * in ".upload". StoreReceivedUpload creates a locked file there, fills it, takes the checksum and
 * hands its name to a StoreSaveTransaction. The transaction's commit is given an UploadSaveCommit,
 * which writes the records and commits the main database. SweepReceivedUploads depends on two
 * habits of the storing side: the fixed form of the names, and the lock held for as long as the
 * upload runs.
 */
#include "filestores/received_upload.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "database/statements/transaction_scope.h"
#include "filestores/file_checksum.h"
#include "filestores/save_journal_files.h"
#include "filestores/save_transaction.h"
#include "filestores/store_manager.h"
#include "filestores/stored_file_names.h"
#include "filestores/user_file_records.h"
#include "foundation/crypto/crc64.h"
#include "foundation/crypto/random_bytes.h"
#include "platform/open_beneath.h"
#include "platform/owned_descriptor.h"
#include "platform/write_all.h"

namespace vantorel {
namespace {

// The commit of one upload: its store record and the caller's file record
// in the main transaction, no archive.
class UploadSaveCommit final : public SaveCommitDatabases {
 public:
  UploadSaveCommit(NumberedStoreManager& stores, Database& main, TransactionScope& scope, GeneralLog* log,
                   const ReceivedUpload& upload)
      : stores_(stores), main_(main), scope_(scope), log_(log), upload_(upload) {}

  // The transaction begins here, so that its round trip too runs beside
  // the staging's flushes.
  bool WriteStoreRecords(const std::vector<PendingStoreFile>& files,
                         const std::vector<ConsumedUserFile>& /*consumed*/) override {
    // An upload consumes no user file record, so the second argument stays unused. False before
    // any record is written means that no transaction could be begun.
    if (!scope_.Begin()) return false;
    for (const PendingStoreFile& file : files) {
      // The store record comes first, and the file record is not tried once that failed. Both
      // belong to the transaction begun above, so neither lasts unless CommitMain succeeds.
      if (!stores_.AddStoreFile(main_, log_, file.stored_name, file.size, file.crc, file.store_id) ||
          !CallAddFileRecord(main_, log_, file.stored_name, upload_.user_key, upload_.sent_name, true)) {
        return false;
      }
    }
    return true;
  }
  bool CommitMain() override { return scope_.Commit(); }
  bool HasArchive() const override { return false; }
  // There is no archive that could fail, so a call counts as a success.
  bool CommitArchive() override { return true; }

 private:
  // Borrowed, not owned: everything referred to here must outlive the commit.
  NumberedStoreManager& stores_;
  Database& main_;
  TransactionScope& scope_;
  GeneralLog* log_;
  const ReceivedUpload& upload_;
};

// The name of an upload's file in ".upload": "u" and 16 hexadecimal digits.
constexpr std::size_t kReceivedNameLength = 17;

// The sweep deletes by this test, so it has to accept whatever StoreReceivedUpload's format
// yields: 255 becomes "u00000000000000ff", 17 characters. The cast matters because isxdigit is
// undefined for negative char values.
bool IsReceivedUploadName(const std::string& name) {
  if (name.size() != kReceivedNameLength || name[0] != 'u') return false;
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// Writes the upload's bytes at the start of `fd`, copied from its file where
// it has one and the file systems can copy inside the kernel: 0 or the error
// number (EIO for a write that stopped short).
int WriteUploadData(int fd, const ReceivedUpload& upload, const NSquemot::FileMoveCalls& calls) {
  // Bytes already in place, shared by both ways of writing. If the kernel copies 4096 of 10000
  // bytes and then reports EINVAL, the remaining 5904 are written from offset 4096. Without a data
  // file the loop is skipped and everything is written.
  std::size_t done = 0;
  while (upload.data_file >= 0 && done < upload.data.size()) {
    const ssize_t step = calls.CopyRange(upload.data_file, static_cast<off_t>(upload.data_offset + done), fd,
                                         static_cast<off_t>(done), upload.data.size() - done);
    if (step < 0 && errno == EINTR) continue;
    if (step < 0 && (errno == EINVAL || errno == ENOSYS)) break;  // the rest is written
    // Zero means the source ended before the expected size. It must end the loop, since `done`
    // would no longer grow.
    if (step <= 0) return step < 0 ? errno : EIO;
    done += static_cast<std::size_t>(step);
  }
  auto offset = static_cast<off_t>(done);
  // Each write names its own offset, so the position of `fd` plays no part. The offset moves only
  // by what was written, and a failed call leaves it alone.
  return NSquemot::WriteAll(upload.data.substr(done), [&](const char* bytes, std::size_t size) {
    const ssize_t step = calls.Write(fd, bytes, size, offset);
    if (step > 0) offset += step;
    return step;
  });
}

}  // namespace

// Until the upload's file exists a failure just returns; from then on each failing path unlinks it
// first. The error tells the stage: kCreate also covers a failed lock or a refused stored name,
// kWrite the data and its checksum.
ReceivedUploadError StoreReceivedUpload(NumberedStoreManager& stores, Database& main, GeneralLog* log,
                                        const ReceivedUpload& upload, NewStoredFile& stored,
                                        const NSquemot::FileMoveCalls& calls, FileMoveFinisher* finisher,
                                        StagingThreads* staging) {
  const std::shared_ptr<NumberedFileStore> store = stores.GetStore(stores.default_store_id());
  if (store == nullptr) return ReceivedUploadError::kCreate;
  const NSquemot::OwnedDescriptor root(NSquemot::OpenFolder(store->Path()));
  if (!root.valid()) return ReceivedUploadError::kCreate;
  // EEXIST is the usual answer once a first upload has made the folder.
  const int made = NSquemot::MakeFolderBeneath(root.get(), kUploadFolder, 0700);
  if (made != 0 && made != EEXIST) return ReceivedUploadError::kCreate;
  const NSquemot::OwnedDescriptor folder(
      NSquemot::OpenBeneath(root.get(), kUploadFolder, NSquemot::BeneathOpen::kPath));
  if (!folder.valid()) return ReceivedUploadError::kCreate;

  char name[kReceivedNameLength + 1];
  (void)std::snprintf(name, sizeof name, "u%016" PRIx64, NSquemot::Random64());
  // O_EXCL makes a name that is already taken fail, so another upload's file is never overwritten.
  NSquemot::OwnedDescriptor file(calls.OpenAt(folder.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (!file.valid()) return ReceivedUploadError::kCreate;
  const auto remove_file = [&] { (void)calls.Unlink(folder.get(), name); };
  // The lock, held until the file is gone or stored, keeps the start-up's
  // sweep of ".upload" (of another instance sharing the store) off it.
  if (calls.Flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    remove_file();
    return ReceivedUploadError::kCreate;
  }
  if (WriteUploadData(file.get(), upload, calls) != 0) {
    remove_file();
    return ReceivedUploadError::kWrite;
  }

  uint64_t crc = 0;
  // Data in memory is measured there; otherwise the range is read from the source file, not from
  // the new one. With offset 512 and size 1000 that is bytes 512 to 1511.
  if (upload.data_file < 0) {
    crc = NSquemot::Crc64OfText(upload.data.data(), static_cast<std::ptrdiff_t>(upload.data.size()));
  } else if (ReadRangeCrc(upload.data_file, upload.data_offset, upload.data.size(), crc) != 0) {
    remove_file();
    return ReceivedUploadError::kWrite;
  }
  // The extension is taken whole or not at all: if ExtensionLength accepts only part of it, the
  // stored name gets none.
  const bool extension_fits = !upload.extension.empty() && ExtensionLength(upload.extension) == upload.extension.size();
  SaveTransactionSetup setup;
  setup.stores = &stores;
  setup.sources = JournalSources::kReceivedFolder;
  setup.instance_log = log;
  setup.calls = &calls;
  setup.finisher = finisher;
  setup.staging = staging;
  StoreSaveTransaction transaction(std::move(setup));
  // The data is flushed by the commit, beside the journal's flushes.
  if (transaction.StoreSourceFile(name, extension_fits ? upload.extension : std::u16string_view(), upload.data.size(),
                                  crc, stored, file.get()) != StoredFileStep::kDone) {
    remove_file();
    return ReceivedUploadError::kCreate;
  }
  TransactionScope scope(main, log, false);
  UploadSaveCommit commit(stores, main, scope, log, upload);
  // Any other outcome means main has committed, so the upload counts as stored and its file must
  // not be removed here.
  if (transaction.Commit(commit) != SaveCommitOutcome::kNothingCommitted) return ReceivedUploadError::kNone;
  remove_file();
  // Nothing was committed: files that were staged point to the database as the cause, otherwise
  // the staging failed.
  return transaction.files_staged() ? ReceivedUploadError::kDatabase : ReceivedUploadError::kWrite;
}

int SweepReceivedUploads(const std::string& store_root, const NSquemot::FileMoveCalls& calls) {
  const NSquemot::OwnedDescriptor root(NSquemot::OpenFolder(store_root));
  if (!root.valid()) return errno;
  std::vector<std::string> names;
  // A store without the folder has had no upload yet, which is no error.
  if (const int error = NSquemot::ListBeneath(root.get(), kUploadFolder, names); error != 0) {
    return error == ENOENT ? 0 : error;
  }
  const NSquemot::OwnedDescriptor folder(
      NSquemot::OpenBeneath(root.get(), kUploadFolder, NSquemot::BeneathOpen::kPath));
  if (!folder.valid()) return errno;
  // One file that cannot be removed does not stop the sweep; the first error is kept for the
  // caller.
  int first = 0;
  bool removed = false;
  for (const std::string& name : names) {
    if (!IsReceivedUploadName(name)) continue;
    FileIdentity named;
    // Checked before the open, because opening something like a FIFO for reading could block the
    // start-up.
    if (!ReadIdentity(folder.get(), name, named, true)) continue;
    NSquemot::OwnedDescriptor file(calls.OpenAt(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW, 0));
    // A live upload holds its file's lock.
    if (!file.valid() || calls.Flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    FileIdentity opened;
    // The name may have passed to another file between the check and the open. Only if both
    // identities agree is the locked file the one that was checked.
    if (!ReadIdentity(file.get(), opened) || !(opened == named)) continue;
    // ENOENT means that the name is already gone, which is what the sweep wants.
    if (calls.Unlink(folder.get(), name.c_str()) == 0) {
      removed = true;
    } else if (errno != ENOENT && first == 0) {
      first = errno;
    }
  }
  // One flush covers all removals, and none is needed when nothing was removed.
  if (removed && first == 0) first = SyncFolder(folder.get(), calls);
  return first;
}

}  // namespace vantorel
