#pragma once
// A folder of the SMS store: a node of the folder tree that files messages
// by id and child folders by name, mirrored in a row of tblsmsfolders. The
// folder's lock words (cache form) guard both maps; its list of objects
// waiting to be deleted holds messages that were taken out while someone
// still held or referenced them.
//
// Lock modes say what the caller already holds on a folder: 0 take the
// write lock (waiting), 1 upgrade the caller's read lock (waiting), 2 the
// caller holds the write lock, 128 and 129 as 0 and 1 with one attempt only;
// any other mode takes nothing. Folders are locked parent first, a folder
// before the store (sms_spooler.h).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/cache/unsized_abstract_cache.h"
#include "sms/sms_message.h"

namespace vantorel {

class SMSSpooler;

// Folder names are hashed with the 64-bit CRC of their UTF-16 bytes.
struct SmsFolderNameHash {
  size_t operator()(const std::u16string& name) const;
};

class SMSFolder : public NSquemot::UnsizedAbstractCache {
 public:
  // Flag bits.
  static constexpr uint8_t kDeletePending = 0x01;
  static constexpr uint8_t kProviderFolder = 0x04;
  static constexpr uint8_t kStored = 0x08;
  static constexpr uint8_t kKindMask = 0x70;
  static constexpr int kKindShift = 4;
  // Kinds.
  static constexpr uint8_t kOther = 0;
  static constexpr uint8_t kInbox = 1;
  static constexpr uint8_t kOutbox = 2;
  static constexpr uint8_t kSent = 3;
  static constexpr uint8_t kRoot = 7;
  // Lock modes.
  static constexpr uint8_t kTakeWrite = 0;
  static constexpr uint8_t kUpgradeRead = 1;
  static constexpr uint8_t kWriteHeld = 2;
  static constexpr uint8_t kOneAttempt = 0x80;
  // Lock types of Lock and FindSubfolder.
  static constexpr uint8_t kNoLock = 0;
  static constexpr uint8_t kRead = 1;
  static constexpr uint8_t kWrite = 2;
  static constexpr uint8_t kTryRead = 129;
  static constexpr uint8_t kTryWrite = 130;

  // A new folder: the spooler's next folder id (0 without a spooler), no
  // parent, not stored.
  SMSFolder(SMSSpooler* spooler, std::u16string_view name, uint8_t kind);
  // A folder read from the table: kind in the low three bits of `type`, the
  // provider mark in bit 7; stored.
  SMSFolder(uint64_t id, SMSSpooler* spooler, std::u16string_view name, uint8_t type);
  ~SMSFolder() override;
  SMSFolder(const SMSFolder&) = delete;
  SMSFolder& operator=(const SMSFolder&) = delete;

  // Deletes every subfolder and every message; a message someone still
  // holds is left to the waiting list, which never frees it under them.
  void DestroyContents();

  // Takes a lock outright (the types above); false only when an attempt
  // failed. Unlock gives back what Lock took.
  [[nodiscard]] bool Lock(uint8_t type);
  void Unlock(uint8_t type);
  // What a lock mode takes before an operation and gives back after it.
  [[nodiscard]] bool LockByMode(uint8_t mode);
  void UnlockByMode(uint8_t mode);

  // Files `message` under its id and saves it unless stored (a failed save
  // leaves it filed for the flush). Null, and the caller keeps the message,
  // when the lock could not be had or the id is already filed here.
  SMSMessage* AddMessage(std::unique_ptr<SMSMessage>& message, uint8_t mode);
  // Takes a message out (its folder field stays); with `recurse` searches
  // the subfolders depth first. Null when absent.
  std::unique_ptr<SMSMessage> TakeMessage(int64_t id, bool recurse);
  // Appends write-locked messages: at most `limit` in the list (0: no
  // limit), those `filter` accepts (all without one), skipping any held by
  // another thread; with `recurse` the subfolders too. The caller releases
  // every collected message.
  using MessageFilter = bool (*)(SMSMessage& message, void* user_data);
  std::vector<SMSMessage*>& CollectMessages(std::vector<SMSMessage*>& list, bool recurse, bool no_lock, size_t limit,
                                            MessageFilter filter, void* user_data);
  // Takes every message of the tree out and deletes its row; a message that
  // cannot be freed yet waits in its folder's list. True when all were
  // freed.
  bool DeleteAllMessages(uint8_t mode);

  // Links a child (the caller holds this folder's write lock) and saves it
  // unless stored. Null, and the caller keeps it, when the name is taken.
  SMSFolder* AddSubfolder(std::unique_ptr<SMSFolder>& child);
  // A stored child of kind 0 with the given id, linked and still
  // write-locked; null when the name is taken.
  SMSFolder* CreateSubfolder(uint64_t id, std::u16string_view name);
  // The child of that name locked as asked (the caller holds this folder's
  // lock); null when absent or an attempt failed.
  SMSFolder* FindSubfolder(std::u16string_view name, uint8_t lock_type);
  // Unlinks the child without deleting it; null when absent or the lock
  // could not be had.
  std::unique_ptr<SMSFolder> ForgetSubfolder(std::u16string_view name, uint8_t mode);
  // Removes a child with its contents and rows. An absent child is true,
  // except in a one-attempt mode.
  bool RemoveSubfolder(std::u16string_view name, uint8_t mode);
  // Frees every empty subfolder (recursively); true when this folder then
  // holds nothing at all.
  bool DropEmptySubfolders(uint8_t mode);
  // Frees the waiting objects of the tree that may go (the caller holds
  // this folder's lock; each subfolder is read-locked in turn); true when
  // none is left waiting.
  bool PurgeTree();

  // Writes and deletes the folder's row.
  [[nodiscard]] bool Save();
  [[nodiscard]] bool Delete();
  // The flush's walk (the caller holds this folder's lock): 0 everything
  // written, 1 something was held by another thread, 255 a row failed.
  uint8_t SaveAll();

  // The kind of the top-level folder above (or equal to) this one.
  uint8_t TopKind() const;

  uint64_t id() const { return id_; }
  SMSSpooler* spooler() const { return spooler_; }
  SMSFolder* parent() const { return parent_; }
  const std::u16string& name() const { return name_; }
  uint8_t flags() const { return flags_.load(std::memory_order_acquire); }
  bool Has(uint8_t bits) const { return (flags() & bits) != 0; }
  void SetFlags(uint8_t bits) { flags_.fetch_or(bits, std::memory_order_acq_rel); }
  void ClearFlags(uint8_t bits) { flags_.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_acq_rel); }
  uint8_t kind() const { return static_cast<uint8_t>((flags() & kKindMask) >> kKindShift); }
  // The number of ancestors (0 for a top-level folder).
  uint8_t Level() const;
  // Counts of the maps; the caller holds the folder's lock.
  size_t MessageCount() const { return messages_.size(); }
  size_t SubfolderCount() const { return subfolders_.size(); }

 private:
  // Deletes the rows of every folder below this one, deepest first.
  bool DeleteSubfolderRows();

  const uint64_t id_;
  SMSSpooler* const spooler_;
  SMSFolder* parent_ = nullptr;
  const std::u16string name_;
  // guarded by the lock words
  std::unordered_map<int64_t, std::unique_ptr<SMSMessage>> messages_;
  std::unordered_map<std::u16string, std::unique_ptr<SMSFolder>, SmsFolderNameHash> subfolders_;
  std::atomic<uint8_t> flags_{0};
};

}  // namespace vantorel
