#include "filestores/save_transaction.h"

#include <algorithm>
#include <cerrno>
#include <future>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "filestores/file_checksum.h"
#include "filestores/file_move_finisher.h"
#include "filestores/staging_threads.h"
#include "filestores/store_manager.h"
#include "foundation/crypto/crc64.h"
#include "foundation/crypto/string_key_hash.h"
#include "foundation/text/utf.h"
#include "platform/open_beneath.h"

namespace vantorel {
namespace {

// The file value without the stored-file prefix.
std::u16string_view WithoutPrefix(std::u16string_view value, const std::u16string& prefix) {
  if (!prefix.empty() && value.size() >= prefix.size() && value.substr(0, prefix.size()) == prefix) {
    return value.substr(prefix.size());
  }
  return value;
}

// The change XML arrives lower-cased: an upload path whose components are
// not found as written is matched ignoring case, component by component,
// and only when exactly one name fits each time.
std::optional<std::string> ResolveIgnoringCase(int root, const std::string& relative) {
  if (NSquemot::CheckBeneathPath(relative) != 0) return std::nullopt;
  std::string resolved;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    std::vector<std::string> names;
    if (NSquemot::ListBeneath(root, resolved, names) != 0) return std::nullopt;
    const std::string* match = nullptr;
    for (const std::string& name : names) {
      if (name == part) {
        match = &name;
        break;
      }
      if (NSquemot::NoCaseKeyEqual{}(name, part)) {
        if (match != nullptr) return std::nullopt;
        match = &name;
      }
    }
    if (match == nullptr) return std::nullopt;
    resolved += (resolved.empty() ? "" : "/") + *match;
  }
  return resolved;
}

void Refuse(AttachedFileLink& entry) {
  entry.flags = static_cast<uint8_t>((entry.flags | kAttachedLinkRefused | kAttachedLinkDone) & ~kAttachedLinkAccepted);
}

void Fail(AttachedFileLink& entry) { entry.flags = static_cast<uint8_t>(entry.flags & ~kAttachedLinkAccepted); }

}  // namespace

std::size_t StoreSaveTransaction::LinkKeyHash::operator()(const LinkKey& key) const {
  uint64_t state = NSquemot::kCrc64Start;
  (void)NSquemot::Crc64(state, key.link.utf16(), static_cast<std::ptrdiff_t>(key.link.size() * sizeof(char16_t)));
  (void)NSquemot::Crc64(state, key.field.utf16(), static_cast<std::ptrdiff_t>(key.field.size() * sizeof(char16_t)));
  return static_cast<std::size_t>(state);
}

StoreSaveTransaction::StoreSaveTransaction(SaveTransactionSetup setup) : setup_(std::move(setup)) {}

// The journal's own destruction undoes what it staged.
StoreSaveTransaction::~StoreSaveTransaction() = default;

bool StoreSaveTransaction::IsAttachedFileRegistered(const QString& link, const QString& source) const {
  return links_.find(LinkKey{link, source}) != links_.end();
}

AttachedFileLink& StoreSaveTransaction::AddAttachedFileLink(const QString& link, const QString& field,
                                                            uint8_t language) {
  auto fresh = std::make_unique<AttachedFileLink>(language);
  auto& slot = links_[LinkKey{link, field}];
  slot = std::move(fresh);
  return *slot;
}

int StoreSaveTransaction::OpenJournal() {
  if (journal_) return journal_->is_open() ? 0 : EINVAL;
  if (setup_.stores == nullptr) return EINVAL;
  const std::shared_ptr<NumberedFileStore> store = setup_.stores->GetStore(store_id_);
  if (!store) return ENOENT;
  if (setup_.finisher != nullptr) {
    journal_ = setup_.finisher->TakeEmptied(store->Path(), setup_.upload_root, setup_.sources, *setup_.calls);
  }
  if (!journal_) {
    journal_ = std::make_unique<FileMoveJournal>(store->Path(), setup_.upload_root, *setup_.calls, setup_.sources);
  }
  const int error = journal_->Begin();
  if (error != 0) journal_.reset();
  return error;
}

void StoreSaveTransaction::AddFileMove(std::string from, std::string to, int written) {
  moves_.push_back({std::move(from), std::move(to), written});
}

bool StoreSaveTransaction::StageListed(std::size_t first, bool sync_once) {
  for (std::size_t i = first; i < moves_.size(); ++i) {
    const SourceData data = moves_[i].written >= 0 ? SourceData::kFlushedByWriter : SourceData::kUnflushed;
    if (journal_->Plan(moves_[i].from, moves_[i].to, data) != 0) return false;
    if (!sync_once && (journal_->SyncJournal() != 0 || journal_->Stage(journal_->move_count() - 1) != 0)) {
      return false;
    }
  }
  if (!sync_once) return true;
  // The whole list is journalled and on disk before the first file is
  // touched.
  if (journal_->SyncJournal() != 0) return false;
  for (std::size_t i = 0; i < journal_->move_count(); ++i) {
    if (journal_->Stage(i) != 0) return false;
  }
  return true;
}

bool StoreSaveTransaction::ApplyFileMoves() {
  if (moves_.empty()) return true;
  if (OpenJournal() == 0 && journal_->move_count() == 0 && StageListed(0, true)) return true;
  (void)RevertFileMoves();
  return false;
}

bool StoreSaveTransaction::RevertFileMoves() {
  if (!journal_) return true;
  const bool all = journal_->committed() || journal_->Rollback() == 0;
  journal_.reset();
  return all;
}

bool StoreSaveTransaction::CommitKtmTransaction() { return !HasKtmTransaction() || journal_->SyncStaged() == 0; }

bool StoreSaveTransaction::StoreUpload(const QString& link, AttachedFileLink& entry, const UploadCaller& caller) {
  NSquemot::GeneralLog& messages = entry.messages;
  if (!caller.may_store_uploads) {
    (void)messages.LogInt64(kMsgUploadRightMissing, caller.user_key);
    return false;
  }
  if (setup_.upload_root.empty()) {
    (void)messages.LogText(kMsgUploadFolderMissing, nullptr);
    return false;
  }
  std::string source = NSquemot::ToUtf8(link.mid(1).toStdU16String());
  // The upload is opened beneath the upload folder: an absolute path, a
  // climb or a link leading out of it is refused, nothing moved.
  NSquemot::OwnedDescriptor root(NSquemot::OpenFolder(setup_.upload_root));
  NSquemot::OwnedDescriptor file(root.valid() ? NSquemot::OpenBeneath(root.get(), source, NSquemot::BeneathOpen::kRead)
                                              : -1);
  if (!file.valid() && errno == ENOENT) {
    if (const std::optional<std::string> found = ResolveIgnoringCase(root.get(), source)) {
      source = *found;
      file.Reset(NSquemot::OpenBeneath(root.get(), source, NSquemot::BeneathOpen::kRead));
    }
  }
  if (!file.valid()) {
    (void)messages.LogWide(kMsgAttachedFileAccessRefused, link.toStdU16String());
    Refuse(entry);
    return false;
  }
  uint64_t size = 0;
  uint64_t crc = 0;
  if (ReadSizeAndCrc(file.get(), size, crc) != 0) return false;
  const int dot = link.lastIndexOf(QLatin1Char('.'));
  std::u16string extension = dot < 0 ? std::u16string() : link.mid(dot + 1).toStdU16String();
  // A dot in a folder's name gives no extension: a stored name never gets a
  // separator from it.
  if (extension.find_first_of(u"/\\") != std::u16string::npos) extension.clear();
  NewStoredFile stored;
  switch (StoreSourceFile(std::move(source), extension, size, crc, stored)) {
    case StoredFileStep::kDone:
      break;
    case StoredFileStep::kNoName:
      return false;
    case StoredFileStep::kJournal:
      (void)messages.LogWide(kMsgUploadJournalFailed, link.toStdU16String());
      return false;
    case StoredFileStep::kMove:
      (void)messages.LogWide(kMsgUploadMoveFailed, link.toStdU16String());
      return false;
  }
  entry.store_path = stored.file_name;
  entry.size = size;
  entry.flags |= kAttachedLinkDone;
  return true;
}

StoredFileStep StoreSaveTransaction::StoreSourceFile(std::string source, std::u16string_view extension, uint64_t size,
                                                     uint64_t crc, NewStoredFile& stored, int written) {
  if (setup_.stores == nullptr) return StoredFileStep::kNoName;
  // Every file of a save goes to one store, the one its journal lives in.
  if (moves_.empty() && !journal_) store_id_ = setup_.stores->default_store_id();
  if (!setup_.stores->NewFilePath(extension, store_id_, true, stored)) return StoredFileStep::kNoName;
  AddFileMove(std::move(source), NSquemot::ToUtf8(stored.stored_name), written);
  if (setup_.use_file_tran) {
    if (OpenJournal() != 0) {
      moves_.pop_back();
      return StoredFileStep::kJournal;
    }
    if (!StageListed(moves_.size() - 1, false)) return StoredFileStep::kMove;
  }
  pending_.push_back({stored.stored_name, static_cast<int64_t>(size), static_cast<int64_t>(crc), store_id_});
  return StoredFileStep::kDone;
}

bool StoreSaveTransaction::StoreUploadedFile(const QString& link, QString& file_value, QString* size_value,
                                             const UploadCaller& caller, Database& main,
                                             NSquemot::GeneralLog* request_log) {
  const auto found = links_.find(LinkKey{link, file_value});
  if (found == links_.end()) return false;
  AttachedFileLink& entry = *found->second;
  const bool fresh = (entry.flags & (kAttachedLinkAccepted | kAttachedLinkDone)) == kAttachedLinkAccepted;
  if (fresh && link.startsWith(QLatin1Char('-'))) {
    if (!StoreUpload(link, entry, caller)) Fail(entry);
  } else if (fresh) {
    const std::shared_ptr<const std::u16string> prefix =
        setup_.stores ? setup_.stores->FilePrefix() : std::shared_ptr<const std::u16string>();
    const std::u16string value = file_value.toStdU16String();
    const std::u16string_view path = WithoutPrefix(value, prefix ? *prefix : std::u16string());
    if (link.startsWith(QLatin1Char('_'))) {
      // The record is only tested here; the commit consumes it inside the
      // main transaction, so that a failed save keeps it.
      bool allowed = false;
      if (setup_.user_files == nullptr ||
          !setup_.user_files->TestFileRecord(allowed, main, path, caller.user_key, setup_.instance_log)) {
        Fail(entry);
      } else if (!allowed) {
        (void)entry.messages.LogWide(kMsgAttachedFileAccessRefused, value);
        Refuse(entry);
      } else if (std::find_if(consumed_.begin(), consumed_.end(), [&](const ConsumedUserFile& record) {
                   return record.path == path && record.user_key == caller.user_key;
                 }) == consumed_.end()) {
        consumed_.push_back({std::u16string(path), caller.user_key});
      }
    }
    if ((entry.flags & kAttachedLinkAccepted) != 0 && size_value != nullptr) {
      int64_t size = 0;
      bool known = false;
      if (setup_.stores == nullptr || !setup_.stores->GetStoreFileSize(main, setup_.instance_log, path, size, known) ||
          !known) {
        Fail(entry);
      } else {
        entry.size = static_cast<uint64_t>(size);
      }
    }
    entry.flags |= kAttachedLinkDone;
  }
  if ((entry.flags & kAttachedLinkAccepted) != 0) {
    if (!entry.store_path.empty()) file_value = QString::fromStdU16String(entry.store_path);
    if (size_value != nullptr) *size_value = QString::number(entry.size);
    return true;
  }
  if ((entry.flags & kAttachedLinkRefused) != 0 && setup_.instance_log != nullptr) {
    (void)entry.messages.ReplayTo(*setup_.instance_log);
  }
  if (request_log != nullptr) (void)entry.messages.ReplayTo(*request_log);
  return false;
}

bool StoreSaveTransaction::FlushWrittenSources() {
  for (const FileMove& move : moves_) {
    if (move.written >= 0 && setup_.calls->Fsync(move.written) != 0) return false;
  }
  return true;
}

bool StoreSaveTransaction::StageBesideRecords(SaveCommitDatabases& databases) {
  bool staged = false;
  bool flushed = false;
  bool recorded = false;
  const auto stage = [this, &staged] {
    staged = (setup_.use_file_tran || HasKtmTransaction() || ApplyFileMoves()) && CommitKtmTransaction();
    return staged;
  };
  // A linked file's data is its source's: it must be on disk by the main
  // commit, not by the link, so its flush waits for neither the journal's
  // flush nor the link's, and runs beside them once the records are sent,
  // while the staging's thread is still at its own flushes.
  const auto beside = [&] {
    recorded = databases.WriteStoreRecords(pending_, consumed_);
    flushed = FlushWrittenSources();
  };
  std::future<bool> staging;
  if (!moves_.empty() || HasKtmTransaction()) {
    // Each flush of the staging waits for the disk, each record for the
    // database: neither needs the other, so the staging runs on a thread of
    // its own while the written data is flushed and the records are
    // written, in the journal's order as ever. Only the main commit waits
    // for all of it, so everything it covers is on disk before it.
    if (setup_.staging != nullptr) staging = setup_.staging->Run(stage);
    if (!staging.valid()) {
      try {
        staging = std::async(std::launch::async, stage);
      } catch (const std::system_error&) {
        // No thread to be had: one after the other, as the order demands.
      }
    }
  }
  if (staging.valid()) {
    beside();
    (void)staging.get();  // its answer is in `staged`
  } else if (stage()) {
    beside();
  }
  files_staged_ = staged && flushed;
  return files_staged_ && recorded;
}

SaveCommitOutcome StoreSaveTransaction::Commit(SaveCommitDatabases& databases) {
  const auto undo = [&] {
    (void)RevertFileMoves();
    return SaveCommitOutcome::kNothingCommitted;
  };
  if (!StageBesideRecords(databases)) return undo();
  if (!databases.CommitMain()) return undo();
  // Main has committed: the files are the save's now, whatever follows. A
  // commit mark that does not reach the disk is made good by the recovery,
  // which finds the stored files recorded in main: with a finisher the
  // mark's flush is its, and the save answers without waiting for it.
  if (journal_) {
    (void)journal_->MarkCommitted(setup_.finisher != nullptr ? CommitMarkFlush::kByFinish : CommitMarkFlush::kNow);
  }
  const bool archived = databases.CommitArchive();
  if (!archived && setup_.instance_log != nullptr) {
    (void)setup_.instance_log->LogText(kMsgSaveDatabaseFailed, "archive commit after main commit");
  }
  if (journal_ && setup_.finisher != nullptr) {
    setup_.finisher->Hand(std::move(journal_));
  } else if (journal_) {
    (void)journal_->Finish();
    journal_.reset();
  }
  if (!databases.HasArchive() || archived) return SaveCommitOutcome::kAllCommitted;
  return SaveCommitOutcome::kMainCommitted;
}

bool ConnectionSaveCommit::WriteStoreRecords(const std::vector<PendingStoreFile>& files,
                                             const std::vector<ConsumedUserFile>& consumed) {
  for (const PendingStoreFile& file : files) {
    if (!stores_.AddStoreFile(main_, log_, file.stored_name, file.size, file.crc, file.store_id)) return false;
  }
  for (const ConsumedUserFile& record : consumed) {
    bool removed = false;
    if (user_files_ == nullptr || !user_files_->DeleteFileRecord(removed, main_, record.path, record.user_key, log_)) {
      return false;
    }
    if (!removed) {
      if (log_ != nullptr) (void)log_->LogWide(kMsgAttachedFileAccessRefused, record.path);
      return false;
    }
  }
  return true;
}

}  // namespace vantorel
