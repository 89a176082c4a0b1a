// Unloading, clearing, purging and measuring the items of one document.
#include <algorithm>
#include <ctime>
#include <limits>
#include <vector>

#include "documents/document.h"
#include "documents/document_cache.h"

namespace vantorel {
namespace {

struct PinnedVersion {
  std::int64_t number;
  DocumentItem* item;
};

// Puts pinned items on `list` (marking them retired), runs their unload
// operations and drops the pins.
template <typename Items>
void RetireItemsTo(NSquemot::SizedAbstractCache& list, Items& items) {
  std::vector<DocumentItem*> retired;
  retired.reserve(items.size());
  for (auto& item : items) {
    retired.push_back(item.get());
    list.AddEntry(std::move(item));
  }
  for (DocumentItem* item : retired) {
    item->UnloadLinking();
    item->Release();
  }
}

}  // namespace

void DocumentItem::RemoveLinkingDocuments() {
  // The caller pins this item, so no linker can be deleted during the
  // walk.
  for (DocumentItem* linker : LinkersNow()) {
    Document& document = linker->document();
    if (!document.IsListed()) (void)document.cache().Remove(document.dkey());
  }
}

bool Document::HoldsNoData() {
  NSquemot::ScopedReadHold hold(release_list_);
  return current_item_ == nullptr && history_list_.load(std::memory_order_acquire) == nullptr && versions_.empty();
}

void Document::UnloadAll() {
  // The item cache is held only to look the items up: the unloads of the
  // documents linking them take their own item caches, and holding this one
  // across them would let two unloads of documents that link each other
  // wait for each other.
  DocumentItem* root = nullptr;
  std::vector<PinnedVersion> versions;
  release_list_.LockRead();
  root = current_item_.get();
  if (root != nullptr) root->AddRef();
  for (auto& [number, version] : versions_) {
    if (version.item == nullptr) continue;
    version.item->AddRef();
    versions.push_back({number, version.item.get()});
  }
  release_list_.UnlockRead();
  if (root != nullptr) {
    root->RemoveLinkingDocuments();
    if (!root->IsListed()) (void)UnloadCurrent();
    root->Release();
  }
  for (const PinnedVersion& version : versions) {
    version.item->RemoveLinkingDocuments();
    if (!version.item->IsListed()) (void)UnloadVersion(version.number);
    version.item->Release();
  }
}

uint64_t Document::DropVersions() {
  std::vector<std::unique_ptr<DocumentItem>> dropped;
  uint64_t freed = 0;
  release_list_.LockWrite();
  for (auto& [number, version] : versions_) {
    if (version.item == nullptr) continue;
    version.item->AddRef();
    dropped.push_back(std::move(version.item));
  }
  if (NSquemot::EntryLockWords::CanDelete()) freed += FreeHistoryListText();
  versions_.clear();
  release_list_.UnlockWrite();
  RetireItemsTo(release_list_, dropped);
  return freed + release_list_.Purge(false);
}

uint64_t Document::ClearItems() {
  std::vector<std::unique_ptr<DocumentItem>> cleared;
  release_list_.LockWrite();
  for (auto& [number, version] : versions_) {
    if (version.item == nullptr) continue;
    version.item->AddRef();
    cleared.push_back(std::move(version.item));
  }
  if (current_item_ != nullptr) {
    current_item_->AddRef();
    cleared.push_back(std::move(current_item_));
  }
  (void)NSquemot::EntryLockWords::LockWrite();  // new or re-entered: one level either way
  uint64_t freed = FreeHistoryListText();
  versions_.clear();
  (void)NSquemot::EntryLockWords::UnlockWrite();
  release_list_.UnlockWrite();
  RetireItemsTo(release_list_, cleared);
  return freed + release_list_.Purge(false);
}

uint64_t Document::PurgeItems(std::int64_t grace, const DocumentCutOffs& cut_offs) {
  const auto old_by = [grace](const DocumentItem& item, std::int64_t cut_off) {
    const std::int64_t used = item.LastAccess();
    return used <= cut_off && used < grace;
  };
  // Detaches `slot`'s item when it is idle and this thread gets it
  // write-held, under a short upgrade of the item cache's read hold.
  std::vector<std::unique_ptr<DocumentItem>> detached;
  const auto detach = [&](auto& slot) {
    if (!release_list_.UpgradeToWrite()) return;
    if (slot->CanDelete() && slot->TryLockWrite()) detached.push_back(std::move(slot));
    release_list_.DowngradeToRead();
  };
  uint64_t freed = 0;
  bool version_role_xml_purged = false;
  release_list_.LockRead();
  for (auto& [number, version] : versions_) {
    if (version.item == nullptr) continue;
    if (old_by(*version.item, cut_offs.at[kVersionItems])) detach(version.item);
    if (version.item != nullptr && old_by(*version.item, cut_offs.at[kVersionRoleXml])) {
      freed += version.item->PurgeRoleXml(grace, cut_offs.at[kVersionRoleXml]);
      version_role_xml_purged = true;
    }
  }
  // The version map goes only when no version keeps an item: the next
  // access to a version reads the history list again.
  bool versions_can_go = !versions_.empty() && !version_role_xml_purged;
  for (const auto& [number, version] : versions_) versions_can_go = versions_can_go && version.item == nullptr;
  const std::int64_t text_used = LastAccess();
  const bool text_old = history_list_.load(std::memory_order_acquire) != nullptr &&
                        text_used <= cut_offs.at[kDocumentEntries] && text_used < grace;
  if ((text_old || versions_can_go) && NSquemot::EntryLockWords::TryLockWrite()) {
    if (text_old) freed += FreeHistoryListText();
    if (versions_can_go && release_list_.UpgradeToWrite()) {
      versions_.clear();
      release_list_.DowngradeToRead();
    }
    (void)NSquemot::EntryLockWords::UnlockWrite();
  }
  if (current_item_ != nullptr && old_by(*current_item_, cut_offs.at[kCurrentItems])) detach(current_item_);
  if (current_item_ != nullptr && old_by(*current_item_, cut_offs.at[kCurrentRoleXml])) {
    freed += current_item_->PurgeRoleXml(grace, cut_offs.at[kCurrentRoleXml]);
  }
  release_list_.UnlockRead();
  std::vector<DocumentItem*> retired;
  for (auto& item : detached) {
    retired.push_back(item.get());
    release_list_.AddEntry(std::move(item));
  }
  for (DocumentItem* item : retired) {
    item->UnloadLinking();
    (void)item->ReleaseWriteLock();
  }
  return freed + release_list_.Purge(false);
}

uint64_t Document::CollectAgeSizes(DocumentAgeSums* sums, std::int64_t now) {
  const auto add = [&](int group, std::int64_t used, uint64_t size) {
    if (sums != nullptr) sums->group[group].Add(now, used, size);
    return size;
  };
  uint64_t total = add(kDocumentEntries, LastAccess(), sizeof(Document) + Length());
  std::int64_t oldest = std::numeric_limits<std::int64_t>::max();
  const auto add_item = [&](DocumentItem& item, int item_group, int role_group) {
    const std::int64_t used = item.LastAccess();
    oldest = std::min(oldest, used);
    total += add(item_group, used, item.Size());
    item.ForEachRoleXml([&](std::int64_t role_used, uint64_t size) { total += add(role_group, role_used, size); });
  };
  release_list_.LockRead();
  if (current_item_ != nullptr) add_item(*current_item_, kCurrentItems, kCurrentRoleXml);
  for (auto& [number, version] : versions_) {
    if (version.item != nullptr) add_item(*version.item, kVersionItems, kVersionRoleXml);
  }
  release_list_.UnlockRead();
  total += release_list_.TotalSize();
  oldest_item_access_.store(oldest == std::numeric_limits<std::int64_t>::max() ? LastAccess() : oldest,
                            std::memory_order_relaxed);
  return total;
}

}  // namespace vantorel
