/*
 * Builds, searches and marks the tree of records that holds an item's data. A record owns its
 * field values, in a vector sorted by field address, and its child sets, which own the child
 * records; parent, item and key value are plain pointers. Changes set flags that travel up through
 * the parents, so that clearing can skip untouched branches. An attached record files proxies as
 * its values and passes order and deletion on to the record behind its link.
 */
#include "documents/node_record.h"

#include <algorithm>
#include <functional>

#include "definitions/nodes/attached_document_definition.h"
#include "documents/document.h"
#include "documents/proxy_field_value.h"
#include "documents/typed_field_value.h"

namespace vantorel {

NodeRecord::NodeRecord(DocumentItem* item, const NodeDefinition& node, NodeRecord* parent)
    : parent_(parent), node_(node), item_(item) {
  AddMemory(kNodeRecordCost);
}

NodeRecord::~NodeRecord() = default;

// Costs add up along the constructors: an ItemRecord charges kNodeRecordCost in its base and then
// kItemRecordCost. A record without an item charges nothing.
void NodeRecord::AddMemory(std::int64_t bytes) const {
  if (item_ != nullptr) item_->AddMemory(bytes);
}

std::optional<std::int64_t> NodeRecord::Key() const {
  if (key_value_ == nullptr) return std::nullopt;
  return key_value_->GetInt64();
}

// A value inside a block has no allocation of its own, so only its destructor runs here; the
// memory goes when the block does.
void FieldValueRelease::operator()(FieldValue* value) const {
  if (in_block) {
    value->~FieldValue();
  } else {
    delete value;
  }
}

namespace {

// std::less orders unrelated pointers reliably, which a plain < does not promise. Value and
// FileValue must search by this same order.
bool FieldValueEntryBefore(const FieldValueEntry& entry, const FieldDefinition* field) {
  return std::less<const FieldDefinition*>()(entry.first, field);
}

}  // namespace

// Inserting at the lower bound keeps the vector sorted. Filing a field a second time destroys its
// earlier value, so pointers to that one must be gone by then.
FieldValue& NodeRecord::FileValue(const FieldDefinition& field, std::unique_ptr<FieldValue> value) {
  const auto at = std::lower_bound(values_.begin(), values_.end(), &field, FieldValueEntryBefore);
  if (at != values_.end() && at->first == &field) {
    at->second = FieldValuePtr(value.release());
    return *at->second;
  }
  return *values_.emplace(at, &field, FieldValuePtr(value.release()))->second;
}

// A record gets one such block at most: a second call answers null instead of freeing memory that
// values may still occupy. The bytes are uninitialised.
unsigned char* NodeRecord::MakeValueBlock(std::size_t bytes) {
  if (value_block_ != nullptr) return nullptr;
  value_block_ = std::make_unique_for_overwrite<unsigned char[]>(bytes);
  return value_block_.get();
}

// Nothing is searched here, so the caller must append in ascending order of field address and each
// field once; otherwise the binary search in Value misses entries.
FieldValue& NodeRecord::AppendBlockValue(const FieldDefinition& field, FieldValue* value) {
  return *values_.emplace_back(&field, FieldValuePtr(value, FieldValueRelease{true})).second;
}

FieldValue* NodeRecord::Value(const FieldDefinition& field) const {
  const auto at = std::lower_bound(values_.begin(), values_.end(), &field, FieldValueEntryBefore);
  return at != values_.end() && at->first == &field ? at->second.get() : nullptr;
}

ChildSet& NodeRecord::ChildSetOf(const NodeDefinition& node) {
  std::unique_ptr<ChildSet>& slot = child_sets_[&node];
  if (slot == nullptr) slot = std::make_unique<ChildSet>(node);
  return *slot;
}

// A set already held for the same node is destroyed together with its records.
ChildSet& NodeRecord::AdoptChildSet(std::unique_ptr<ChildSet> set) {
  std::unique_ptr<ChildSet>& slot = child_sets_[&set->node()];
  slot = std::move(set);
  return *slot;
}

ChildSet* NodeRecord::FindChildSet(const NodeDefinition& node) const {
  const auto it = child_sets_.find(&node);
  return it != child_sets_.end() ? it->second.get() : nullptr;
}

// The walk stops at the first marked record, because a marked record implies marked ancestors.
// Setting kRecordChangedBelow without marking the parents would leave changes that ClearChanged
// does not reach.
void NodeRecord::MarkChangedUpwards(NodeRecord* record) {
  for (; record != nullptr && (record->flags_ & kRecordChangedBelow) == 0; record = record->parent_) {
    record->AddFlags(kRecordChangedBelow);
  }
}

void NodeRecord::MarkRecordChanged() {
  // Read before the flags are added; afterwards the mark would be there in any case and the
  // parents would not be told.
  const bool was_marked = (flags_ & kRecordChangedBelow) != 0;
  AddFlags(kRecordChanged | kRecordChangedBelow);
  if (!was_marked) MarkChangedUpwards(parent_);
}

void NodeRecord::ClearChanged() {
  for (auto& [node, set] : child_sets_) {
    for (const std::unique_ptr<NodeRecord>& record : set->records()) {
      if ((record->flags_ & kRecordChangedBelow) != 0) record->ClearChanged();
    }
  }
  // This drops kRecordNew as well as the change marks.
  flags_ = 0;
}

// A search without a key for the record's own node answers the record itself. When a set for the
// node exists here, its answer is final, even null; `search_further` runs only without such a set.
template <typename Search>
NodeRecord* NodeRecord::SearchOwnSets(const NodeDefinition& node, std::optional<std::int64_t> key,
                                      Search search_further) {
  if (!key.has_value() && &node == &node_) return this;
  if (ChildSet* set = FindChildSet(node)) return key.has_value() ? set->Find(*key) : set->First();
  return search_further();
}

// Goes down only through sets whose node has a key field but no table, and there only into the
// first record.
NodeRecord* NodeRecord::FindChildRecord(const NodeDefinition& node, std::optional<std::int64_t> key) {
  return SearchOwnSets(node, key, [&]() -> NodeRecord* {
    for (auto& [child_node, set] : child_sets_) {
      if (child_node->HasTable() || child_node->key_field == nullptr) continue;
      NodeRecord* first = set->First();
      if (first == nullptr) continue;
      if (NodeRecord* found = first->FindChildRecord(node, key)) return found;
    }
    return nullptr;
  });
}

NodeRecord* NodeRecord::FindRecordInTree(const NodeDefinition& node, std::optional<std::int64_t> key) {
  return SearchOwnSets(node, key, [&]() -> NodeRecord* {
    // A node with a table is sought only below sets that have tables themselves; for a node
    // without one, all sets are entered.
    const bool any_set = !node.HasTable();
    for (auto& [child_node, set] : child_sets_) {
      if (!any_set && !child_node->HasTable()) continue;
      for (const std::unique_ptr<NodeRecord>& record : set->records()) {
        if (NodeRecord* found = record->FindRecordInTree(node, key)) return found;
      }
    }
    return nullptr;
  });
}

// Each branch ends at the first set found for the node, so sets of the same node nested deeper are
// not listed. An empty set is listed too.
void NodeRecord::ListChildRecords(const NodeDefinition& node, std::vector<ChildSet*>& out) {
  if (ChildSet* set = FindChildSet(node)) {
    out.push_back(set);
    return;
  }
  for (auto& [child_node, set] : child_sets_) {
    for (const std::unique_ptr<NodeRecord>& record : set->records()) record->ListChildRecords(node, out);
  }
}

ItemRecord::ItemRecord(DocumentItem* item, const NodeDefinition& node, NodeRecord* parent)
    : NodeRecord(item, node, parent) {
  AddMemory(kItemRecordCost);
}

// Record and value room come from one allocation: with `value_bytes` 64, the 64 bytes after the
// record are the room that TakeValueRoom hands out.
std::unique_ptr<ItemRecord> ItemRecord::MakeForRead(DocumentItem* item, const NodeDefinition& node, NodeRecord* parent,
                                                    std::size_t value_bytes) {
  // The room starts right after the record, as aligned as the record is.
  static_assert(alignof(ItemRecord) >= 8 && sizeof(ItemRecord) % alignof(ItemRecord) == 0);
  std::unique_ptr<ItemRecord> record(new (TrailingBytes{value_bytes}) ItemRecord(item, node, parent));
  record->value_room_ = reinterpret_cast<unsigned char*>(record.get()) + sizeof(ItemRecord);
  record->value_room_bytes_ = value_bytes;
  return record;
}

// The room is given out once. A request of 80 bytes against a room of 64 falls back to
// MakeValueBlock and leaves the room for a later, smaller one; null means that the block is taken
// too.
unsigned char* ItemRecord::TakeValueRoom(std::size_t bytes) {
  if (value_room_ == nullptr || value_room_bytes_ < bytes) return MakeValueBlock(bytes);
  unsigned char* room = value_room_;
  value_room_ = nullptr;
  return room;
}

ItemRecord::ItemRecord(DocumentItem* item, const NodeDefinition& node, NodeRecord* parent, WithValues)
    : NodeRecord(item, node, parent) {
  AddFlags(kRecordNew);
  AddMemory(kItemRecordCost);
  FieldDefinition* key_field = node.key_field;
  FieldValue* key_value = nullptr;
  if (key_field != nullptr) {
    // The constructor makes it the record's key value.
    key_value = &FileValue(*key_field, std::make_unique<TypedFieldValue>(*key_field, *this));
    set_key_value(key_value);
  }
  // The ordered list follows current_fields, with the key value, built above, at its own place.
  // Fields that are not stored get no value here, except the key.
  for (const auto& [id, field] : node.current_fields) {
    if (!field->IsStored()) continue;
    if (field == key_field) {
      ordered_values_.push_back(key_value);
      continue;
    }
    ordered_values_.push_back(&FileValue(*field, std::make_unique<TypedFieldValue>(*field, *this)));
  }
}

ItemRecord::~ItemRecord() = default;

void ItemRecord::ClearChanged() {
  NodeRecord::ClearChanged();
  // The cast is unchecked, so an item record may hold only TypedFieldValue values.
  for (const auto& [field, value] : values()) static_cast<TypedFieldValue*>(value.get())->ClearChangedFlag();
}

void ItemRecord::SetOrder(std::int64_t order) {
  order_ = order;
  MarkRecordChanged();
}

void ItemRecord::SetDeleted(bool deleted) {
  deleted_ = deleted ? 1 : 0;
  MarkRecordChanged();
}

RecordLinkMap& ItemRecord::EnsureLinkMap() {
  if (link_map_ == nullptr) {
    link_map_ = std::make_unique<RecordLinkMap>();
    AddMemory(kRecordLinkMapCost);
  }
  return *link_map_;
}

// The link value becomes the key but is not filed among this record's own values.
AttachedRecord::AttachedRecord(DocumentItem* item, const AttachedDocumentDefinition& node, NodeRecord* parent,
                               FieldValue* link_value, bool history)
    : NodeRecord(item, node, parent) {
  AddMemory(kAttachedRecordCost);
  set_key_value(link_value);
  MakeProxies(node, history);
}

void AttachedRecord::MakeProxies(const AttachedDocumentDefinition& node, bool history) {
  if (history) {
    for (const auto& [id, field] : node.fields) {
      FileValue(*field, std::make_unique<ProxyFieldValue>(*field, *this, nullptr));
    }
  } else {
    for (const auto& [id, field] : node.current_fields) {
      FileValue(*field, std::make_unique<ProxyFieldValue>(*field, *this, nullptr));
    }
  }
}

// The holder is the record in which the link value lies, whether typed or proxy. A null link fails
// both casts and gives null.
NodeRecord* AttachedRecord::LinkRecord() const {
  FieldValue* link = key_value();
  if (auto* typed = dynamic_cast<TypedFieldValue*>(link)) return typed->record();
  if (auto* proxy = dynamic_cast<ProxyFieldValue*>(link)) return &proxy->record();
  return nullptr;
}

std::int64_t AttachedRecord::OrderNumber() const {
  NodeRecord* holder = LinkRecord();
  return holder != nullptr ? holder->OrderNumber() : kNoOrder;
}

// The target is used only when the link has no holder. This record is marked in either case, so
// that its own parents learn of the change.
void AttachedRecord::SetOrder(std::int64_t order) {
  if (NodeRecord* holder = LinkRecord()) {
    holder->SetOrder(order);
  } else if (target_ != nullptr) {
    target_->SetOrder(order);
  }
  MarkRecordChanged();
}

void AttachedRecord::SetDeleted(bool deleted) {
  if (NodeRecord* holder = LinkRecord()) {
    holder->SetDeleted(deleted);
  } else if (target_ != nullptr) {
    target_->SetDeleted(deleted);
  }
  MarkRecordChanged();
}

ChildSet::ChildSet(const NodeDefinition& node) : node_(node), by_key_(8) { by_key_.max_load_factor(1.0F); }

ChildSet::~ChildSet() = default;

// With a duplicate key, try_emplace keeps the first record for Find, while the later one still
// joins the list.
void ChildSet::Add(std::int64_t key, std::unique_ptr<NodeRecord> record) {
  lowest_key_ = std::min(lowest_key_, key);
  by_key_.try_emplace(key, record.get());
  NodeRecord& added = *record;
  records_.push_back(std::move(record));
  if (node_.HasTable()) {
    // AsItemRecord may answer a different record, hence the comparison. Numbers start at 1, as the
    // record is already in the list.
    if (ItemRecord* row = added.AsItemRecord(); row == &added)
      row->NumberRow(static_cast<std::int64_t>(records_.size()));
  }
}

void ChildSet::Reserve(std::size_t count) {
  // At least doubling keeps repeated small requests from copying the list each time: capacity 10
  // and count 11 give 20.
  if (records_.capacity() < count) records_.reserve(std::max(count, 2 * records_.capacity()));
  by_key_.reserve(count);
}

// Ownership passes to the caller; the answer is null when the list does not hold `record`.
std::unique_ptr<NodeRecord> ChildSet::Remove(std::int64_t key, NodeRecord* record) {
  by_key_.erase(key);
  std::unique_ptr<NodeRecord> removed;
  for (auto it = records_.begin(); it != records_.end();) {
    if (it->get() == record) {
      removed = std::move(*it);
      it = records_.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

// Records of equal order keep their sequence. The key map points at the records, not at positions,
// so it stays valid.
void ChildSet::SortByOrder() {
  std::stable_sort(records_.begin(), records_.end(),
                   [](const auto& a, const auto& b) { return NodeRecord::CompareOrder(a.get(), b.get()); });
}

NodeRecord* ChildSet::Find(std::int64_t key) const {
  const auto it = by_key_.find(key);
  return it != by_key_.end() ? it->second : nullptr;
}

}  // namespace vantorel
