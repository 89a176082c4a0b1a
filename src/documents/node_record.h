#pragma once
// The records of a loaded document: the values of one node definition within
// an item, with a child set of rows for every child node that has records.
// ItemRecord is the record of a table node, AttachedRecord that of an
// attached-document node, whose values forward to the attached document's
// record. Maps are keyed by the definition objects' addresses, so loading
// and saving never look a name up; rows stay in read order beside the key
// maps.
//
// Record fields and values change only under the owning item's write lock.
#include <QDomDocument>
#include <QDomElement>
#include <boost/container/small_vector.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "definitions/rights/role_settings.h"
#include "foundation/log/general_log.h"
#include "foundation/time/date_time_fields.h"

namespace vantorel {

class AttachedDocumentDefinition;
struct ChangeArguments;
struct DeferredChildEntry;
class ChildSet;
class Database;
class DocumentItem;
class FieldDefinition;
class FieldValue;
class HistoryStamp;
struct FileReferenceInfo;
class ItemRecord;
class KeyRowFilter;
class NodeDefinition;
class ServerDatabase;
struct RecordReadPlan;
struct RecordReadPlans;
class RecordRowBlock;
struct RecordResolution;
struct SaveCaller;
struct SaveOutputs;
struct XmlPending;
class TypedFieldValue;

// The record's flags byte.
inline constexpr std::uint8_t kRecordChangedBelow = 0x01;  // this record or one below it changed
inline constexpr std::uint8_t kRecordChanged = 0x02;       // a value, the order or the deleted mark changed
inline constexpr std::uint8_t kRecordNew = 0x04;           // not yet in the database

// What each record part adds to its item's memory size.
inline constexpr std::int64_t kNodeRecordCost = 216;
inline constexpr std::int64_t kItemRecordCost = 216;
inline constexpr std::int64_t kAttachedRecordCost = 192;
inline constexpr std::int64_t kRecordLinkMapCost = 72;

inline constexpr std::int64_t kNoOrder = std::numeric_limits<std::int64_t>::max();

// For each non-null document-link field of a record, the root item of the
// linked document.
class RecordLinkMap : public RoleSettings {
 public:
  using Map = std::unordered_map<const FieldDefinition*, DocumentItem*>;
  Map links;
};

// Releases a record's value: deletes one made on its own, only destroys one
// made in the record's value block (the block goes with the record).
struct FieldValueRelease {
  bool in_block = false;
  void operator()(FieldValue* value) const;
};
using FieldValuePtr = std::unique_ptr<FieldValue, FieldValueRelease>;
// A record's values with their fields, sorted by the fields' addresses: a
// lookup is a binary search over a few pointers. The list keeps a row's
// first values in the record itself; a map of them took a node each.
using FieldValueEntry = std::pair<const FieldDefinition*, FieldValuePtr>;
inline constexpr std::size_t kRecordInlineValues = 8;
using FieldValueList = boost::container::small_vector<FieldValueEntry, kRecordInlineValues>;
// The same values in the node's field order (an item record's).
using OrderedFieldValues = boost::container::small_vector<FieldValue*, kRecordInlineValues>;

class NodeRecord {
 public:
  NodeRecord(const NodeRecord&) = delete;
  NodeRecord& operator=(const NodeRecord&) = delete;
  virtual ~NodeRecord();

  virtual ItemRecord* AsItemRecord() = 0;
  virtual bool HasRecord() const = 0;
  // Clears the change marks of this record and of every marked record below.
  virtual void ClearChanged();
  virtual std::int64_t OrderNumber() const = 0;
  virtual void SetOrder(std::int64_t order) = 0;
  virtual void SetDeleted(bool deleted) = 0;
  virtual bool IsDeleted() const = 0;
  virtual RecordLinkMap::Map* LinkMap() = 0;
  // Binds the attached records below to their targets after a read: files
  // the ones the read left under provisional keys under their link values,
  // in as many passes as it takes, then points their proxies at the
  // targets' values. `resolution` is null at the top-level call, which
  // repeats the passes while records are unresolved, fails with 1002020
  // on a pass that resolves nothing more, and at its end turns this
  // thread's write holds on the items the item links, and on the item
  // itself when this is its root record held at one level, into one read
  // hold each. Failures are logged to `sink` and `instance_log`; the item
  // stays write-held for the loader to drop.
  [[nodiscard]] virtual bool ResolveNewKeys(NSquemot::GeneralLog* sink, NSquemot::GeneralLog* instance_log,
                                            RecordResolution* resolution);
  // Copies every value of `other`, a record of the same node, into this
  // record's value of the same field, then the order number and the deleted
  // mark where they differ. False at the first value without a counterpart
  // here or whose copy fails; the values copied before stay.
  [[nodiscard]] virtual bool CopyValuesFrom(NodeRecord& other);

  // The record of `node` with `key` (the first one without a key) among the
  // children, or below children that are no table and have a key field.
  NodeRecord* FindChildRecord(const NodeDefinition& node, std::optional<std::int64_t> key);
  // The same, searching every record of the tree below.
  NodeRecord* FindRecordInTree(const NodeDefinition& node, std::optional<std::int64_t> key);
  // Every set of `node` in the tree below, one per parent record.
  void ListChildRecords(const NodeDefinition& node, std::vector<ChildSet*>& out);

  // Marks `record` and its ancestors as changed below, up to the first that
  // already is.
  static void MarkChangedUpwards(NodeRecord* record);
  // Sorts rows by their order numbers.
  static bool CompareOrder(const NodeRecord* a, const NodeRecord* b) { return a->OrderNumber() < b->OrderNumber(); }
  // A value of this record changed: bits 1 and 0, then upwards.
  void MarkValueChanged() {
    // Once marked, a record stays marked until the changes are cleared, so
    // the many settings of one record's values skip the walk up.
    constexpr std::uint8_t kMarked = kRecordChanged | kRecordChangedBelow;
    if ((flags_ & kMarked) != kMarked) MarkRecordChanged();
  }

  // The set of `node` under this record, created when missing.
  ChildSet& ChildSetOf(const NodeDefinition& node);
  ChildSet* FindChildSet(const NodeDefinition& node) const;
  // Reads the attached-document children of this record: one attached
  // record per link value of each attached node (under a provisional key
  // while the link comes from another attached record), then their own
  // attached children. `found` is left as it is: attached records read no
  // rows.
  [[nodiscard]] bool ReadAttachedChildren(Database& connection, bool& found, NSquemot::GeneralLog* sink,
                                          const NSquemot::DateTimeFields* at, RecordReadPlans& plans);
  FieldValue* Value(const FieldDefinition& field) const;
  // Whether the record of node `node_id` (and, below the root, of row
  // `row_key` unless it is -1) in this record's tree holds `text` in field
  // `field_id` and role index `role_index` may read that field; deleted
  // rows are passed over. With `info`, the name to show for the file (a
  // reference field shows its caption with the file's extension) and the
  // image flag are filled in.
  [[nodiscard]] bool MatchFileReference(std::uint16_t role_index, std::u16string_view text, std::uint32_t node_id,
                                        std::uint32_t field_id, std::int64_t row_key, FileReferenceInfo* info);
  // Writes this record for the role index in mode 0 (current) or 1
  // (history) below `parent_element`, into `element` when given: the
  // visible child nodes with their rows, then the visible fields. Rows that
  // attached rows hang on are filed in `pending` for the item's writer to
  // finish. Answers the record's element.
  QDomElement WriteDom(QDomDocument& dom, const QDomElement& parent_element, XmlPending& pending,
                       std::uint16_t role_index, int mode, QDomElement element);
  // Adds to the owning item's memory size (nothing without an item).
  void AddMemory(std::int64_t bytes) const;

  NodeRecord* parent() const { return parent_; }
  const NodeDefinition& node() const { return node_; }
  DocumentItem* item() const { return item_; }
  std::uint8_t flags() const { return flags_; }
  bool IsNew() const { return (flags_ & kRecordNew) != 0; }
  FieldValue* key_value() const { return key_value_; }
  void set_key_value(FieldValue* value) { key_value_ = value; }
  // The 64-bit key, or none while the record has no key value.
  std::optional<std::int64_t> Key() const;
  const FieldValueList& values() const { return values_; }
  const std::unordered_map<const NodeDefinition*, std::unique_ptr<ChildSet>>& child_sets() const { return child_sets_; }

 protected:
  NodeRecord(DocumentItem* item, const NodeDefinition& node, NodeRecord* parent);

  void AddFlags(std::uint8_t bits) { flags_ = static_cast<std::uint8_t>(flags_ | bits); }
  // Marks the record changed (bits 1 and 0) and its ancestors below-changed.
  void MarkRecordChanged();
  FieldValue& FileValue(const FieldDefinition& field, std::unique_ptr<FieldValue> value);
  // Room for `bytes` of values and their buffers in one allocation that
  // lives as long as the record (a read makes a row's values there: one
  // allocation and one free instead of two per char-like value); null when
  // the record has its block already.
  unsigned char* MakeValueBlock(std::size_t bytes);
  // Files a value made in the record's value block at the end of the list:
  // a first read appends a row's values in the order of their fields'
  // addresses, which keeps the list sorted without a search per value.
  FieldValue& AppendBlockValue(const FieldDefinition& field, FieldValue* value);
  // Makes room for `count` values at once.
  void ReserveValues(std::size_t count) { values_.reserve(values_.size() + count); }
  // Files a set built apart under its node, in place of any set there.
  ChildSet& AdoptChildSet(std::unique_ptr<ChildSet> set);

 public:
  // Drops the set of `node` with its records.
  void RemoveChildSet(const NodeDefinition& node) { child_sets_.erase(&node); }

 protected:
 private:
  // One resolution pass over the child sets.
  [[nodiscard]] bool ResolvePass(NSquemot::GeneralLog* sink, NSquemot::GeneralLog* instance_log,
                                 RecordResolution& resolution);

  template <typename Search>
  NodeRecord* SearchOwnSets(const NodeDefinition& node, std::optional<std::int64_t> key, Search search_further);

  NodeRecord* parent_;
  std::unordered_map<const NodeDefinition*, std::unique_ptr<ChildSet>> child_sets_;
  // Before the values: they are destroyed first.
  std::unique_ptr<unsigned char[]> value_block_;
  FieldValueList values_;
  std::uint8_t flags_ = 0;
  FieldValue* key_value_ = nullptr;
  const NodeDefinition& node_;
  DocumentItem* item_;
};

// The record of a table node.
class ItemRecord final : public NodeRecord {
 public:
  struct WithValues {};

  // A record whose values the read of the database binds and fills.
  ItemRecord(DocumentItem* item, const NodeDefinition& node, NodeRecord* parent);
  // The same, with `value_bytes` of room for its row's value block right
  // after it, in the record's own allocation: a row read costs one
  // allocation less.
  static std::unique_ptr<ItemRecord> MakeForRead(DocumentItem* item, const NodeDefinition& node, NodeRecord* parent,
                                                 std::size_t value_bytes);
  static void* operator new(std::size_t bytes) { return ::operator new(bytes); }
  static void operator delete(void* memory) { ::operator delete(memory); }
  // A new record (not yet in the database) with the initial values of every
  // field that has a column, in field-id order.
  ItemRecord(DocumentItem* item, const NodeDefinition& node, NodeRecord* parent, WithValues);
  ~ItemRecord() override;

  ItemRecord* AsItemRecord() override { return this; }
  bool HasRecord() const override { return true; }
  void ClearChanged() override;
  std::int64_t OrderNumber() const override { return order_; }
  void SetOrder(std::int64_t order) override;
  void SetDeleted(bool deleted) override;
  bool IsDeleted() const override { return deleted_ != 0; }
  RecordLinkMap::Map* LinkMap() override { return link_map_ != nullptr ? &link_map_->links : nullptr; }

  // The deleted mark as read from the __deleted__ column: a NULL reads as
  // not deleted. No change mark.
  void ReadDeleted(std::int64_t indicator, std::uint8_t bit) { deleted_ = indicator < 0 ? 0 : (bit != 0 ? 1 : 0); }
  // The order number a child set gives a row; no change mark.
  void NumberRow(std::int64_t order) { order_ = order; }
  RecordLinkMap& EnsureLinkMap();
  const OrderedFieldValues& ordered_values() const { return ordered_values_; }

  // Reads the record (its key `key`) and the rows below it through the
  // tables' read routines: the current rows, or with `at` the rows as they
  // were then. Only the item's root record reads its own row; `found` tells
  // whether it came (for a row below the root: whether rows came below it).
  // False on a database failure, reported into `sink`, with the statement
  // reset.
  [[nodiscard]] bool ReadTree(std::int64_t key, Database& connection, bool& found, NSquemot::GeneralLog* sink,
                              const NSquemot::DateTimeFields* at);

  // Writes this record (the root always, a row when it changed) through its
  // table's save routines on the main and the archive database, then its
  // changed rows below; the root first saves the linked items with changes
  // that are not being saved. Trigger procedures are filed in `outputs`,
  // the change stamps due in `stamp`. False at the first failure, logged.
  [[nodiscard]] bool Save(Database& main, Database& archive, HistoryStamp& stamp, const SaveCaller& caller,
                          SaveOutputs& outputs, NSquemot::GeneralLog* log);

  // Applies a save request's `element` for this record (src/documents/
  // change/): the marked fields, the rows and attached documents below, the
  // stamps, stored files, notices and mirrored user state. `deferred` is
  // null at the top-level call, which then retries the deferred children.
  // False, with a message in the request's log, leaves the values applied
  // so far for the caller to drop with the write-locked items.
  [[nodiscard]] bool ApplyChangeXml(const QDomElement& element, ChangeArguments& arguments,
                                    std::vector<DeferredChildEntry>* deferred);
  // Matches a child element of `parent` to its record in `set`, making a new
  // row or attached document as the element asks: 0 with `out` set, 1 skip
  // the element, 2 defer it, -1 failure (logged).
  [[nodiscard]] static int ResolveChildRecord(NodeRecord& parent, const NodeDefinition& child,
                                              const QDomElement& element, ChildSet& set, NodeRecord*& out,
                                              std::vector<DeferredChildEntry>* deferred, ChangeArguments& arguments);

 private:
  // The write of this record's own row on both databases.
  [[nodiscard]] bool SaveRow(Database& main, Database& archive, HistoryStamp& stamp, const SaveCaller& caller,
                             SaveOutputs& outputs, NSquemot::GeneralLog* log);

  // Makes a value per field from row `row` of the fetched block (text and
  // bin columns read from the statement, whose block holds that one row)
  // and files it; the values go on `read` in column order. False, logged,
  // when a text or bin read fails.
  [[nodiscard]] bool FileReadValues(Database& connection, const RecordReadPlan& plan, const RecordRowBlock& block,
                                    std::size_t row, std::vector<TypedFieldValue*>& read, NSquemot::GeneralLog* sink);
  // Room for a row's value block: what MakeForRead left after the record,
  // else a block of its own (MakeValueBlock).
  unsigned char* TakeValueRoom(std::size_t bytes);
  // The rows of every table child below this record, read set by set.
  [[nodiscard]] bool ReadChildren(Database& connection, bool& found, NSquemot::GeneralLog* sink,
                                  const NSquemot::DateTimeFields* at, RecordReadPlans& plans);

  OrderedFieldValues ordered_values_;  // in the node's field order
  std::unique_ptr<RecordLinkMap> link_map_;
  std::int64_t order_ = kNoOrder;
  std::uint8_t deleted_ = 0;
  // The room MakeForRead left after the record, until the read takes it.
  unsigned char* value_room_ = nullptr;
  std::size_t value_room_bytes_ = 0;

  struct TrailingBytes {
    std::size_t count;
  };
  static void* operator new(std::size_t bytes, TrailingBytes extra) { return ::operator new(bytes + extra.count); }
  static void operator delete(void* memory, TrailingBytes /*extra*/) { ::operator delete(memory); }
};

// The record of an attached-document node. Its values are proxies of the
// target record's values.
class AttachedRecord final : public NodeRecord {
 public:
  // The form the read of the database builds: the key value is the link
  // value, every field of the node (of its history map when `history`) gets
  // a proxy without targets; the targets are bound once the attached
  // document is known.
  AttachedRecord(DocumentItem* item, const AttachedDocumentDefinition& node, NodeRecord* parent, FieldValue* link_value,
                 bool history);
  // The form a change builds: the record is bound at once. A node showing
  // another type's documents acquires the linked document write-locked
  // (reading it through `holder` when it is not in memory; one that links
  // a retired item unloads this item's document), or, without a link
  // value, creates a new document and stores its key in the link value;
  // the item goes on `acquired`. With `filter` the role must see the
  // document's row: a hidden one logs 1002004 and, like a failed check,
  // leaves the record unresolved with the item released. A node showing a
  // row of this document finds it below the parent's record, or adds a new
  // row there without a link value. Unresolved: `target()` is null.
  AttachedRecord(DocumentItem* item, const AttachedDocumentDefinition& node, NodeRecord* parent, FieldValue* link_value,
                 std::unique_ptr<ServerDatabase>* holder, std::vector<DocumentItem*>& acquired,
                 NSquemot::GeneralLog* sink, KeyRowFilter* filter, std::uint16_t role);

  ItemRecord* AsItemRecord() override { return resolved_ != nullptr ? resolved_->AsItemRecord() : nullptr; }
  bool HasRecord() const override { return target_ != nullptr; }
  std::int64_t OrderNumber() const override;
  void SetOrder(std::int64_t order) override;
  void SetDeleted(bool deleted) override;
  bool IsDeleted() const override { return resolved_ != nullptr && resolved_->IsDeleted(); }
  RecordLinkMap::Map* LinkMap() override { return resolved_ != nullptr ? resolved_->LinkMap() : nullptr; }
  // Binds this record to its target when it has none yet (1002017 for a
  // document link whose document was not read, 1002016 for a row link to a
  // row that is not there), then resolves the records below it.
  [[nodiscard]] bool ResolveNewKeys(NSquemot::GeneralLog* sink, NSquemot::GeneralLog* instance_log,
                                    RecordResolution* resolution) override;

  // Whether the link value is known: a value of a row, or a proxy whose
  // attached record is bound.
  bool LinkKnown() const;
  // The item the link value's row links to under the link field, or null.
  DocumentItem* LinkedItem() const;
  // Points the proxies at `target`'s values.
  void Bind(NodeRecord& target);

  NodeRecord* target() const { return target_; }
  ItemRecord* resolved_target() const { return resolved_; }
  // The record that holds the link value, or null.
  NodeRecord* LinkRecord() const;

 private:
  // The resolving form's target of another type: the linked document's
  // item, write-held, or null.
  DocumentItem* AcquireLinkedDocument(const AttachedDocumentDefinition& node, std::unique_ptr<ServerDatabase>* holder,
                                      NSquemot::GeneralLog* sink, KeyRowFilter* filter, std::uint16_t role);
  // Makes the proxies, one per field of the node.
  void MakeProxies(const AttachedDocumentDefinition& node, bool history);

  NodeRecord* target_ = nullptr;
  ItemRecord* resolved_ = nullptr;
};

// The records of one child node under one parent record: a key map and the
// list in order of addition; the set owns them.
class ChildSet {
 public:
  explicit ChildSet(const NodeDefinition& node);
  ChildSet(const ChildSet&) = delete;
  ChildSet& operator=(const ChildSet&) = delete;
  ~ChildSet();

  // Files the record under `key` (an entry already there for the key stays)
  // and appends it; a row of a table node is numbered by its place.
  void Add(std::int64_t key, std::unique_ptr<NodeRecord> record);
  // Makes room for `count` records in all before a read adds a block of rows
  // (the list and the key map grow once per block, not row by row).
  void Reserve(std::size_t count);
  // Takes the record out of the list and the key's entry out of the map, and
  // hands it back.
  std::unique_ptr<NodeRecord> Remove(std::int64_t key, NodeRecord* record);
  NodeRecord* Find(std::int64_t key) const;
  // Orders the list by the records' order numbers, keeping equal ones as
  // they were.
  void SortByOrder();
  // The records filed under keys below zero, -1 first.
  std::vector<std::pair<std::int64_t, NodeRecord*>> ProvisionalRecords() const;
  // Takes the record out wherever it is filed; the lowest key follows the
  // keys that remain.
  std::unique_ptr<NodeRecord> Take(NodeRecord* record);
  NodeRecord* First() const { return records_.empty() ? nullptr : records_.front().get(); }
  std::int64_t lowest_key() const { return lowest_key_; }
  // The key a record without a key of its own is filed under.
  std::int64_t NextTemporaryKey() const { return lowest_key_ - 1; }
  const NodeDefinition& node() const { return node_; }
  const std::vector<std::unique_ptr<NodeRecord>>& records() const { return records_; }

 private:
  const NodeDefinition& node_;
  std::unordered_map<std::int64_t, NodeRecord*> by_key_;
  std::vector<std::unique_ptr<NodeRecord>> records_;
  std::int64_t lowest_key_ = 0;
};

}  // namespace vantorel
