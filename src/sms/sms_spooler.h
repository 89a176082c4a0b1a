#pragma once
// The SMS store of one instance: its lock words, which guard the one
// statement handle of the store's connection, the registered transport
// providers and the delivery-report entries; the folder tree with every
// message; the counters that hand out message and folder ids, the store's
// flags and the names of its tables. Messages and folders (sms_message.h,
// sms_folder.h) write their rows through it: they try its write lock once
// and never wait, so a thread that holds a folder lock never waits for the
// database; a busy store marks itself dirty for the flush, which writes what
// is left and retires overdue report entries.
//
// Lock order: a folder's lock before the store's (the load and the flush
// take the root, then the store); only AddProvider takes the store's lock
// before the Outbox's, and it runs before any provider works.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/database.h"
#include "database/routines/routine_call.h"
#include "foundation/cache/unsized_abstract_cache.h"
#include "foundation/log/general_log.h"
#include "sms/sms_folder.h"
#include "sms/sms_time.h"
#include "sms/spool/sms_report_table.h"

namespace vantorel {

// Messages of the row writes; the detail is "<id>[<status>]" when a
// procedure answered a status other than 0, else the object's id.
inline constexpr uint32_t kMsgSmsFolderNotSaved = 5000031;
inline constexpr uint32_t kMsgSmsFolderNotDeleted = 5000032;
inline constexpr uint32_t kMsgSmsMessageNotSaved = 5000033;
inline constexpr uint32_t kMsgSmsMessageNotDeleted = 5000034;
// Messages of the report rows; the detail is the status a routine answered.
inline constexpr uint32_t kMsgSmsReportNotSaved = 5000036;
inline constexpr uint32_t kMsgSmsReportNotDeleted = 5000037;
inline constexpr uint32_t kMsgSmsReportsNotDeleted = 5000038;

class SMSTransportProvider;

// The inner key of a delivery-report entry: the message reference of one
// sent part and the recipient's number.
struct SmsReportKey {
  int64_t reference = 0;
  std::string phone;
  bool operator==(const SmsReportKey& other) const = default;
};
// The 64-bit CRC of the phone text followed by the complemented reference.
struct SmsReportKeyHash {
  size_t operator()(const SmsReportKey& key) const;
};

class SMSSpooler : public NSquemot::UnsizedAbstractCache {
 public:
  // Flag bits.
  static constexpr uint8_t kOwnsProviders = 0x01;
  static constexpr uint8_t kNotLoaded = 0x02;
  static constexpr uint8_t kSingleProvider = 0x04;
  static constexpr uint8_t kReportsDirty = 0x08;
  static constexpr uint8_t kStoreDirty = 0x10;

  // A one day in FILETIME ticks: report entries expire this long after
  // their message's validity end.
  static constexpr SmsFileTime kReportGrace = 864000000000LL;
  // The status of a message whose reports never came.
  static constexpr uint8_t kStatusExpired = 70;

  // Rows only: the store over `connection`, which outlives it; rows are
  // written through its statement handle, messages go to `log` (may be
  // null). It loads nothing and holds no default folders.
  SMSSpooler(Database& connection, NSquemot::GeneralLog* log);
  // The store of an instance: a connection of its own with `params` (which
  // outlive the store) to `database_name` (none: the record's own), then the
  // load and the default folders; a failed load leaves the store not loaded
  // and empty.
  SMSSpooler(DbConnectParams& params, std::optional<std::u16string> database_name, NSquemot::GeneralLog* log);
  // Removes every provider, flushes when dirty, lets the report entries go
  // (their rows stay for the next load) and frees the tree.
  ~SMSSpooler() override;
  SMSSpooler(const SMSSpooler&) = delete;
  SMSSpooler& operator=(const SMSSpooler&) = delete;

  // The next id (the first is 1 after a fresh store).
  int64_t NextMessageId() { return next_message_id_.fetch_add(1) + 1; }
  int64_t NextFolderId() { return next_folder_id_.fetch_add(1) + 1; }
  // Raises a counter to an id read from the tables.
  void RaiseMessageId(int64_t id);
  void RaiseFolderId(int64_t id);

  // The root of the tree and the default folders (null while not loaded).
  SMSFolder& root() { return *root_; }
  SMSFolder* inbox() const { return inbox_; }
  SMSFolder* outbox() const { return outbox_; }
  SMSFolder* sent() const { return sent_; }
  bool loaded() const { return (flags() & kNotLoaded) == 0; }
  bool reports_dirty() const { return (flags() & kReportsDirty) != 0; }

  // Providers. AddProvider registers a configured provider under its id
  // (refused: an unset id, or the id of a live provider), makes its folder
  // below the Outbox once and sets itself as the provider's owner.
  bool AddProvider(SMSTransportProvider* provider);
  // Closes and unregisters the provider in `index`; deletes it when
  // `delete_mode` is positive, or -128 and the store owns its providers.
  // False, and the provider stays, when Close refuses.
  bool RemoveProvider(int index, int delete_mode);
  bool RemoveAllProviders();
  // Occupied slots; exactly one sets the single-provider mark.
  uint16_t CountProviders();
  // Calls `visit` for every registered provider under the read lock.
  void ForEachProvider(const std::function<void(SMSTransportProvider&)>& visit);
  uint16_t round_robin() const { return round_robin_.load(); }
  // Wakes every open provider, starting at the round-robin position; true
  // when one was woken.
  bool Kick();
  // Queues a new message (write-locked by the caller, owned by the store
  // from here on when filed) and wakes the provider named by its folder, or
  // all through Kick. Not loaded: false, and `message` stays the caller's.
  bool Send(std::unique_ptr<SMSMessage>& message);
  // The routes: the folder a received, queued or sent message is filed
  // into, write-locked.
  using Route = SMSFolder* (*)(SMSFolder* folder, SMSMessage& message);
  static SMSFolder* DefaultRoute(SMSFolder* folder, SMSMessage& message);
  Route inbox_route = DefaultRoute;
  Route outbox_route = DefaultRoute;
  Route sent_route = DefaultRoute;

  // Delivery reports. Registration (the outbox's) holds the write lock and
  // calls AddReportEntry, then WatchExpiry once every part is out.
  void AddReportEntry(int64_t provider, const SmsReportKey& key, SMSMessage& message);
  void WatchExpiry(SMSMessage& message);
  SMSMessage* FindReportTarget(int64_t provider, const SmsReportKey& key);
  bool ResolveReport(int64_t provider, const SmsReportKey& key);
  bool DropReports(SMSMessage& message, bool delete_rows);
  // The row calls; the caller holds the write lock.
  bool SaveReportEntry(int64_t provider, int64_t reference, int64_t message_id);
  bool DeleteReportEntry(int64_t provider, int64_t reference, int64_t message_id);
  bool DeleteAllReportEntries();
  // Counts for tests and the flush's timing.
  size_t OpenReportCount();
  // The earliest validity end among messages with entries.
  std::optional<SmsFileTime> OldestValidityEnd();

  // Writes what is unsaved: reconnects when needed, loads a store that is
  // not loaded, expires overdue report entries, rewrites the report table
  // when dirty and saves the tree when dirty. True when everything was
  // written.
  bool Flush();
  // Whether the flush has work: dirty, not loaded, or an entry overdue.
  bool FlushDue();
  // The clock of the expiry (replaced by tests).
  void set_clock(SmsFileTime (*clock)()) { clock_ = clock; }

  uint8_t flags() const { return flags_.load(std::memory_order_acquire); }
  void SetFlags(uint8_t bits) { flags_.fetch_or(bits, std::memory_order_acq_rel); }
  void ClearFlags(uint8_t bits) { flags_.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_acq_rel); }
  void MarkDirty() { SetFlags(kStoreDirty); }
  bool dirty() const { return (flags() & kStoreDirty) != 0; }

  const std::u16string& message_table() const { return message_table_; }
  const std::u16string& folder_table() const { return folder_table_; }
  const std::u16string& report_table() const { return report_table_; }
  NSquemot::GeneralLog* log() const { return log_; }
  Database& connection() { return connection_; }

  // How one row write ended.
  enum class RowWrite : uint8_t {
    kDone,     // the routine answered 0
    kBusy,     // the store's lock was held or its connection unusable: nothing was sent
    kRefused,  // the routine answered `status`
    kFailed,   // binding or executing failed (reported by the connection)
  };
  // Calls a status routine through the store's connection under one attempt
  // at the store's write lock (re-entered when the caller holds it).
  RowWrite CallRowRoutine(const RoutineDescriptor& routine, const std::vector<RoutineArgument>& arguments,
                          int32_t* status);

 private:
  // Reads the three tables into the root (held by the caller).
  [[nodiscard]] bool Load();
  [[nodiscard]] bool LoadFolders(std::unordered_map<int64_t, SMSFolder*>& folders);
  [[nodiscard]] bool LoadMessages(const std::unordered_map<int64_t, SMSFolder*>& folders,
                                  std::unordered_map<int64_t, SMSMessage*>& messages);
  [[nodiscard]] bool LoadReports(const std::unordered_map<int64_t, SMSMessage*>& messages);
  // Load, then the missing default folders, or the empty not-loaded state.
  void LoadOrEmpty();
  void CreateDefaultFolders();
  // Forgets every report entry and the references they hold.
  void ClearReports();
  bool ExpireReports();
  bool RewriteReportTable();
  bool ConnectionUsable();
  // A report row call; logs `message` and marks the reports dirty when it
  // fails.
  bool CallReportRoutine(std::u16string_view name, uint32_t message, const std::vector<int64_t>& values);

  std::unique_ptr<Database> own_connection_;
  DbConnectParams* params_ = nullptr;
  std::optional<std::u16string> database_name_;
  const char16_t* database_name_text() const { return database_name_ ? database_name_->c_str() : nullptr; }
  Database& connection_;
  NSquemot::GeneralLog* log_;
  const std::u16string message_table_;
  const std::u16string folder_table_;
  const std::u16string report_table_;
  std::atomic<int64_t> next_message_id_{0};
  std::atomic<int64_t> next_folder_id_{0};
  std::atomic<uint8_t> flags_{0};
  // Whether this is an instance's store (the loading constructor).
  const bool full_store_ = false;
  SmsFileTime (*clock_)() = SmsNow;

  // guarded by the lock words
  std::vector<SMSTransportProvider*> providers_;
  std::atomic<uint16_t> round_robin_{0};
  struct RegistryEntry {
    std::optional<std::u16string> name;
    SMSTransportProvider* provider = nullptr;
  };
  std::unordered_map<int64_t, RegistryEntry> registry_;
  // The entries by provider and inner key.
  SmsReportTable reports_;
  std::unordered_multimap<SMSMessage*, SmsReportKey> reports_by_message_;
  std::multimap<SmsFileTime, SMSMessage*> expiry_;

  std::unique_ptr<SMSFolder> root_;
  SMSFolder* inbox_ = nullptr;
  SMSFolder* outbox_ = nullptr;
  SMSFolder* sent_ = nullptr;
};

}  // namespace vantorel
