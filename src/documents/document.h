#pragma once
// A loaded document: one per document key and type, filed in its type's
// DocumentCache. Its current version is a DocumentItem whose root record
// holds the values of the type's root node and everything below; old
// versions are HistoryItems in its version map.
//
// Both are cache entries: born write-held by the thread that builds them,
// deleted only once idle (no reader, pin or writer), from a release list
// when they were retired while still held. Items link to the items of other
// documents that their records use; links are counted, never owned.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "documents/node_record.h"
#include "foundation/cache/cache_entry.h"
#include "foundation/cache/sized_abstract_cache.h"

namespace vantorel {

class Document;
class DocumentCache;
class HistoryItem;

// What an item adds to its own memory size when it is built.
inline constexpr std::int64_t kDocumentItemCost = 552;
inline constexpr std::int64_t kHistoryItemCost = 1112;

// The item flags byte.
inline constexpr std::uint8_t kItemHandledBySave = 0x01;
inline constexpr std::uint8_t kItemSaveMark = 0x02;

// The release list a document or an item embeds: retired entries that may
// still be held wait here until idle.
class EntryReleaseList final : public NSquemot::SizedAbstractCache {
 public:
  // Deletes what is idle, waiting a bounded time for the rest.
  uint64_t Clear() override { return Purge(true); }
  // Deletes what is idle; the entries here were retired already, so age
  // does not matter.
  uint64_t PurgeByAge(int64_t /*cut_off*/) override { return Purge(false); }
  uint64_t SizeByAge(int64_t /*now*/, NSquemot::AgeSums* /*sums*/) override { return TotalSize(); }
};

// One history version of a document.
struct VersionEntry {
  std::int64_t version_key = 0;
  std::unique_ptr<HistoryItem> item;  // the loaded version, or null
};

class DocumentItem : public NSquemot::SizedCacheEntry {
 public:
  // An item whose root record has no values yet (the read fills them).
  explicit DocumentItem(Document& document);
  ~DocumentItem() override;

  virtual bool IsHistory() const { return false; }
  virtual bool IsCurrent() const { return true; }

  // Items keep no text of their own.
  const char* Data() const override { return nullptr; }
  uint64_t Length() const override { return 0; }
  uint64_t Size() const override { return static_cast<uint64_t>(memory_size()); }

  // After a save: drops the pending history stamp, clears the handled bit
  // and the change marks of every record and value.
  void ClearChanged();

  // Counted links to and from the items of other documents.
  void LinkTo(DocumentItem* other);
  void UnlinkTo(DocumentItem* other, std::uint16_t count);
  void LinkFrom(DocumentItem* other);
  void UnlinkFrom(DocumentItem* other, std::uint16_t count);

  // Whether the item or its document, or anything it links to, directly or
  // not, is retired.
  static bool AnyLinkedDeleted(const DocumentItem* item, std::unordered_set<const DocumentItem*>& visited);
  // Whether an item that links to others is retired or links to something
  // retired; false for an item without links.
  static bool HasDeletedLink(const DocumentItem* item);

  void AddMemory(std::int64_t bytes) { memory_size_.fetch_add(bytes, std::memory_order_relaxed); }
  std::int64_t memory_size() const { return memory_size_.load(std::memory_order_relaxed); }
  ItemRecord& root_record() { return root_record_; }
  Document& document() const { return document_; }
  std::uint8_t item_flags() const { return item_flags_.load(std::memory_order_acquire); }
  void SetItemFlags(std::uint8_t bits) { item_flags_.fetch_or(bits, std::memory_order_acq_rel); }
  const std::unordered_map<DocumentItem*, std::uint16_t>& links_to() const { return links_to_; }
  const std::unordered_map<DocumentItem*, std::uint16_t>& linked_by() const { return linked_by_; }
  NSquemot::SizedAbstractCache& release_list() { return release_list_; }

 protected:
  struct NewDocument {};
  // The current item of a new document: its root record with the initial
  // values of the root node.
  DocumentItem(Document& document, NewDocument);
  DocumentItem(Document& document, std::int64_t cost);

 private:
  friend class Document;

  EntryReleaseList release_list_;
  std::atomic<std::int64_t> memory_size_;
  ItemRecord root_record_;
  std::atomic<std::uint8_t> item_flags_{0};
  std::unordered_map<DocumentItem*, std::uint16_t> links_to_;   // under the item's write lock
  std::unordered_map<DocumentItem*, std::uint16_t> linked_by_;  // under the item's write lock
  Document& document_;
};

class HistoryItem final : public DocumentItem {
 public:
  HistoryItem(Document& document, std::int64_t version_key);

  bool IsHistory() const override { return true; }
  bool IsCurrent() const override { return false; }
  std::int64_t version_key() const { return version_key_; }

 private:
  std::int64_t version_key_;
};

class Document final : public NSquemot::SizedCacheEntry {
 public:
  // Builds a new document (one not in the database yet) with its current
  // item, both write-held by the calling thread and the document pinned
  // once for the creator, and files it in `cache` under the key its root
  // record was given. Owned by the cache.
  static Document& CreateNew(DocumentCache& cache);
  // A document read from the database, whose current item is added later.
  explicit Document(DocumentCache& cache);
  // Retires what the release list holds and frees the version map.
  ~Document() override;

  // The cached history-list text and its length; empty until built.
  const char* Data() const override { return history_list_text_.get(); }
  uint64_t Length() const override { return static_cast<uint64_t>(history_list_length_); }
  // On a release list: what its own release list holds; otherwise the
  // history-list length.
  uint64_t Size() const override;

  // The document key; -1 until the root item exists.
  std::int64_t dkey() const { return dkey_.load(std::memory_order_acquire); }
  // The current version; null after unloading. Guarded by the release
  // list's lock words.
  DocumentItem* current_item() const { return current_item_.get(); }
  std::map<std::int64_t, VersionEntry>& versions() { return versions_; }
  DocumentCache& cache() const { return cache_; }
  NSquemot::SizedAbstractCache& release_list() { return release_list_; }

 private:
  EntryReleaseList release_list_;
  std::unique_ptr<DocumentItem> current_item_;
  std::unique_ptr<char[]> history_list_text_;
  std::int32_t history_list_length_ = 0;
  std::map<std::int64_t, VersionEntry> versions_;
  std::atomic<std::int64_t> dkey_{-1};
  DocumentCache& cache_;
};

}  // namespace vantorel
