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
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "definitions/type_document_cache.h"
#include "documents/node_record.h"
#include "documents/role_xml_entry.h"
#include "documents/visited_items.h"
#include "foundation/cache/cache_entry.h"
#include "foundation/cache/cache_lookup.h"
#include "foundation/cache/sized_abstract_cache.h"
#include "foundation/sync/basic_lock.h"
#include "foundation/time/date_time_fields.h"

namespace vantorel {

class Database;
class Document;
class DocumentCache;
class HistoryItem;
class HistoryStamp;
class SaveHost;
struct SaveOutputs;
class ServerDatabase;
struct HistoryAttributes;
struct SaveCaller;
struct DocumentAgeSums;
struct DocumentCutOffs;

// What an item adds to its own memory size when it is built.
inline constexpr std::int64_t kDocumentItemCost = 552;
inline constexpr std::int64_t kHistoryItemCost = 1112;

// What a node of an item's role-XML map adds to the entry's size.
inline constexpr uint64_t kRoleXmlNodeCost = 32;

// The item flags byte.
inline constexpr std::uint8_t kItemHandledBySave = 0x01;
// Set while the item's tree is resolved after a read, or saved.
inline constexpr std::uint8_t kItemSaveMark = 0x02;
// A retired item whose deletion check has passed once.
inline constexpr std::uint8_t kItemDismantled = 0x04;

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

// The presence bits of a version's optional columns.
inline constexpr std::uint8_t kVersionHasLabel = 0x01;
inline constexpr std::uint8_t kVersionHasHistoryDate = 0x02;
inline constexpr std::uint8_t kVersionHasOptionA = 0x04;
inline constexpr std::uint8_t kVersionHasOptionB = 0x08;
inline constexpr std::uint8_t kVersionHasHistoryKey = 0x10;
inline constexpr std::uint8_t kVersionHasImpersonator = 0x20;

// The longest version text and label a version keeps, in characters.
inline constexpr std::size_t kVersionTextMaximum = 32;
inline constexpr std::size_t kHistoryLabelMaximum = 200;

// What the history list tells of one version besides its id and time.
struct VersionDetails {
  std::uint8_t presence = 0;  // kVersionHas... bits
  NSquemot::DateTimeFields history_date{};
  std::uint8_t option_a = 0;
  std::uint8_t option_b = 0;
  std::int64_t author = 0;
  std::int64_t impersonator = 0;
  std::int64_t history_key = 0;
  std::u16string version;  // at most kVersionTextMaximum characters
  std::u16string label;    // at most kHistoryLabelMaximum characters
};

// One history version of a document.
struct VersionEntry {
  std::int64_t version_key = 0;             // the history id
  std::unique_ptr<HistoryItem> item;        // the loaded version, or null
  NSquemot::DateTimeFields history_time{};  // the time of the change, universal time
  VersionDetails details;
};

// Items are locked with the entry lock words. Every read hold, pin and
// outermost write hold of an item also counts one pin of its document, so a
// document with a held item is never idle; a re-entered write level counts
// none. An item is write-held by the calling thread when its guard is set,
// its reader counter is odd and its owner is the caller.
class DocumentItem : public NSquemot::SizedCacheEntry, public CachedDocument {
 public:
  // An item whose root record has no values yet (the read fills them).
  explicit DocumentItem(Document& document);
  // Takes itself out of the link maps of the items it links and of those
  // linking it. The item must be idle (it comes from a release list).
  ~DocumentItem() override;

  // Pins: item pin and document pin +1 / -1.
  void AddRef() override;
  void Release() override;
  // One try at a read hold (and a document pin); both undone when a writer
  // holds or takes the item.
  [[nodiscard]] bool TryLockRead();
  void ReleaseReadLock();
  // Blocking write lock, re-entrant; true when newly acquired.
  bool LockWrite();
  // One try; true when held afterwards (new or re-entered).
  [[nodiscard]] bool TryLockWrite();
  // Releases one level; true when the lock was fully released.
  bool ReleaseWriteLock();
  // Releases every level of the caller's write lock at once.
  void ReleaseWriteLockFully();
  bool IsWriteLockedByMe() const override { return NSquemot::EntryLockWords::IsWriteLockedByMe(); }

  // Tree walks over the item and every item reachable through its links,
  // depth first, each item once (`visited` is filled by the walk). The
  // items they lock are stamped with the current time, and so are their
  // documents.
  //
  // True when the whole tree is read-held (items the caller write-holds
  // count); false after releasing the read holds taken.
  [[nodiscard]] bool TryReadLockTree(VisitedItems& visited);
  // 0 on success; else the thread id of a writer holding an item of the
  // tree, after releasing the read holds taken.
  [[nodiscard]] uint32_t ReadLockTree(VisitedItems& visited);
  // True when the whole tree is write-held by the caller; false at the first
  // item held elsewhere (the levels taken stay taken, `visited` lists them).
  [[nodiscard]] bool TryWriteLockTree(VisitedItems& visited);
  // Write-locks the item, waiting while only readers hold it, then tries its
  // links. False with `blocking` set to the writer holding the item (after
  // releasing one level of what `visited` holds); false with `blocking`
  // untouched when a linked item is held elsewhere.
  [[nodiscard]] bool WriteLockTree(VisitedItems& visited, uint32_t& blocking);
  // Turns every read hold of the tree into a write lock; false at the first
  // failure.
  [[nodiscard]] bool UpgradeTree(VisitedItems& visited);
  // Releases the read holds of the tree (items the caller write-holds are
  // left as they are).
  void ReleaseReadLockTree(VisitedItems& visited);
  void ReleaseReadLockTree() override;
  // Releases one level of every item of the tree the caller write-holds.
  void ReleaseWriteLevelTree(VisitedItems& visited);
  // Releases fully the caller's write lock on the item and on every
  // reachable item it write-holds; other items end the walk on their branch.
  void ReleaseWriteLockTree();
  // Turns the caller's write holds on the reachable items, `root` (default:
  // this item) excluded, into one read hold each; the document pins stay.
  void DowngradeLinked(const DocumentItem* root = nullptr);

  // The deletion check: an item not retired is deletable when idle; a
  // retired one also needs every item it links or is linked by to be
  // retired and deletable, and its release list to be idle.
  bool CanDelete() const override;

  virtual bool IsHistory() const { return false; }
  virtual bool IsCurrent() const { return true; }

  // Items keep no text of their own.
  const char* Data() const override { return nullptr; }
  uint64_t Length() const override { return 0; }
  uint64_t Size() const override { return static_cast<uint64_t>(memory_size()); }

  // Writes the whole item for the role index into `dom` in mode 0 (current)
  // or 1 (history): the root record, then the rows that attached rows hang
  // on, pass by pass; a deleted such row stays only when an attached row
  // hangs on it, marked deleted="true".
  void WriteDom(QDomDocument& dom, std::uint16_t role_index, int mode);
  // The item's XML: WriteDom in the mode of the item's kind.
  virtual void WriteXml(QDomDocument& dom, std::uint16_t role_index);

  // After a save: drops the pending history stamp, clears the handled bit
  // and the change marks of every record and value.
  void ClearChanged();

  // Writes the changed records of the item, and first those of the linked
  // items with changes, to the main and the archive database inside the
  // caller's transactions, then the change stamps of the documents showing
  // them; files the new version, drops what the save made stale (role XML
  // of the item and its linkers, their versions, the query results) and
  // clears the change marks. `attributes` are the request's history
  // options, for the linked documents too unless `this_document_only`.
  // False, logged into `log`, leaves the rows written so far to the
  // caller's rollback.
  [[nodiscard]] virtual bool Save(Database& main, Database& archive, NSquemot::GeneralLog* log,
                                  const SaveCaller& caller, SaveOutputs& outputs, const HistoryAttributes& attributes,
                                  bool this_document_only);
  // A user's new password: Save in transactions of its own on both
  // connections (opened through `host` when the holders have none), then
  // the trigger procedures, then both commits. False leaves nothing
  // committed.
  [[nodiscard]] virtual bool SavePasswordChange(std::unique_ptr<ServerDatabase>& main,
                                                std::unique_ptr<ServerDatabase>& archive, SaveHost& host,
                                                NSquemot::GeneralLog* log, const SaveCaller& caller);
  // The stamp of the save under way; null outside a save.
  HistoryStamp* stamp() const { return stamp_.get(); }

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
  void ClearItemFlags(std::uint8_t bits) {
    item_flags_.fetch_and(static_cast<std::uint8_t>(~bits), std::memory_order_acq_rel);
  }
  const std::unordered_map<DocumentItem*, std::uint16_t>& links_to() const { return links_to_; }
  const std::unordered_map<DocumentItem*, std::uint16_t>& linked_by() const { return linked_by_; }
  NSquemot::SizedAbstractCache& release_list() { return release_list_; }

  // What unloading this item does to the items linking it: for a current
  // item UnloadLinkingDocuments, for a history item UnloadLinkingVersions.
  virtual void UnloadLinking() { UnloadLinkingDocuments(); }
  // Unloads the current item of every document whose item links this one
  // (those not retired).
  void UnloadLinkingDocuments();
  // The item's XML for `role` (the role number), read-held. A new entry is
  // filled by the cache's XML writer (when one is installed) and comes back
  // write-held, as does one the caller write-holds. A hit is counted for
  // current or history items by the kind of item.
  NSquemot::LookupResult<RoleXmlEntry> AcquireRoleXml(uint16_t role);
  // Retires every role-XML entry; answers the bytes freed now.
  uint64_t ClearRoleXml();
  // Retires the role-XML entries last used at or before `cut_off` and
  // before `grace`; answers the bytes freed.
  uint64_t PurgeRoleXml(std::int64_t grace, std::int64_t cut_off);
  // Calls visit(last use, size) for every role-XML entry in the map.
  template <typename Visit>
  void ForEachRoleXml(Visit visit) {
    NSquemot::ScopedReadHold hold(release_list_);
    for (const auto& [role, entry] : role_xml_) visit(entry->LastAccess(), entry->Size() + kRoleXmlNodeCost);
  }

  // Removes from their caches the documents of the items linking this one
  // (those not retired), so that their next readers load them again.
  void RemoveLinkingDocuments();

 protected:
  // The items linking this one as they are now. The unloads walk this copy:
  // they hold only a pin, while a reader holding the item's write lock may
  // link another item to it meanwhile.
  std::vector<DocumentItem*> LinkersNow();

  struct NewDocument {};
  // The current item of a new document: its root record with the initial
  // values of the root node.
  DocumentItem(Document& document, NewDocument);
  DocumentItem(Document& document, std::int64_t cost);

 private:
  friend class Document;

  // Sets the item's and its document's access time to `now`.
  void Stamp(std::int64_t now);
  bool TryWriteLockTreeAt(VisitedItems& visited, std::int64_t now, uint32_t* holder);
  bool TryReadLockTreeAt(VisitedItems& visited, std::int64_t now);
  uint32_t ReadLockTreeAt(VisitedItems& visited, std::int64_t now);
  void ReleaseWriteLockTreeOf(VisitedItems& visited);
  void DowngradeLinkedOf(const DocumentItem* root);
  bool CanDeleteRetired() const;

  EntryReleaseList release_list_;  // lock words of the role-XML map
  std::unordered_map<uint16_t, std::unique_ptr<RoleXmlEntry>> role_xml_;
  std::atomic<std::int64_t> memory_size_;
  ItemRecord root_record_;
  // From the start of a save until its change marks are cleared.
  std::unique_ptr<HistoryStamp> stamp_;
  std::atomic<std::uint8_t> item_flags_{0};
  std::unordered_map<DocumentItem*, std::uint16_t> links_to_;   // under the item's write lock
  std::unordered_map<DocumentItem*, std::uint16_t> linked_by_;  // under the item's write lock
  // Also taken for every change of linked_by_, which the unloads read
  // without the item's lock (LinkersNow).
  NSquemot::ListSpinWord linked_by_word_;
  Document& document_;
};

class HistoryItem final : public DocumentItem {
 public:
  HistoryItem(Document& document, std::int64_t version_key);

  bool IsHistory() const override { return true; }
  bool IsCurrent() const override { return false; }
  std::int64_t version_key() const { return version_key_; }
  // The history-mode XML, then the version's id, local date and time of
  // the change, author and version text on the first element written.
  void WriteXml(QDomDocument& dom, std::uint16_t role_index) override;
  void UnloadLinking() override { UnloadLinkingVersions(); }
  // Unloads, in every document whose history item links this one, that
  // item's version.
  void UnloadLinkingVersions();

 private:
  std::int64_t version_key_;
  // Copied from the version map when the item is made.
  NSquemot::DateTimeFields history_time_{};
  VersionDetails details_;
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
  Document(DocumentCache& cache, std::int64_t dkey);
  // Retires what the release list holds and frees the version map.
  ~Document() override;

  // The current root item locked with its tree: write-held when the caller
  // write-holds the root (one more level) or the root was created by this
  // call (then it has no values yet), else read-held. Null when the caller
  // must give up (deadlock victim, or three failed attempts while a linked
  // item stays held elsewhere); nothing of the tree is held then.
  DocumentItem* LockCurrent();
  // The same for one history version; null also when the version map has
  // no entry of that number.
  DocumentItem* LockVersion(std::int64_t version);
  // Never waits for a held item: `locked` is 1 when the tree is locked as
  // above, 0 when the root is only pinned.
  DocumentItem* TryLockCurrent(std::uint8_t& locked);
  // Null when the version map has no entry of that number.
  DocumentItem* TryLockVersion(std::int64_t version, std::uint8_t& locked);

  // A document not retired is deletable when idle; a retired one also needs
  // every item it still holds to pass its own check.
  bool CanDelete() const override;

  // Unloading, under the item cache's write lock: the item leaves its slot
  // for the release list and its linkers are unloaded. False when there was
  // no such item.
  bool UnloadCurrent();
  bool UnloadVersion(std::int64_t version);
  // Removes the documents linking its items from their caches and unloads
  // the current item and every version item.
  void UnloadAll();
  // Retires every version item and empties the version map; frees the
  // history-list text when the document is idle. Answers the bytes freed
  // now.
  uint64_t DropVersions();
  // Retires every item, frees the history-list text and empties the version
  // map; answers the bytes freed now.
  uint64_t ClearItems();
  // Retires the items and the history-list text unused since their group's
  // cut-off and before `grace`; answers the bytes freed.
  uint64_t PurgeItems(std::int64_t grace, const DocumentCutOffs& cut_offs);
  // Adds the document's entry and text, its items and their role XML to the
  // sums of their groups; answers their total. Notes the oldest item use.
  uint64_t CollectAgeSizes(DocumentAgeSums* sums, std::int64_t now);
  // The oldest last use among the items, as the last statistics pass saw it.
  std::int64_t oldest_item_access() const { return oldest_item_access_.load(std::memory_order_relaxed); }
  // Whether the document holds nothing: no root, no history text, no
  // versions.
  bool HoldsNoData();

  // The cached history-list text and its length; empty until built.
  const char* Data() const override {
    const std::string* text = history_list_.load(std::memory_order_acquire);
    return text != nullptr ? text->data() : nullptr;
  }
  // Read without a hold by the statistics: never through the text itself,
  // which a writer may free meanwhile.
  uint64_t Length() const override { return history_list_length_.load(std::memory_order_acquire); }

  // The cached list text; null until built. Only under a hold of the
  // document, which keeps writers from freeing it.
  const std::string* HistoryListText() const { return history_list_.load(std::memory_order_acquire); }

  // Reads the version map from the archive through the type's history
  // procedure, dropping the cached list text and the versions held so far.
  // The caller write-holds the document. False with the version map empty
  // when the read failed (reported into `sink`).
  [[nodiscard]] bool LoadHistoryList(Database& archive, NSquemot::GeneralLog* sink);
  // Builds the <history-list> text of the version map unless one is cached;
  // under a read hold of the document. Of two threads building at once the
  // first to store keeps its text.
  void BuildHistoryListText();
  // Files a version written by a save unless its id is there already, and
  // drops the cached list text. A document whose versions were never read
  // gets nothing (the next list reads them all) unless `new_document`: a
  // document saved for the first time has no other version.
  void FileVersion(std::int64_t history_id, const NSquemot::DateTimeFields& time_of_change,
                   const VersionDetails& details, bool new_document = false);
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
  // `version` < 0 with `current`: the root slot.
  DocumentItem* LockTree(bool current, std::int64_t version);
  DocumentItem* TryLockTree(bool current, std::int64_t version, std::uint8_t& locked);
  // The item of the slot, creating it when empty; under the item cache's
  // read hold, which becomes the write hold when it must create. Sets
  // `missing` when the version has no entry, `created` when made here.
  DocumentItem* SlotItem(bool current, std::int64_t version, bool& write_hold, bool& missing, bool& created);
  void UnloadSlot(bool current, std::int64_t version);
  void RecordItemHit(DocumentItem* root, std::int64_t previous_access, std::size_t items);

  EntryReleaseList release_list_;
  std::unique_ptr<DocumentItem> current_item_;
  // Frees the cached history-list text; answers its size. Only with no
  // reader of the text: the document write-held or idle.
  uint64_t FreeHistoryListText();

  // Stored once by compare-and-swap; freed under the document's write hold.
  std::atomic<std::string*> history_list_{nullptr};
  std::atomic<uint64_t> history_list_length_{0};
  std::map<std::int64_t, VersionEntry> versions_;
  std::atomic<std::int64_t> dkey_{-1};
  std::atomic<std::int64_t> oldest_item_access_{0};
  DocumentCache& cache_;
};

}  // namespace vantorel
