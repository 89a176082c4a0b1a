// The session's store connection and the forwards of the store operations
// from a folder to its session.
#include "database/server_database.h"
#include "foundation/log/general_log.h"
#include "mail/imap/imap_session.h"
#include "mail/mail_service_host.h"
#include "mail/smtp/mail_account.h"

namespace vantorel {
namespace {

// Both bits must be set, hence the comparison with the whole mask: a connection that is up but has
// no ready statement would pass a test for non-zero.
bool StoreConnectionUsable(const Database& database) {
  constexpr std::uint8_t kUsable = Database::kConnected | Database::kStatementReady;
  return (database.state() & kUsable) == kUsable;
}

}  // namespace

// Decides whether StoreNarrowText and StoreWideText declare their texts as SQL_WVARCHAR or
// SQL_VARCHAR. Without an account or its owner the answer is false, which means SQL_VARCHAR.
bool ImapSession::UnicodeDatabase() const {
  return account_ != nullptr && account_->owner() != nullptr && account_->owner()->UnicodeDatabase();
}

// Each store operation of the session calls this before it touches `store_connection_`. A usable
// connection is kept, an unusable one is dropped and replaced. After a failure the member is
// empty, so the next operation tries again.
bool ImapSession::OpenStore() {
  if (store_connection_) {
    if (StoreConnectionUsable(*store_connection_)) return true;
    // This destroys the old Database object, so a reference to it must not be kept across calls;
    // the operations take theirs after OpenStore has answered true.
    store_connection_.reset();
  }
  MailServiceHost* host = account_ == nullptr ? nullptr : account_->owner();
  if (host == nullptr) return false;
  // A connection of the session's own with the main connection's
  // parameters; it has no statement time-out, so its calls complete
  // synchronously.
  const std::u16string database_name = host->MainDatabaseName();
  // The name is held in a local of its own so that the pointer from c_str() stays valid while the
  // constructor runs.
  auto connection =
      std::make_unique<ServerDatabase>(host->MainConnectParams(), database_name.c_str(), host->StoreDatabaseOwner(),
                                       nullptr, 0, nullptr, 0, ProcessOdbcEnvironment(), log_);
  // The constructor returns no result, so the state bits tell whether it connected; only a usable
  // connection becomes the session's.
  if (StoreConnectionUsable(*connection)) {
    store_connection_ = std::move(connection);
    return true;
  }
  // The error is reported before the return, which destroys the failed connection and what it
  // knows of the cause.
  if (log_ != nullptr) (void)connection->ReportError(log_, nullptr);
  return false;
}

// Like the forwards below, it answers false without a session, so the caller cannot tell that case
// from a failed operation.
bool ImapFolder::OpenStore() { return session_ != nullptr && session_->OpenStore(); }

// Without a session no output is written, not even `found`, so the answer must be checked before
// it.
bool ImapFolder::DbGetFolder(FolderState& state, std::u16string& name, std::uint64_t& changes, bool& found,
                             bool* removed) {
  return session_ != nullptr && session_->DbGetFolder(state, name, changes, found, removed);
}

bool ImapFolder::DbSaveFolderName(std::uint64_t uid_validity, std::u16string_view name) {
  return session_ != nullptr && session_->DbSaveFolderName(uid_validity, name);
}

bool ImapFolder::DbAddFolder(std::u16string_view name, const FolderState& state) {
  return session_ != nullptr && session_->DbAddFolder(name, state);
}

bool ImapFolder::DbSaveFolder(const FolderState& state, std::uint64_t changes) {
  return session_ != nullptr && session_->DbSaveFolder(state, changes);
}

bool ImapFolder::DbSignFolders() { return session_ != nullptr && session_->DbSignFolders(); }

bool ImapFolder::DbGetSignedFolders(std::vector<StoredFolderEntry>& folders) {
  return session_ != nullptr && session_->DbGetSignedFolders(folders);
}

bool ImapFolder::DbDeleteFolder(std::uint64_t uid_validity) {
  return session_ != nullptr && session_->DbDeleteFolder(uid_validity);
}

// A null `values` is passed through and asks for the UIDs alone.
bool ImapFolder::DbGetMessages(std::vector<std::uint64_t>& uids, std::uint64_t uid_validity,
                               StoredMessageValues* values) {
  return session_ != nullptr && session_->DbGetMessages(uids, uid_validity, values);
}

// As in DbGetFolder, `found` stays unset without a session.
bool ImapFolder::DbFindMessageUid(ImapMessageRecord& record, bool& found, bool undelete) {
  return session_ != nullptr && session_->DbFindMessageUid(record, found, undelete);
}

// The bounds pass unchanged, so the pairs 0 and 0 or -1 and -1 keep their special meaning in the
// session.
bool ImapFolder::DbFindMessages(std::uint64_t uid_validity, std::vector<ImapMessageRecord>& records,
                                std::int64_t lowest, std::int64_t highest) {
  return session_ != nullptr && session_->DbFindMessages(uid_validity, records, lowest, highest);
}

bool ImapFolder::DbFindMessage(std::vector<ImapMessageRecord>& records, const ImapMessageRecord& probe) {
  return session_ != nullptr && session_->DbFindMessage(records, probe);
}

bool ImapFolder::DbAddMessage(const ImapMessageRecord& record) {
  return session_ != nullptr && session_->DbAddMessage(record);
}

bool ImapFolder::DbMarkMessageDelivered(const ImapMessageRecord& record) {
  return session_ != nullptr && session_->DbMarkMessageDelivered(record);
}

bool ImapFolder::DbDeleteMessage(std::uint64_t uid_validity, std::uint64_t uid) {
  return session_ != nullptr && session_->DbDeleteMessage(uid_validity, uid);
}

bool ImapFolder::DbDeleteMessages(std::uint64_t uid_validity, std::int64_t lowest, std::int64_t highest) {
  return session_ != nullptr && session_->DbDeleteMessages(uid_validity, lowest, highest);
}

// The record describes the message as it is to be in its new folder, which need not be the folder
// of this object.
bool ImapFolder::DbChangeMessageFolder(const ImapMessageRecord& record) {
  return session_ != nullptr && session_->DbChangeMessageFolder(record);
}

bool ImapFolder::DbSaveMessage(const ImapMessageRecord& record) {
  return session_ != nullptr && session_->DbSaveMessage(record);
}

}  // namespace vantorel
