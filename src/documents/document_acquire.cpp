// The one entry into the store: acquiring a document's current or history
// root item, locked with what it links, reading it from the database when it
// is not in memory, with the back-off of a thread picked to give way.
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "definitions/nodes/document_type.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_loader.h"
#include "documents/lock_wait_registry.h"
#include "foundation/text/utf.h"
#include "foundation/thread/current_thread.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgNoHistoryVersion = 1002018;

// A thread that lost a race or was picked to give way waits 1 to 50 ms, a
// different time per thread, so that two of them do not meet again.
void SleepBeforeAcquireRetry() {
  thread_local std::minstd_rand engine(NSquemot::CurrentThreadId() | 1U);
  std::this_thread::sleep_for(std::chrono::milliseconds(engine() % 50 + 1));
}

// The registration of one acquisition in the lock-wait registry, so that the
// deadlock check can pick this thread to give way. The outermost acquisition
// of a thread registers it and unregisters it on every way out; a nested one
// (an attached or linked document acquired during a read) finds the thread
// registered and leaves the registration to the outer one.
class AcquireRegistration {
 public:
  explicit AcquireRegistration(LockWaitRegistry* registry) : registry_(registry), me_(NSquemot::CurrentThreadId()) {
    if (registry_ != nullptr) outermost_ = registry_->RegisterLockWaiter(me_, &victim_);
  }
  ~AcquireRegistration() {
    if (outermost_) (void)registry_->UnregisterLockWaiter(me_);
  }
  AcquireRegistration(const AcquireRegistration&) = delete;
  AcquireRegistration& operator=(const AcquireRegistration&) = delete;

  bool IsVictim() const { return registry_ != nullptr && registry_->IsLockVictim(me_); }
  // Only the outermost acquisition restarts: it holds nothing by then. A
  // nested one fails, so that its outer one lets go of everything first.
  bool MayRestart() const { return outermost_ || registry_ == nullptr; }
  // Before a restart: the thread waits for nobody and is no victim now.
  void ClearForRestart() {
    victim_.store(0, std::memory_order_release);
    if (registry_ != nullptr) (void)registry_->ClearLockWait(me_);
  }

 private:
  LockWaitRegistry* registry_;
  uint32_t me_;
  std::atomic<uint8_t> victim_{0};
  bool outermost_ = false;
};

// The caller's hold on a document from GetOrAddDocument: one write level when
// it write-holds it, else its read hold.
void ReleaseDocumentHold(Document& document) {
  if (document.IsWriteLockedByMe()) {
    (void)document.UnlockWrite();
  } else {
    document.UnlockRead();
  }
}

bool WriteHeldBefore(DocumentCache& cache, std::int64_t dkey) {
  const Document* present = cache.Find(dkey);
  return present != nullptr && present->IsWriteLockedByMe();
}

bool ItemWriteHeldBefore(Document& document, bool current, std::int64_t version) {
  NSquemot::ScopedReadHold hold(document.release_list());
  const DocumentItem* item = nullptr;
  if (current) {
    item = document.current_item();
  } else {
    const auto found = document.versions().find(version);
    if (found != document.versions().end()) item = found->second.item.get();
  }
  return item != nullptr && item->IsWriteLockedByMe();
}

void UnloadItem(Document& document, bool current, std::int64_t version) {
  if (current) {
    (void)document.UnloadCurrent();
  } else {
    (void)document.UnloadVersion(version);
  }
}

// The use of one read connection, ended on every way out.
class ReadConnectionLease {
 public:
  ReadConnectionLease(DocumentLoader* loader, Database* connection) : loader_(loader), connection_(connection) {}
  ~ReadConnectionLease() {
    if (connection_ != nullptr) loader_->EndRead(*connection_);
  }
  ReadConnectionLease(const ReadConnectionLease&) = delete;
  ReadConnectionLease& operator=(const ReadConnectionLease&) = delete;

 private:
  DocumentLoader* loader_;
  Database* connection_;
};

}  // namespace

std::uint64_t PackHistoryTime(const NSquemot::DateTimeFields& time) {
  std::uint64_t packed = static_cast<std::uint16_t>(time.year);
  packed = packed * 16 + time.month;
  packed = packed * 32 + time.day;
  packed = packed * 32 + time.hour;
  packed = packed * 64 + time.minute;
  packed = packed * 64 + time.second;
  return packed * 2097152 + time.fraction / 1000;
}

bool DocumentCache::Acquire(std::unique_ptr<ServerDatabase>* holder, std::int64_t dkey, DocumentItem*& item,
                            NSquemot::GeneralLog* sink, std::int64_t version, std::uint8_t* try_flag) {
  item = nullptr;
  AcquireRegistration registration(lock_waits());
  const bool current = version == 0;
  for (;;) {
    const bool held_before = WriteHeldBefore(*this, dkey);
    Document* document = GetOrAddDocument(dkey);
    if (document == nullptr) {
      // Picked to give way while waiting for the document itself.
      if (!registration.MayRestart()) return false;
      registration.ClearForRestart();
      SleepBeforeAcquireRetry();
      continue;
    }
    const bool created = !held_before && document->IsWriteLockedByMe();
    // Every way out that drops the document: a document this call created
    // leaves the cache, so a miss leaves nothing behind.
    const auto drop_document = [&]() {
      if (created) (void)Remove(dkey);
      ReleaseDocumentHold(*document);
    };
    NSquemot::DateTimeFields history_time{};
    if (!current) {
      if (document->versions().empty()) {
        Database* connection = loader_ != nullptr ? loader_->ReadConnection(holder, true, sink) : nullptr;
        const ReadConnectionLease lease(loader_, connection);
        if (connection == nullptr) {
          drop_document();
          return false;
        }
        bool upgraded = false;
        if (!document->IsWriteLockedByMe()) {
          if (!document->TryUpgradeToWrite()) {
            document->UnlockRead();
            SleepBeforeAcquireRetry();
            continue;
          }
          upgraded = true;
        }
        if (document->versions().empty() && !loader_->ReadVersions(*document, *connection, sink)) {
          drop_document();
          return false;
        }
        if (document->versions().empty()) {
          drop_document();
          return true;
        }
        if (upgraded) (void)document->DowngradeToRead();
      }
      const auto found = document->versions().find(version);
      if (found == document->versions().end()) {
        drop_document();
        return true;
      }
      history_time = found->second.history_time;
    }
    const bool item_held_before = ItemWriteHeldBefore(*document, current, version);
    if (try_flag != nullptr) {
      item = current ? document->TryLockCurrent(*try_flag) : document->TryLockVersion(version, *try_flag);
      if (item != nullptr && *try_flag == 0) {
        // Held elsewhere: the caller gets it pinned and decides.
        drop_document();
        return true;
      }
    } else {
      item = current ? document->LockCurrent() : document->LockVersion(version);
    }
    if (item == nullptr) {
      drop_document();
      if (!registration.IsVictim() || !registration.MayRestart()) return false;
      registration.ClearForRestart();
      SleepBeforeAcquireRetry();
      continue;
    }
    ReleaseDocumentHold(*document);
    if (item_held_before || !item->IsWriteLockedByMe()) return true;  // in memory already

    // This call made the item: it has no values yet.
    Database* connection = loader_ != nullptr ? loader_->ReadConnection(holder, !current, sink) : nullptr;
    const ReadConnectionLease lease(loader_, connection);
    if (connection == nullptr) {
      UnloadItem(*document, current, version);
      item->ReleaseWriteLockFully();
      item = nullptr;
      if (created) (void)Remove(dkey);
      return false;
    }
    bool found = false;
    const bool read = loader_->ReadTree(*item, dkey, *connection, found, sink, current ? nullptr : &history_time);
    if (read && found) {
      if (loader_->ResolveNewKeys(*item, sink)) return true;
      UnloadItem(*document, current, version);
      item->ReleaseWriteLockTree();
      item = nullptr;
      if (created) (void)Remove(dkey);
      return false;
    }
    UnloadItem(*document, current, version);
    if (read) {
      item->ReleaseWriteLockFully();
      item = nullptr;
      if (created) (void)Remove(dkey);
      return true;
    }
    if (item->IsWriteLockedByMe()) item->ReleaseWriteLockTree();
    item = nullptr;
    if (created) (void)Remove(dkey);
    if (registration.IsVictim()) {
      if (try_flag != nullptr) {
        *try_flag = 0;
        return true;
      }
      if (!registration.MayRestart()) return false;
      registration.ClearForRestart();
      SleepBeforeAcquireRetry();
      continue;
    }
    if (sink != nullptr) loader_->ReportError(*connection, *sink);
    return false;
  }
}

bool DocumentCache::Acquire(RequestContext* /*request*/, int64_t key, CachedDocument*& document,
                            NSquemot::GeneralLog& log, bool& read_hold) {
  document = nullptr;
  read_hold = false;
  DocumentItem* item = nullptr;
  std::uint8_t locked = 1;
  if (!Acquire(nullptr, key, item, &log, 0, &locked)) return false;
  if (item == nullptr) return true;
  document = item;
  if (locked == 0) return true;  // held elsewhere: pinned only
  if (item->IsWriteLockedByMe()) {
    if (item->Guard() > 1) {
      // The caller held it for writing already: its own levels stay, the
      // answer is a pin.
      item->AddRef();
      ThreadVisitedItems visited;
      item->ReleaseWriteLevelTree(*visited);
      return true;
    }
    // Read by this call: its write holds become read holds.
    item->DowngradeLinked();
    (void)item->DowngradeToRead();
  }
  read_hold = true;
  return true;
}

bool DocumentCache::AcquireAt(Database& connection, std::int64_t dkey, DocumentItem*& item, NSquemot::GeneralLog* sink,
                              const NSquemot::DateTimeFields* at, bool* item_was_held) {
  item = nullptr;
  if (item_was_held != nullptr) *item_was_held = false;
  for (;;) {
    const bool held_before = WriteHeldBefore(*this, dkey);
    Document* document = GetOrAddDocument(dkey);
    if (document == nullptr) return false;
    const bool created = !held_before && document->IsWriteLockedByMe();
    const auto drop_document = [&]() {
      if (created) (void)Remove(dkey);
      ReleaseDocumentHold(*document);
    };
    const bool current = at == nullptr;
    std::int64_t version = 0;
    if (!current) {
      if (document->versions().empty()) {
        bool upgraded = false;
        if (!document->IsWriteLockedByMe()) {
          if (!document->UpgradeToWrite()) {
            document->UnlockRead();
            SleepBeforeAcquireRetry();
            continue;
          }
          upgraded = true;
        }
        if (document->versions().empty() &&
            (loader_ == nullptr || !loader_->ReadVersions(*document, connection, sink))) {
          drop_document();
          return false;
        }
        if (document->versions().empty()) {
          drop_document();
          return true;
        }
        if (upgraded) (void)document->DowngradeToRead();
      }
      // The version current at `at`: the last one written at or before it.
      const std::uint64_t wanted = PackHistoryTime(*at);
      bool chosen = false;
      for (const auto& [key, entry] : document->versions()) {
        if (PackHistoryTime(entry.history_time) > wanted) break;
        version = key;
        chosen = true;
      }
      if (!chosen) {
        drop_document();
        const std::string detail = NSquemot::ToUtf8(type().name()) + "(" + std::to_string(dkey) + ")";
        if (sink != nullptr) (void)sink->LogText(kMsgNoHistoryVersion, detail.c_str());
        NSquemot::GeneralLog* instance_log = loader_ != nullptr ? loader_->InstanceLog() : nullptr;
        if (instance_log != nullptr && instance_log != sink) {
          (void)instance_log->LogText(kMsgNoHistoryVersion, detail.c_str());
        }
        return false;
      }
    }
    const bool item_held_before = ItemWriteHeldBefore(*document, current, version);
    item = current ? document->LockCurrent() : document->LockVersion(version);
    if (item == nullptr) {
      drop_document();
      return false;
    }
    ReleaseDocumentHold(*document);
    if (!item_held_before && item->IsWriteLockedByMe()) {
      bool found = false;
      const bool read = loader_ != nullptr && loader_->ReadTree(*item, dkey, connection, found, sink, at);
      if (read && found) return true;
      UnloadItem(*document, current, version);
      if (read) {
        item->ReleaseWriteLockFully();
      } else {
        item->ReleaseWriteLockTree();
      }
      item = nullptr;
      if (created) (void)Remove(dkey);
      if (read) return true;
      if (sink != nullptr && loader_ != nullptr) loader_->ReportError(connection, *sink);
      return false;
    }
    // The caller write-held it already: the lock took one more level.
    if (item_held_before) {
      if (item_was_held != nullptr) *item_was_held = true;
      return true;
    }
    // Linked documents are taken write-locked, so that the tree being read
    // stays as it is.
    ThreadVisitedItems visited;
    if (item->UpgradeTree(*visited)) return true;
    for (DocumentItem* upgraded : visited->items()) {
      if (upgraded->IsWriteLockedByMe()) (void)upgraded->DowngradeToRead();
    }
    item->ReleaseReadLockTree();
    item = nullptr;
    SleepBeforeAcquireRetry();
  }
}

}  // namespace vantorel
