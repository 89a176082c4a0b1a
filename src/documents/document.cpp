/*
 * Builds a document's current, history and new-document items, keeps the counted links between
 * items, and tears a document down. A link has two halves, each set by its own call: links_to_ in
 * the item that uses another, linked_by_ in the item used. The deleted-link checks follow
 * links_to_ outward, while LinkersNow copies linked_by_. CreateNew takes the document's key from
 * the new root record before the cache becomes the owner.
 */
#include "documents/document.h"

#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "documents/document_cache.h"
#include "documents/history/history_stamp.h"

namespace vantorel {
namespace {

const NodeDefinition& RootNodeOf(const Document& document) { return *document.cache().type().root_array; }

}  // namespace

// document_ is initialised last, after root_record_, so the root node is looked up through the
// parameter.
DocumentItem::DocumentItem(Document& document)
    : memory_size_(kDocumentItemCost), root_record_(this, RootNodeOf(document), nullptr), document_(document) {}

DocumentItem::DocumentItem(Document& document, std::int64_t cost)
    : memory_size_(cost), root_record_(this, RootNodeOf(document), nullptr), document_(document) {}

DocumentItem::DocumentItem(Document& document, NewDocument)
    : memory_size_(kDocumentItemCost),
      root_record_(this, RootNodeOf(document), nullptr, ItemRecord::WithValues{}),
      document_(document) {}

void DocumentItem::ClearChanged() {
  stamp_.reset();
  // Only the handled bit goes: flags 0x07 become 0x06, so the save mark and the dismantled bit
  // survive.
  item_flags_.fetch_and(static_cast<std::uint8_t>(~kItemHandledBySave), std::memory_order_acq_rel);
  root_record_.ClearChanged();
}

namespace {

void AddLink(std::unordered_map<DocumentItem*, std::uint16_t>& links, DocumentItem* self, DocumentItem* other) {
  if (other == self) return;
  ++links[other];
}

// A count of 0 drops the link whatever its counter. With a counter of 3, a count of 2 leaves 1,
// while 3 or more erases the entry, so the counter never reaches zero or wraps below it. An
// unknown item is ignored.
void RemoveLink(std::unordered_map<DocumentItem*, std::uint16_t>& links, DocumentItem* other, std::uint16_t count) {
  const auto it = links.find(other);
  if (it == links.end()) return;
  if (count != 0 && count < it->second) {
    it->second = static_cast<std::uint16_t>(it->second - count);
  } else {
    links.erase(it);
  }
}

bool IsRetired(const DocumentItem* item) { return item->IsListed() || item->document().IsListed(); }

}  // namespace

void DocumentItem::LinkTo(DocumentItem* other) { AddLink(links_to_, this, other); }
void DocumentItem::UnlinkTo(DocumentItem* other, std::uint16_t count) { RemoveLink(links_to_, other, count); }
void DocumentItem::LinkFrom(DocumentItem* other) {
  NSquemot::ListSpinHold hold(linked_by_word_);
  AddLink(linked_by_, this, other);
}
void DocumentItem::UnlinkFrom(DocumentItem* other, std::uint16_t count) {
  NSquemot::ListSpinHold hold(linked_by_word_);
  RemoveLink(linked_by_, other, count);
}

std::vector<DocumentItem*> DocumentItem::LinkersNow() {
  NSquemot::ListSpinHold hold(linked_by_word_);
  std::vector<DocumentItem*> linkers;
  linkers.reserve(linked_by_.size());
  for (const auto& [linker, count] : linked_by_) linkers.push_back(linker);
  return linkers;
}

bool DocumentItem::AnyLinkedDeleted(const DocumentItem* item, std::unordered_set<const DocumentItem*>& visited) {
  if (IsRetired(item)) return true;
  // Marked before the descent, so a cycle such as A to B to A ends instead of recursing forever.
  visited.insert(item);
  for (const auto& [linked, count] : item->links_to_) {
    if (visited.contains(linked)) continue;
    if (AnyLinkedDeleted(linked, visited)) return true;
  }
  return false;
}

bool DocumentItem::HasDeletedLink(const DocumentItem* item) {
  // An item without links answers false even when it is itself retired, so this test must come
  // before the next.
  if (item->links_to_.empty()) return false;
  if (IsRetired(item)) return true;
  std::unordered_set<const DocumentItem*> visited;
  for (const auto& [linked, count] : item->links_to_) {
    if (AnyLinkedDeleted(linked, visited)) return true;
  }
  return false;
}

HistoryItem::HistoryItem(Document& document, std::int64_t version_key)
    : DocumentItem(document, kHistoryItemCost), version_key_(version_key) {
  // Made in the version's slot, under the item cache's lock.
  const auto found = document.versions().find(version_key);
  if (found != document.versions().end()) {
    history_time_ = found->second.history_time;
    details_ = found->second.details;
  }
}

Document::Document(DocumentCache& cache) : cache_(cache) {}

Document::Document(DocumentCache& cache, std::int64_t dkey) : dkey_(dkey), cache_(cache) {}

Document& Document::CreateNew(DocumentCache& cache) {
  auto document = std::make_unique<Document>(cache);
  // make_unique cannot reach this protected constructor; Document can, as a friend.
  document->current_item_.reset(new DocumentItem(*document, DocumentItem::NewDocument{}));
  // The creator's hold on the new item, given back when it releases the
  // item's write lock.
  document->Pin();
  const std::optional<std::int64_t> key = document->current_item_->root_record().Key();
  document->dkey_.store(key.value_or(-1), std::memory_order_release);
  // Read before the call: argument order is unspecified, so the pointer could already be moved
  // from when dkey() ran.
  const std::int64_t dkey = document->dkey();
  return cache.FileNew(dkey, std::move(document));
}

Document::~Document() {
  // The release list holds retired items; what is still held after the
  // bounded wait is left to its holders.
  (void)release_list_.Clear();
  // Items hold a reference to this document, so they are destroyed while its members still exist.
  versions_.clear();
  current_item_.reset();
  (void)release_list_.Purge(true);
  (void)FreeHistoryListText();
}

uint64_t Document::FreeHistoryListText() {
  // The exchange hands the text to one caller only; a second call finds null, deletes nothing and
  // answers 0.
  std::string* text = history_list_.exchange(nullptr, std::memory_order_acq_rel);
  const uint64_t size = text != nullptr ? text->size() : 0;
  history_list_length_.store(0, std::memory_order_release);
  delete text;
  return size;
}

uint64_t Document::Size() const {
  if (IsListed()) return const_cast<EntryReleaseList&>(release_list_).TotalSize();
  return Length();
}

}  // namespace vantorel
