#pragma once
// Everything one save request holds: the queued documents it saves, the
// attached documents it locked, and the map of the items it pinned for its
// attached-document fields, with the release of all of it after the save.
// Queued documents are write-locked in ItemOrder, so that every saver takes
// them in one order.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "definitions/attached_document_save.h"
#include "foundation/buffer/buffer.h"

namespace vantorel {

class DocumentItem;

struct QueuedSaveDocument {
  DocumentItem* item = nullptr;  // the document's root item, or none
  bool write_locked = false;
  NSquemot::Buffer success_text;
  NSquemot::Buffer failure_text;
};

struct AttachedSaveDocument {
  DocumentItem* item = nullptr;
  bool changed = false;
};

class SaveLockSet final : public SaveKeyMap {
 public:
  SaveLockSet() = default;
  // Frees the lists and the map; no lock is touched.
  ~SaveLockSet() = default;

  // Lock order: by the node definition of the root items (address), then by
  // dkey ascending.
  static bool ItemOrder(const QueuedSaveDocument& a, const QueuedSaveDocument& b);

  // Appends `entry` (may be none) to the list of `item`; true when it is the
  // item's first entry, so that each item carries one pin from the set.
  bool Add(DocumentItem& item, QueuedSaveDocument* entry);
  // SaveKeyMap: enters the acquired root item under the queued document
  // being prepared (the last one queued).
  [[nodiscard]] bool Add(CachedDocument& document, NSquemot::Buffer& reply) override;

  // Releases the queued documents (a write-locked one is also removed from
  // its cache, so that its next reader loads it again) and unpins every key
  // item. Only the caller's own write locks are released.
  void ReleaseItems();
  // Releases the attached documents (unless keep_locks), then the caller's
  // own write locks on the key items.
  void ReleaseAttached();
  // Releases fully the caller's write locks on the key items and their
  // trees.
  void ReleaseOwnWriteLocks();

  std::vector<std::unique_ptr<QueuedSaveDocument>>& queued() { return queued_; }
  std::vector<AttachedSaveDocument>& attached() { return attached_; }
  void set_keep_locks(bool keep) { keep_locks_ = keep; }
  const std::map<std::uintptr_t, std::vector<QueuedSaveDocument*>>& key_map() const { return key_map_; }

 private:
  std::vector<std::unique_ptr<QueuedSaveDocument>> queued_;
  std::vector<AttachedSaveDocument> attached_;
  bool keep_locks_ = false;
  std::map<std::uintptr_t, std::vector<QueuedSaveDocument*>> key_map_;
};

// Which reply text CollectPendingEntries moves.
enum class PendingText { kSuccess = 0, kFailure = 1 };

// Moves the chosen reply text of every queued document into `reply` and
// clears the other.
void CollectPendingEntries(std::vector<std::unique_ptr<QueuedSaveDocument>>& queued, NSquemot::Buffer& reply,
                           PendingText which);

}  // namespace vantorel
