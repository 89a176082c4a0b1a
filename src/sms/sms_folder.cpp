/*
 * Keeps a tree of folders in memory, each owning its messages and subfolders, and mirrors the
 * folders to database rows through the spooler. Methods with a mode argument take or upgrade the
 * folder's own lock and restore it before they return. A row write that fails leaves a flag on the
 * object and marks the spooler dirty, and SaveAll later repeats the work from those flags.
 * Messages that cannot be freed yet move from the map to the folder's list of waiting objects,
 * which also keeps the folder from counting as empty.
 */
#include "sms/sms_folder.h"

#include "definitions/installation/sms_routines.h"
#include "foundation/crypto/crc64.h"
#include "sms/sms_row_binding.h"
#include "sms/sms_spooler.h"

namespace vantorel {

// The checksum runs over the raw UTF-16 bytes, so names that differ only in case count as
// different input.
size_t SmsFolderNameHash::operator()(const std::u16string& name) const {
  uint64_t state = ~uint64_t{0};
  NSquemot::Crc64(state, name.data(), static_cast<std::ptrdiff_t>(name.size() * sizeof(char16_t)));
  return static_cast<size_t>(~state);
}

// A new folder starts without kStored, so AddSubfolder writes its row.
SMSFolder::SMSFolder(SMSSpooler* spooler, std::u16string_view name, uint8_t kind)
    : id_(spooler != nullptr ? static_cast<uint64_t>(spooler->NextFolderId()) : 0), spooler_(spooler), name_(name) {
  flags_.store(static_cast<uint8_t>((kind << kKindShift) & kKindMask));
}

// Takes `type` in the form Save writes it: the low three bits are the kind and 0x80 marks a
// provider folder, so 130 is a provider folder of kind 2. kStored is set, so linking the folder
// writes no row.
SMSFolder::SMSFolder(uint64_t id, SMSSpooler* spooler, std::u16string_view name, uint8_t type)
    : id_(id), spooler_(spooler), name_(name) {
  uint8_t flags = static_cast<uint8_t>(((type & 0x07) << kKindShift) | kStored);
  if ((type & 0x80) != 0) flags |= kProviderFolder;
  flags_.store(flags);
}

SMSFolder::~SMSFolder() { DestroyContents(); }

void SMSFolder::DestroyContents() {
  subfolders_.clear();
  for (auto& [id, message] : messages_) {
    if (message->IsDeletable()) {
      message.reset();
    } else {
      Insert(std::move(message));  // freed by a purge once idle, never under a holder
    }
  }
  messages_.clear();
}

bool SMSFolder::Lock(uint8_t type) {
  switch (type) {
    case kRead:
      LockRead();
      return true;
    case kWrite:
      LockWrite();
      return true;
    case kTryRead:
      return TryLockRead();
    case kTryWrite:
      return TryLockWrite();
    default:
      // Other types take no lock yet answer true, so FindSubfolder can hand out a child unlocked.
      return true;
  }
}

void SMSFolder::Unlock(uint8_t type) {
  if (type == kRead || type == kTryRead) UnlockRead();
  if (type == kWrite || type == kTryWrite) UnlockWrite();
}

// After false the caller must not call UnlockByMode, as no write lock was gained. Modes not listed
// here take nothing and answer true, for callers that already hold the lock.
bool SMSFolder::LockByMode(uint8_t mode) {
  switch (mode) {
    case kTakeWrite:
      LockWrite();
      return true;
    case kUpgradeRead:
      return UpgradeToWrite();
    case kTakeWrite | kOneAttempt:
      return TryLockWrite();
    case kUpgradeRead | kOneAttempt:
      return TryUpgradeToWrite();
    default:
      return true;
  }
}

void SMSFolder::UnlockByMode(uint8_t mode) {
  if (mode == kTakeWrite || mode == (kTakeWrite | kOneAttempt)) UnlockWrite();
  // An upgraded lock goes back to the read lock the caller came with; it is not released.
  if (mode == kUpgradeRead || mode == (kUpgradeRead | kOneAttempt)) DowngradeToRead();
}

SMSMessage* SMSFolder::AddMessage(std::unique_ptr<SMSMessage>& message, uint8_t mode) {
  if (!message || !LockByMode(mode)) return nullptr;
  // The message is moved only once its id has a new slot, so on a null result the caller still
  // owns it.
  auto [slot, inserted] = messages_.try_emplace(message->id);
  if (!inserted) {
    UnlockByMode(mode);
    return nullptr;
  }
  slot->second = std::move(message);
  SMSMessage* filed = slot->second.get();
  filed->folder = this;
  filed->spooler = spooler_;
  // A failed save leaves the message filed and unstored for the flush.
  if (!filed->Has(SMSMessage::kStored)) (void)filed->Save();
  UnlockByMode(mode);
  return filed;
}

// This folder stays write-locked while the search goes down, and locks are taken from parent to
// child. The first match ends the search; null means no match.
std::unique_ptr<SMSMessage> SMSFolder::TakeMessage(int64_t id, bool recurse) {
  LockWrite();
  std::unique_ptr<SMSMessage> taken;
  if (const auto found = messages_.find(id); found != messages_.end()) {
    taken = std::move(found->second);
    messages_.erase(found);
  } else if (recurse) {
    for (auto& [name, child] : subfolders_) {
      taken = child->TakeMessage(id, true);
      if (taken) break;
    }
  }
  UnlockWrite();
  return taken;
}

// Each message put in `list` stays write-locked, and the caller must unlock it. `limit` counts
// what the list already held: with 7 entries and a limit of 10, at most three are added; 0 means
// no limit. `no_lock` covers this folder alone, since the recursion read-locks each child.
std::vector<SMSMessage*>& SMSFolder::CollectMessages(std::vector<SMSMessage*>& list, bool recurse, bool no_lock,
                                                     size_t limit, MessageFilter filter, void* user_data) {
  if (!no_lock) LockRead();
  list.reserve(list.size() + messages_.size());
  for (auto& [id, message] : messages_) {
    if (limit != 0 && list.size() >= limit) break;
    // Re-entered when this thread holds it; skipped when another does.
    if (!message->TryLockWrite()) continue;
    if (filter == nullptr || filter(*message, user_data)) {
      list.push_back(message.get());
    } else {
      message->UnlockWrite();
    }
  }
  if (recurse) {
    for (auto& [name, child] : subfolders_) {
      if (limit != 0 && list.size() >= limit) break;
      child->CollectMessages(list, true, false, limit, filter, user_data);
    }
  }
  if (!no_lock) UnlockRead();
  return list;
}

// False means either that the lock was not gained, with nothing changed, or that a message here or
// below is still waiting to be freed.
bool SMSFolder::DeleteAllMessages(uint8_t mode) {
  if (!LockByMode(mode)) return false;
  bool all_freed = true;
  for (auto& [id, message] : messages_) {
    // A failed delete leaves the message delete pending: it waits, and the
    // flush deletes its row again.
    (void)message->Delete();
    if (message->IsDeletable()) {
      message.reset();
    } else {
      Insert(std::move(message));
      all_freed = false;
    }
  }
  // Only empty pointers are left in the map, because each message was either freed or moved to the
  // list.
  messages_.clear();
  for (auto& [name, child] : subfolders_) {
    if (!child->DeleteAllMessages(kTakeWrite)) all_freed = false;
  }
  UnlockByMode(mode);
  return all_freed;
}

// Takes no lock itself, so the caller must hold this folder's write lock. If the name is already
// taken, `child` stays with the caller.
SMSFolder* SMSFolder::AddSubfolder(std::unique_ptr<SMSFolder>& child) {
  if (!child) return nullptr;
  auto [slot, inserted] = subfolders_.try_emplace(child->name());
  if (!inserted) return nullptr;
  slot->second = std::move(child);
  SMSFolder* linked = slot->second.get();
  // The invisible root is never anyone's recorded parent.
  if (kind() != kRoot) linked->parent_ = this;
  // Save writes the parent's id and the level, so the parent has to be set first.
  if (!linked->Has(kStored)) (void)linked->Save();  // a failed save is the flush's to repeat
  return linked;
}

SMSFolder* SMSFolder::CreateSubfolder(uint64_t id, std::u16string_view name) {
  auto child = std::make_unique<SMSFolder>(id, spooler_, name, kOther);
  // Locked before it is linked, so no other thread can get in first. On success it is returned
  // still write-locked, for the caller to unlock.
  child->LockWrite();
  SMSFolder* linked = AddSubfolder(child);
  if (linked == nullptr) child->UnlockWrite();  // freed with `child`
  return linked;
}

// Null means either that the name is absent or that a try lock failed; RemoveSubfolder has to tell
// the two apart. A lock taken on the child is the caller's to release.
SMSFolder* SMSFolder::FindSubfolder(std::u16string_view name, uint8_t lock_type) {
  const auto found = subfolders_.find(std::u16string(name));
  if (found == subfolders_.end()) return nullptr;
  return found->second->Lock(lock_type) ? found->second.get() : nullptr;
}

// Unlinks the child in memory only and passes ownership to the caller; its row is not touched.
std::unique_ptr<SMSFolder> SMSFolder::ForgetSubfolder(std::u16string_view name, uint8_t mode) {
  if (!LockByMode(mode)) return nullptr;
  std::unique_ptr<SMSFolder> child;
  if (const auto found = subfolders_.find(std::u16string(name)); found != subfolders_.end()) {
    child = std::move(found->second);
    subfolders_.erase(found);
  }
  UnlockByMode(mode);
  return child;
}

bool SMSFolder::RemoveSubfolder(std::u16string_view name, uint8_t mode) {
  const bool one_attempt = (mode & kOneAttempt) != 0;
  if (!LockByMode(mode)) return false;
  SMSFolder* child = FindSubfolder(name, one_attempt ? kTryWrite : kWrite);
  // Tested while this folder is still locked, to tell a missing child from a busy one. A missing
  // child counts as removed, except in a one-attempt call.
  const bool absent = child == nullptr && subfolders_.count(std::u16string(name)) == 0;
  UnlockByMode(mode);
  if (child == nullptr) return absent && !one_attempt;
  // The rows of the folders below go before the child's own, which they
  // reference.
  const bool emptied = child->DeleteAllMessages(kWriteHeld) && child->PurgeTree() && child->DeleteSubfolderRows() &&
                       child->DropEmptySubfolders(kWriteHeld) && child->Delete();
  // The first step that fails leaves the child linked. If that step was its own Delete,
  // kDeletePending is now set and SaveAll tries the removal again.
  std::unique_ptr<SMSFolder> unlinked = emptied ? ForgetSubfolder(name, mode) : nullptr;
  child->UnlockWrite();
  if (!unlinked) return false;
  // Whoever found the child before it was unlinked is let through first.
  unlinked->LockWrite();
  unlinked->UnlockWrite();
  return true;
}

bool SMSFolder::DeleteSubfolderRows() {
  for (auto& [name, child] : subfolders_) {
    NSquemot::ScopedWriteHold hold(*child);
    // Works from the deepest folder upwards, because each row holds its parent's id; the first
    // failure stops the walk.
    if (!child->DeleteSubfolderRows()) return false;
    if (child->Has(kStored) && !child->Has(kProviderFolder) && !child->Delete()) return false;
  }
  return true;
}

// Works bottom-up, so a chain of empty folders disappears in one call. The result tells whether
// this folder is itself empty now, which is how the level above decides to erase it.
bool SMSFolder::DropEmptySubfolders(uint8_t mode) {
  if (!LockByMode(mode)) return false;
  for (auto it = subfolders_.begin(); it != subfolders_.end();) {
    SMSFolder& child = *it->second;
    child.LockWrite();
    const bool empty = child.DropEmptySubfolders(kWriteHeld);
    child.UnlockWrite();
    if (empty) {
      child.LockWrite();  // lets through whoever still waits for it
      child.UnlockWrite();
      it = subfolders_.erase(it);
    } else {
      ++it;
    }
  }
  const bool empty = subfolders_.empty() && messages_.empty() && ListedCount() == 0;
  UnlockByMode(mode);
  return empty;
}

bool SMSFolder::PurgeTree() {
  bool clean = Purge(false);
  for (auto& [name, child] : subfolders_) {
    NSquemot::ScopedReadHold hold(*child);
    // A child that is not clean does not end the loop, so its siblings are purged too.
    if (!child->PurgeTree()) clean = false;
  }
  return clean;
}

// The root is not recorded as a parent, so a folder directly below it has level 0 and that
// folder's children have level 1.
uint8_t SMSFolder::Level() const {
  uint8_t level = 0;
  for (const SMSFolder* above = parent_; above != nullptr; above = above->parent_) ++level;
  return level;
}

uint8_t SMSFolder::TopKind() const {
  const SMSFolder* top = this;
  while (top->parent_ != nullptr) top = top->parent_;
  return top->kind();
}

bool SMSFolder::Save() {
  if (spooler_ == nullptr) return false;
  SmsRowValues values(spooler_->connection().IsNotSqlServer(), 5);
  values.BigInt(static_cast<int64_t>(id_));
  values.WideText(&name_, 1024);
  values.Byte(static_cast<uint8_t>(kind() + (Has(kProviderFolder) ? 128 : 0)));
  values.BigInt(parent_ != nullptr ? static_cast<int64_t>(parent_->id()) : 0, parent_ == nullptr);
  values.Byte(Level());
  int32_t status = 0;
  const SMSSpooler::RowWrite result =
      spooler_->CallRowRoutine(SmsRoutine(u"save_tblsmsfolders"), values.arguments(), &status);
  if (result == SMSSpooler::RowWrite::kDone) {
    SetFlags(kStored);
    return true;
  }
  // Without kStored the next SaveAll writes the row again.
  ClearFlags(kStored);
  spooler_->MarkDirty();
  LogSmsRowFailure(*spooler_, kMsgSmsFolderNotSaved, static_cast<int64_t>(id_), result, status);
  return false;
}

// Deletes only the row; the folder object stays linked until ForgetSubfolder or
// DropEmptySubfolders takes it out.
bool SMSFolder::Delete() {
  if (spooler_ == nullptr) return false;
  SmsRowValues values(spooler_->connection().IsNotSqlServer(), 1);
  values.BigInt(static_cast<int64_t>(id_));
  int32_t status = 0;
  const SMSSpooler::RowWrite result =
      spooler_->CallRowRoutine(SmsRoutine(u"del_tblsmsfolders"), values.arguments(), &status);
  if (result == SMSSpooler::RowWrite::kDone) {
    ClearFlags(kDeletePending);
    return true;
  }
  SetFlags(kDeletePending);
  spooler_->MarkDirty();
  LogSmsRowFailure(*spooler_, kMsgSmsFolderNotDeleted, static_cast<int64_t>(id_), result, status);
  return false;
}

// Answers 0 when all was written, 1 when something locked elsewhere was skipped, and 255 as soon
// as a write or a pending removal fails. The caller holds this folder's read lock, which the
// removals at the end upgrade.
uint8_t SMSFolder::SaveAll() {
  ForEachListed([](NSquemot::DeleteAbility& object) {
    auto* message = dynamic_cast<SMSMessage*>(&object);
    if (message != nullptr && message->Has(SMSMessage::kDeletePending)) (void)message->Delete();
  });
  bool busy = false;
  for (auto& [id, message] : messages_) {
    if (!message->TryLockWrite()) {
      busy = true;
      continue;
    }
    const bool written = message->Has(SMSMessage::kStored) || message->Save();
    message->UnlockWrite();
    if (!written) return 255;
  }
  // Names are copied and handled after the loop, because RemoveSubfolder erases from the map being
  // walked.
  std::vector<std::u16string> pending;
  for (auto& [name, child] : subfolders_) {
    if (child->Has(kProviderFolder)) continue;
    if (child->Has(kDeletePending)) {
      pending.push_back(name);
      continue;
    }
    if (!child->TryLockWrite()) {
      busy = true;
      continue;
    }
    if (!child->Has(kStored) && !child->Save()) {
      child->UnlockWrite();
      return 255;
    }
    // The child's SaveAll may upgrade a read lock for its own removals, so it is entered with a
    // read lock, not the write lock.
    child->DowngradeToRead();
    const uint8_t below = child->SaveAll();
    child->UnlockRead();
    if (below == 255) return 255;
    if (below == 1) busy = true;
  }
  for (const std::u16string& name : pending) {
    // One attempt only, so a child that is busy also ends in 255, not in 1.
    if (!RemoveSubfolder(name, kUpgradeRead | kOneAttempt)) return 255;
  }
  return busy ? 1 : 0;
}

}  // namespace vantorel
