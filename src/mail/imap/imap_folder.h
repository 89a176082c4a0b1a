#pragma once
// One mailbox of an account's IMAP server. The account's ImapSession is the
// root folder (no name, no session) and holds what the whole account shares;
// a folder answers the account-wide questions by asking its session and
// keeps its own names, roles, counters and connections. A folder is the stop
// signal of its sockets: their waits end once the session stops running.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/log/general_log.h"
#include "foundation/net/start_tls_socket.h"
#include "foundation/net/stop_signal.h"
#include "mail/imap/folder_mapping_table.h"
#include "mail/imap/imap_records.h"
#include "mail/store/store_records.h"

namespace vantorel {

class Database;
class ImapSession;
class MailAccount;

class ImapFolder : public NSquemot::StopSignal {
 public:
  // A folder as the server lists it. With a session the name is decoded with
  // the session's delimiter, the folder is classified from `list_line` and
  // entered in the session's map by decoded name; the caller enters it by
  // server name (ImapSession::AddFolder).
  ImapFolder(ImapSession* session, std::string server_name, std::string_view list_line);
  ImapFolder(const ImapFolder&) = delete;
  ImapFolder& operator=(const ImapFolder&) = delete;
  // Takes the folder out of the session's maps and role holders and closes
  // its own connection.
  ~ImapFolder() override;

  bool IsSet() const override { return IsStopping(); }

  // The operations of folders and the session: a folder forwards those of
  // the account to its session.
  virtual bool IsStopping() const;
  virtual std::string_view UserName() const;
  virtual std::string_view Password() const;
  virtual const char* PlainCredentials() const;
  virtual std::uint16_t PlainCredentialsLength() const;
  virtual std::uint8_t SecurityMode() const;
  virtual std::uint8_t AuthMethod() const;
  virtual const std::string& HostNameUtf8();
  virtual bool IsExchangeWithoutId() const;
  virtual bool HasSaslIr() const;
  virtual bool HasId() const;
  virtual bool HasEnable() const;
  virtual bool HasNamespace() const;
  virtual bool HasUidPlus() const;
  virtual bool HasListExtended() const;
  virtual bool HasBinary() const;
  virtual bool HasMove() const;
  virtual bool HasMultiAppend() const;
  virtual bool HasChildren() const;
  // A folder's own answers: the session offers the extension and this
  // folder did not answer NOMODSEQ.
  virtual bool UsesCondStore() const;
  virtual bool UsesQresync() const;
  virtual bool HasListStatus() const;
  virtual bool HasSpecialUse() const;
  virtual bool HasIdle() const;
  virtual char HierarchyDelimiter() const;
  virtual bool IsRunning() const;
  virtual std::uint8_t LiteralMode() const;
  virtual std::uint8_t I18nLevel() const;
  virtual NSquemot::GeneralLog* Log() const;
  virtual Database* StoreConnection() const;
  virtual Database* ServiceConnection() const;
  virtual std::unique_ptr<Database>* StoreConnectionSlot();
  virtual std::unique_ptr<Database>* ServiceConnectionSlot();
  virtual std::uint16_t FetchBatchSize() const;
  virtual const FolderMappingEntry* FindFolderEntry(std::u16string_view name) const;
  virtual const FolderMappingEntry* FindFolderEntryByPlaceholder(std::u16string_view placeholder) const;
  virtual bool IsNegativeFolderList() const;
  virtual std::int64_t NextMessageNumber();
  virtual std::int64_t AccountId() const;
  virtual std::int64_t OAuthProfileId() const;
  virtual std::string_view OAuthScope() const;
  virtual ImapFolder* FolderByUidValidity(std::uint64_t uid_validity) const;
  virtual ImapFolder* FolderByName(std::u16string_view decoded_name) const;
  virtual ImapFolder* FolderByServerName(std::string_view server_name) const;
  // Null when the account gives no method.
  virtual const std::u16string* NewMessageMethod() const;
  virtual const std::u16string* ChangedMessageMethod() const;
  virtual const std::u16string* DeletedMessageMethod() const;
  virtual MailAccount* Account() const;
  virtual bool AllowsUndelete() const;

  // The mail-store operations (defined with the store): a folder forwards
  // each to its session unchanged. Each answers whether its procedure ran
  // and, when it has one, returned 0; see ImapSession.
  virtual bool OpenStore();
  virtual bool DbGetFolder(FolderState& state, std::u16string& name, std::uint64_t& changes, bool& found,
                           bool* removed);
  virtual bool DbSaveFolderName(std::uint64_t uid_validity, std::u16string_view name);
  virtual bool DbAddFolder(std::u16string_view name, const FolderState& state);
  virtual bool DbSaveFolder(const FolderState& state, std::uint64_t changes);
  virtual bool DbSignFolders();
  virtual bool DbGetSignedFolders(std::vector<StoredFolderEntry>& folders);
  virtual bool DbDeleteFolder(std::uint64_t uid_validity);
  virtual bool DbGetMessages(std::vector<std::uint64_t>& uids, std::uint64_t uid_validity, StoredMessageValues* values);
  virtual bool DbFindMessageUid(ImapMessageRecord& record, bool& found, bool undelete);
  virtual bool DbFindMessages(std::uint64_t uid_validity, std::vector<ImapMessageRecord>& records, std::int64_t lowest,
                              std::int64_t highest);
  virtual bool DbFindMessage(std::vector<ImapMessageRecord>& records, const ImapMessageRecord& probe);
  virtual bool DbAddMessage(const ImapMessageRecord& record);
  virtual bool DbMarkMessageDelivered(const ImapMessageRecord& record);
  virtual bool DbDeleteMessage(std::uint64_t uid_validity, std::uint64_t uid);
  virtual bool DbDeleteMessages(std::uint64_t uid_validity, std::int64_t lowest, std::int64_t highest);
  virtual bool DbChangeMessageFolder(const ImapMessageRecord& record);
  virtual bool DbSaveMessage(const ImapMessageRecord& record);
  // The same for this folder's own messages: the stored UIDVALIDITY for the
  // reads of UIDs and the removals, the server's for the range lookup.
  bool DbGetMessages(std::vector<std::uint64_t>& uids, StoredMessageValues* values) {
    return DbGetMessages(uids, stored_state_.uid_validity, values);
  }
  bool DbDeleteMessage(std::uint64_t uid) { return DbDeleteMessage(stored_state_.uid_validity, uid); }
  bool DbDeleteMessages(std::int64_t lowest, std::int64_t highest) {
    return DbDeleteMessages(stored_state_.uid_validity, lowest, highest);
  }
  bool DbFindMessages(std::vector<ImapMessageRecord>& records, std::int64_t lowest, std::int64_t highest) {
    return DbFindMessages(server_state_.uid_validity, records, lowest, highest);
  }

  // Exclusion of `decoded_name` from synchronisation by the folder table:
  // its own row decides, else a parent row that covers subfolders (dsct),
  // else the negative-list flag alone. With `entry` given the deciding row
  // (or null) is stored there and an exclusion marks this folder.
  bool IsExcludedFolder(std::u16string_view decoded_name, const FolderMappingEntry** entry = nullptr);
  // The LIST attributes, the folder table and the name words give the folder
  // its marks; it takes each role from its holder by the rank of its mark.
  void ClassifyFolder(std::string_view list_line);
  // A folder without any role mark takes the roles of its parent folder, or,
  // at the top level, the Inbox name mark (and the Inbox role when no better
  // holder is there).
  void InheritFolderRole();
  // Whether fetched messages are marked seen: the folder's option, else the
  // session's.
  bool MarksSeenOnFetch() const;

  RoleMark Mark(FolderRole role) const;
  void SetMark(FolderRole role, RoleMark mark);
  bool HasAnyMark() const;

  std::uint8_t state() const { return state_.load(std::memory_order_acquire); }
  void SetStateBits(std::uint8_t bits) { state_.fetch_or(bits, std::memory_order_acq_rel); }
  void ClearStateBits(std::uint8_t bits) {
    state_.fetch_and(static_cast<std::uint8_t>(~bits), std::memory_order_acq_rel);
  }
  std::uint8_t role_bits() const { return role_bits_; }
  void SetRoleBits(std::uint8_t bits, bool on) { role_bits_ = on ? (role_bits_ | bits) : (role_bits_ & ~bits); }
  std::uint8_t role_bits2() const { return role_bits2_; }
  void SetRoleBits2(std::uint8_t bits, bool on) { role_bits2_ = on ? (role_bits2_ | bits) : (role_bits2_ & ~bits); }

  ImapSession* session() const { return session_; }
  const std::string& server_name() const { return server_name_; }
  const std::u16string& decoded_name() const { return decoded_name_; }
  // The decoded name lower-cased: the folder's key in the map by decoded name.
  const std::u16string& folded_name() const { return folded_name_; }
  FolderState& stored_state() { return stored_state_; }
  FolderState& server_state() { return server_state_; }
  std::uint8_t flag_bits() const { return flag_bits_; }
  std::uint8_t idle_events() const { return idle_events_; }
  std::uint16_t tag_counter() const { return tag_counter_; }
  std::uint16_t idle_tag() const { return idle_tag_; }
  std::int64_t idle_start() const { return idle_start_; }
  NSquemot::StartTlsSocket* command_connection() const { return command_connection_; }
  NSquemot::StartTlsSocket* idle_connection() const { return idle_connection_; }
  std::uint64_t changes() const { return changes_; }
  void set_changes(std::uint64_t changes) { changes_ = changes; }

 protected:
  // The root folder of a session.
  ImapFolder();

 private:
  friend class ImapSession;

  bool TakesRoleFrom(const ImapFolder* holder, FolderRole role) const;
  void ClaimRole(FolderRole role, RoleMark mark);

  std::atomic<std::uint8_t> state_{0};
  std::uint8_t role_bits_ = 0;
  std::uint8_t role_bits2_ = 0;
  std::uint8_t flag_bits_ = 0;
  std::uint8_t idle_events_ = 0;
  std::uint16_t tag_counter_ = 0;
  std::uint16_t idle_tag_ = 0;
  ImapSession* session_ = nullptr;  // null in the session itself
  // The folder's own connection; the command and idle connections point at
  // it, or at the session's while one is borrowed.
  std::unique_ptr<NSquemot::StartTlsSocket> own_connection_;
  NSquemot::StartTlsSocket* command_connection_ = nullptr;
  NSquemot::StartTlsSocket* idle_connection_ = nullptr;
  std::string server_name_;
  std::u16string decoded_name_;
  std::u16string folded_name_;
  std::uint64_t changes_ = 0;
  FolderState stored_state_;
  FolderState server_state_;
  std::int64_t idle_start_ = 0;
  // The key the session's map by UIDVALIDITY holds the folder under; 0 when none.
  std::uint64_t mapped_uid_validity_ = 0;
};

}  // namespace vantorel
