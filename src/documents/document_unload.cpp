// The deletion checks of documents and items, the upkeep of the link maps
// when an item goes, and the unloading of a document's items.
#include "documents/document.h"
#include "documents/history/history_stamp.h"

namespace vantorel {

bool DocumentItem::CanDelete() const {
  if (!IsListed()) return NSquemot::EntryLockWords::CanDelete();
  if ((item_flags() & kItemDismantled) != 0) return true;
  // Held by this very check further up: two retired items linking each other
  // end the recursion here.
  if (IsWriteLockedByMe()) return true;
  if (!NSquemot::EntryLockWords::CanDelete()) return false;
  return CanDeleteRetired();
}

bool DocumentItem::CanDeleteRetired() const {
  // The check writes nothing of the item but its lock words and the
  // dismantled mark.
  auto* self = const_cast<DocumentItem*>(this);
  (void)self->LockWrite();
  bool deletable = true;
  for (const auto* links : {&linked_by_, &links_to_}) {
    for (const auto& [other, count] : *links) {
      if (!other->IsListed() || !other->CanDelete()) {
        deletable = false;
        break;
      }
    }
    if (!deletable) break;
  }
  if (deletable) {
    self->release_list_.LockWrite();
    for (const auto& [role, entry] : role_xml_) deletable = deletable && entry->CanDelete();
    self->release_list_.UnlockWrite();
  }
  if (deletable) deletable = self->release_list_.ReleaseListDeletable();
  if (deletable) self->SetItemFlags(kItemDismantled);
  (void)self->ReleaseWriteLock();
  return deletable;
}

DocumentItem::~DocumentItem() {
  (void)ClearRoleXml();
  for (const auto& [linked, count] : links_to_) {
    (void)linked->LockWrite();
    {
      NSquemot::ListSpinHold hold(linked->linked_by_word_);
      linked->linked_by_.erase(this);
    }
    (void)linked->ReleaseWriteLock();
  }
  for (const auto& [linker, count] : linked_by_) linker->links_to_.erase(this);
}

void DocumentItem::UnloadLinkingDocuments() {
  for (DocumentItem* linker : LinkersNow()) {
    if (!linker->IsListed()) (void)linker->document().UnloadCurrent();
  }
}

void HistoryItem::UnloadLinkingVersions() {
  for (DocumentItem* linker : LinkersNow()) {
    if (linker->IsListed() || !linker->IsHistory()) continue;
    (void)linker->document().UnloadVersion(static_cast<const HistoryItem*>(linker)->version_key());
  }
}

bool Document::CanDelete() const {
  if (!NSquemot::EntryLockWords::CanDelete()) return false;
  if (!IsListed()) return true;
  // The check changes nothing but the item cache's lock words.
  auto& items = const_cast<EntryReleaseList&>(release_list_);
  items.LockWrite();
  bool deletable = current_item_ == nullptr || current_item_->CanDelete();
  for (const auto& [number, version] : versions_) {
    if (!deletable) break;
    deletable = version.item == nullptr || version.item->CanDelete();
  }
  items.UnlockWrite();
  return deletable && items.ReleaseListDeletable();
}

bool Document::UnloadCurrent() {
  release_list_.LockWritePreferred();
  std::unique_ptr<DocumentItem> root = std::move(current_item_);
  if (root == nullptr) {
    release_list_.UnlockWrite();
    return false;
  }
  DocumentItem* item = root.get();
  item->AddRef();
  release_list_.UnlockWrite();
  release_list_.AddEntry(std::move(root));
  item->UnloadLinking();
  item->Release();
  return true;
}

bool Document::UnloadVersion(std::int64_t version) {
  release_list_.LockWritePreferred();
  const auto found = versions_.find(version);
  if (found == versions_.end() || found->second.item == nullptr) {
    release_list_.UnlockWrite();
    return false;
  }
  std::unique_ptr<HistoryItem> history = std::move(found->second.item);
  DocumentItem* item = history.get();
  item->AddRef();
  release_list_.UnlockWrite();
  release_list_.AddEntry(std::move(history));
  item->UnloadLinking();
  item->Release();
  return true;
}

}  // namespace vantorel
