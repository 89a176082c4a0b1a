#pragma once
// The SMS store of one instance: its lock words, which guard the one
// statement handle of the store's connection, the counters that hand out
// message and folder ids, the store's flags and the names of its tables.
// Messages and folders (sms_message.h, sms_folder.h) write their rows
// through it: they try its write lock once and never wait, so a thread that
// holds a folder lock never waits for the database; a busy store marks
// itself dirty for the flush.
//
// Lock order: a folder's lock before the store's.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/routines/routine_call.h"
#include "foundation/cache/unsized_abstract_cache.h"
#include "foundation/log/general_log.h"

namespace vantorel {

// Messages of the row writes; the detail is "<id>[<status>]" when a
// procedure answered a status other than 0, else the object's id.
inline constexpr uint32_t kMsgSmsFolderNotSaved = 5000031;
inline constexpr uint32_t kMsgSmsFolderNotDeleted = 5000032;
inline constexpr uint32_t kMsgSmsMessageNotSaved = 5000033;
inline constexpr uint32_t kMsgSmsMessageNotDeleted = 5000034;

class SMSSpooler : public NSquemot::UnsizedAbstractCache {
 public:
  // Flag bits.
  static constexpr uint8_t kOwnsProviders = 0x01;
  static constexpr uint8_t kNotLoaded = 0x02;
  static constexpr uint8_t kSingleProvider = 0x04;
  static constexpr uint8_t kReportsDirty = 0x08;
  static constexpr uint8_t kStoreDirty = 0x10;

  // The store over `connection`, which outlives it; rows are written
  // through its statement handle, messages go to `log` (may be null).
  SMSSpooler(Database& connection, NSquemot::GeneralLog* log);
  ~SMSSpooler() override = default;
  SMSSpooler(const SMSSpooler&) = delete;
  SMSSpooler& operator=(const SMSSpooler&) = delete;

  // The next id (the first is 1 after a fresh store).
  int64_t NextMessageId() { return next_message_id_.fetch_add(1) + 1; }
  int64_t NextFolderId() { return next_folder_id_.fetch_add(1) + 1; }
  // Raises a counter to an id read from the tables.
  void RaiseMessageId(int64_t id);
  void RaiseFolderId(int64_t id);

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
  Database& connection_;
  NSquemot::GeneralLog* log_;
  const std::u16string message_table_;
  const std::u16string folder_table_;
  const std::u16string report_table_;
  std::atomic<int64_t> next_message_id_{0};
  std::atomic<int64_t> next_folder_id_{0};
  std::atomic<uint8_t> flags_{0};
};

}  // namespace vantorel
