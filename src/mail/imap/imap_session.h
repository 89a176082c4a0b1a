#pragma once
// The IMAP side of one mail account: the root folder that holds the account's
// settings, credentials, capabilities, folder table, the maps of its folders
// and the holders of the five roles, its mail-store connections and the
// event that wakes its sync thread. Embedded in its MailAccount.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/sync/basic_lock.h"
#include "mail/imap/folded_name.h"
#include "mail/imap/folder_mapping_table.h"
#include "mail/imap/imap_folder.h"
#include "mail/imap/plain_credentials.h"
#include "platform/event.h"

namespace vantorel {

// Capabilities the session records (one bit each).
enum class ImapCapability : std::uint8_t {
  kSaslIr,
  kLoginReferrals,
  kId,
  kEnable,
  kUnselect,
  kNamespace,
  kUidPlus,
  kListExtended,
  kBinary,
  kMove,
  kCatenate,
  kMultiAppend,
  kChildren,
  kCondStore,
  kQresync,
  kWithin,
  kListStatus,
  kSpecialUse,
  kSearchRes,
  kEsearch,
  kIdle,
  kUrlPartial,
  kEsort,
  kContextSearch,
  kContextSort,
  kLanguage,
  kSort,
  kSortDisplay,
  kThreadOrderedSubject,
  kThreadReferences,
  kThreadRefs,
  kImap4Rev1,
  kExchange,
};

// The most IDLE connections a session keeps, and the default poll interval.
inline constexpr std::uint8_t kMaxIdleConnections = 63;
inline constexpr std::uint32_t kDefaultPollMilliseconds = 300000;
inline constexpr std::uint16_t kDefaultFetchBatch = 100;

class ImapSession : public ImapFolder {
 public:
  explicit ImapSession(MailAccount* account);
  ImapSession(const ImapSession&) = delete;
  ImapSession& operator=(const ImapSession&) = delete;
  // Drops every folder and closes the store connections and the event.
  ~ImapSession() override;

  bool IsStopping() const override { return !IsRunning(); }
  std::string_view UserName() const override { return credentials_.UserName(); }
  std::string_view Password() const override { return credentials_.Password(); }
  const char* PlainCredentials() const override { return credentials_.data(); }
  std::uint16_t PlainCredentialsLength() const override { return credentials_.length(); }
  std::uint8_t SecurityMode() const override { return security_mode_; }
  std::uint8_t AuthMethod() const override { return auth_method_; }
  const std::string& HostNameUtf8() override;
  bool IsExchangeWithoutId() const override;
  bool HasSaslIr() const override { return Has(ImapCapability::kSaslIr); }
  bool HasId() const override { return Has(ImapCapability::kId); }
  bool HasEnable() const override { return Has(ImapCapability::kEnable); }
  bool HasNamespace() const override { return Has(ImapCapability::kNamespace); }
  bool HasUidPlus() const override { return Has(ImapCapability::kUidPlus); }
  bool HasListExtended() const override { return Has(ImapCapability::kListExtended); }
  bool HasBinary() const override { return Has(ImapCapability::kBinary); }
  bool HasMove() const override { return Has(ImapCapability::kMove); }
  bool HasMultiAppend() const override { return Has(ImapCapability::kMultiAppend); }
  bool HasChildren() const override { return Has(ImapCapability::kChildren); }
  bool UsesCondStore() const override;
  bool UsesQresync() const override;
  bool HasListStatus() const override { return Has(ImapCapability::kListStatus); }
  bool HasSpecialUse() const override { return Has(ImapCapability::kSpecialUse); }
  bool HasIdle() const override { return Has(ImapCapability::kIdle); }
  char HierarchyDelimiter() const override { return delimiter_; }
  bool IsRunning() const override { return running_.load(std::memory_order_acquire); }
  std::uint8_t LiteralMode() const override { return literal_mode_; }
  std::uint8_t I18nLevel() const override { return i18n_level_; }
  NSquemot::GeneralLog* Log() const override { return log_; }
  Database* StoreConnection() const override { return store_connection_.get(); }
  Database* ServiceConnection() const override { return service_connection_.get(); }
  std::unique_ptr<Database>* StoreConnectionSlot() override { return &store_connection_; }
  std::unique_ptr<Database>* ServiceConnectionSlot() override { return &service_connection_; }
  std::uint16_t FetchBatchSize() const override { return fetch_batch_size_; }
  const FolderMappingEntry* FindFolderEntry(std::u16string_view name) const override {
    return folder_table_.FindByName(name);
  }
  const FolderMappingEntry* FindFolderEntryByPlaceholder(std::u16string_view placeholder) const override {
    return folder_table_.FindByPlaceholder(placeholder);
  }
  bool IsNegativeFolderList() const override { return negative_folder_list_; }
  std::int64_t NextMessageNumber() override;
  std::int64_t AccountId() const override;
  std::int64_t OAuthProfileId() const override { return oauth_profile_id_; }
  std::string_view OAuthScope() const override { return oauth_scope_; }
  ImapFolder* FolderByUidValidity(std::uint64_t uid_validity) const override;
  ImapFolder* FolderByName(std::u16string_view decoded_name) const override;
  ImapFolder* FolderByServerName(std::string_view server_name) const override;
  const std::u16string* NewMessageMethod() const override;
  const std::u16string* ChangedMessageMethod() const override;
  const std::u16string* DeletedMessageMethod() const override;
  MailAccount* Account() const override { return account_; }
  bool AllowsUndelete() const override { return allows_undelete_; }

  // The mail store (src/mail/store/). OpenStore makes the store connection
  // usable: the one kept while it is connected with a statement, else a new
  // connection with the parameters of the instance's main one (its
  // diagnostics logged when it cannot connect). Every operation opens it
  // first and runs one procedure in the store's call pattern; the profile key
  // is always the procedure's first argument.
  bool OpenStore() override;
  // Reads the folder row of `state.uid_validity`; with no row `found` is
  // false and the state, name and counter are left as they were. Reading a
  // row confirms it (live and unsigned again); `removed` tells whether it
  // had been marked missing.
  bool DbGetFolder(FolderState& state, std::u16string& name, std::uint64_t& changes, bool& found,
                   bool* removed) override;
  bool DbSaveFolderName(std::uint64_t uid_validity, std::u16string_view name) override;
  bool DbAddFolder(std::u16string_view name, const FolderState& state) override;
  bool DbSaveFolder(const FolderState& state, std::uint64_t changes) override;
  // Marks every live folder of the profile; reading a folder unmarks it.
  bool DbSignFolders() override;
  // Appends the folders still marked, in the order the store gives them.
  bool DbGetSignedFolders(std::vector<StoredFolderEntry>& folders) override;
  // Marks the folder and its messages missing, at one time.
  bool DbDeleteFolder(std::uint64_t uid_validity) override;
  // The UIDs of the folder's live messages in ascending order, with
  // `values` their other values in the same order. With none the list is
  // left as it was; otherwise it takes the count's size even when fewer rows
  // came (the rest 0). False when any fetched row failed.
  bool DbGetMessages(std::vector<std::uint64_t>& uids, std::uint64_t uid_validity,
                     StoredMessageValues* values) override;
  // The message of the record's UIDVALIDITY and UID, read into the record;
  // with `undelete` it is live again afterwards (the record still shows the
  // removal time it had).
  bool DbFindMessageUid(ImapMessageRecord& record, bool& found, bool undelete) override;
  // Appends the folder's messages: (0, 0) all with a UID, (-1, -1) the live
  // ones, any other pair those with lowest <= UID <= highest.
  bool DbFindMessages(std::uint64_t uid_validity, std::vector<ImapMessageRecord>& records, std::int64_t lowest,
                      std::int64_t highest) override;
  // Appends the profile's messages with the probe's identity, live ones
  // first, then the removed ones, latest removal first.
  bool DbFindMessage(std::vector<ImapMessageRecord>& records, const ImapMessageRecord& probe) override;
  bool DbAddMessage(const ImapMessageRecord& record) override;
  bool DbMarkMessageDelivered(const ImapMessageRecord& record) override;
  bool DbDeleteMessage(std::uint64_t uid_validity, std::uint64_t uid) override;
  bool DbDeleteMessages(std::uint64_t uid_validity, std::int64_t lowest, std::int64_t highest) override;
  bool DbChangeMessageFolder(const ImapMessageRecord& record) override;
  bool DbSaveMessage(const ImapMessageRecord& record) override;
  using ImapFolder::DbDeleteMessage;
  using ImapFolder::DbDeleteMessages;
  using ImapFolder::DbFindMessages;
  using ImapFolder::DbGetMessages;

  // Settings, from the account's constructors.
  void SetServer(std::u16string_view host, std::uint16_t port, std::u16string_view options);
  // Replaces the PLAIN block (wiping the old one).
  void SetCredentials(std::u16string_view user, std::u16string_view password);
  void SetOAuth(std::int64_t profile_id, std::string_view scope);
  void SetLog(NSquemot::GeneralLog* log) { log_ = log; }
  void SetNegativeFolderList(bool negative) { negative_folder_list_ = negative; }
  // 1 to 63 as given; 0 or more than 63 give 63.
  void SetMaxIdleConnections(std::uint8_t count);
  void SetMlinpr(std::uint8_t value) { mlinpr_ = value; }
  void SetFetchBatchSize(std::uint16_t size) { fetch_batch_size_ = size; }
  void SetAllowsUndelete(bool allowed) { allows_undelete_ = allowed; }
  void SetDelimiter(char delimiter) { delimiter_ = delimiter; }
  void SetCapability(ImapCapability capability, bool offered);
  FolderMappingTable& folder_table() { return folder_table_; }
  const FolderMappingTable& folder_table() const { return folder_table_; }

  const std::u16string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  const std::u16string& options_text() const { return options_text_; }
  std::uint8_t max_idle_connections() const { return max_idle_; }
  std::uint8_t current_max_idle_connections() const { return current_max_idle_; }
  std::uint8_t mlinpr() const { return mlinpr_; }
  std::uint32_t poll_interval() const { return poll_interval_; }
  bool folder_selected() const { return folder_selected_; }

  // Stops the sync thread at its next round: clears the run flag.
  void ClearRunFlag() { running_.store(false, std::memory_order_release); }
  // Lets a sync thread about to start run again after a stop.
  void SetRunFlag() { running_.store(true, std::memory_order_release); }
  // The request that the next cycle resynchronises every folder in full;
  // the sync loop clears it after the cycle that saw it.
  void RequestFullSync() { full_sync_requested_.store(true, std::memory_order_release); }
  void ClearFullSyncRequest() { full_sync_requested_.store(false, std::memory_order_release); }
  bool IsFullSyncRequested() const { return full_sync_requested_.load(std::memory_order_acquire); }
  // Auto-reset; wakes the sync thread.
  NSquemot::Event& WakeEvent() { return *wake_event_; }
  NSquemot::BasicLock& ConnectionLock() { return connection_lock_; }

  // Enters a folder in the map by server name, which owns it. False when
  // the name is there already: the new folder is then deleted.
  bool AddFolder(std::unique_ptr<ImapFolder> folder);
  // Enters a folder under its UIDVALIDITY (after SELECT).
  void MapUidValidity(ImapFolder* folder, std::uint64_t uid_validity);
  // Takes a folder out of the maps by decoded name and by UIDVALIDITY and
  // out of the role holders; true when it held a role. The map by server
  // name (the owner) is left to the caller.
  bool ForgetFolder(ImapFolder* folder);
  // Takes a folder out of every map and the role holders and hands it to
  // the caller; null when no folder has that server name.
  std::unique_ptr<ImapFolder> RemoveFolder(std::string_view server_name);
  // Takes every folder out of every map and deletes it.
  void DropAllFolders();
  std::size_t FolderCount() const { return by_server_name_.size(); }

  // The folder that holds `role`; null when none.
  ImapFolder* RoleHolder(FolderRole role) const { return HolderSlot(role); }
  void SetRoleHolder(FolderRole role, ImapFolder* folder) { HolderSlot(role) = folder; }

 private:
  friend class ImapFolder;

  struct ServerNameHash {
    std::size_t operator()(std::string_view name) const;
  };

  bool Has(ImapCapability capability) const {
    return (capabilities_ & (std::uint64_t{1} << static_cast<int>(capability))) != 0;
  }
  ImapFolder*& HolderSlot(FolderRole role) const;
  // The instance's text type: wide when its unicodedb setting is on.
  bool UnicodeDatabase() const;
  // From the folder's constructor.
  void MapDecodedName(ImapFolder* folder);

  NSquemot::BasicLock connection_lock_;
  FolderMappingTable folder_table_;
  NSquemot::GeneralLog* log_ = nullptr;  // not owned
  // Owns the folders; keys view their server names.
  std::unordered_map<std::string_view, std::unique_ptr<ImapFolder>, ServerNameHash> by_server_name_{8};
  // Nodes and keys of the map by decoded name come from one pool, so that
  // a lookup walks a compact block however the folders lie in memory.
  std::pmr::unsynchronized_pool_resource decoded_name_pool_;
  // Keys are the folders' folded names.
  std::pmr::unordered_map<std::pmr::u16string, ImapFolder*, FoldedKeyHash, std::equal_to<>> by_decoded_name_{
      8, FoldedKeyHash(), std::equal_to<>(), &decoded_name_pool_};
  std::unordered_map<std::uint64_t, ImapFolder*> by_uid_validity_{8};
  std::u16string host_;
  std::string host_utf8_;  // made on first request
  std::uint16_t port_ = 0;
  std::u16string options_text_;
  PlainCredentialBlock credentials_;
  std::string oauth_scope_;
  std::int64_t oauth_profile_id_ = 0;
  char delimiter_ = 0;
  std::uint16_t fetch_batch_size_ = 0;
  NSquemot::EventPtr wake_event_;
  std::uint8_t max_idle_ = kMaxIdleConnections;
  std::uint8_t current_max_idle_ = kMaxIdleConnections;
  std::uint8_t mlinpr_ = kMaxIdleConnections;
  // The holders, in the order Inbox, Sent, Drafts, Trash, Spam; not owned.
  mutable std::array<ImapFolder*, 5> holders_{};
  std::string sync_text_;
  std::uint32_t poll_interval_ = kDefaultPollMilliseconds;
  MailAccount* account_;  // the owner
  std::unique_ptr<Database> store_connection_;
  std::unique_ptr<Database> service_connection_;
  std::unique_ptr<Database> third_connection_;
  std::atomic<bool> running_{true};
  std::atomic<bool> full_sync_requested_{false};
  bool negative_folder_list_ = false;
  bool folder_selected_ = false;
  bool allows_undelete_ = true;
  std::uint8_t auth_method_ = 0;
  std::uint8_t security_mode_ = 0;
  std::uint8_t literal_mode_ = 0;
  std::uint8_t i18n_level_ = 0;
  std::uint64_t capabilities_ = 0;
};

}  // namespace vantorel
