// Linking a record tree after it was read: every attached record is bound
// to its target (another document's root record, or a row of this one),
// those the read filed under provisional keys move to their link values,
// and the proxies are pointed at the targets' values.
#include <algorithm>
#include <cstddef>
#include <string>

#include "definitions/fields/attached_field_definition.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/attached_document_definition.h"
#include "definitions/nodes/document_type.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/key_row_filter.h"
#include "documents/node_record.h"
#include "documents/proxy_field_value.h"
#include "documents/typed_field_value.h"
#include "documents/visited_items.h"
#include "foundation/text/utf.h"

namespace vantorel {

// The counters of one top-level resolution: the attached records a pass
// left unresolved, and the first of them for the report of a pass that
// resolves nothing more.
struct RecordResolution {
  std::size_t unresolved = 0;
  const AttachedRecord* first = nullptr;
  // The provisional (negative) key the record was filed under, or 0 when the record was reached
  // outside a provisional set.
  std::int64_t first_key = 0;
  bool final_pass = false;
};

namespace {

constexpr std::uint32_t kMsgRowLinkMissing = 1002016;
constexpr std::uint32_t kMsgDocumentLinkMissing = 1002017;
constexpr std::uint32_t kMsgRecordUnresolved = 1002020;
constexpr std::uint32_t kMsgHiddenByAdminFilter = 1002004;

// The resolving mark of an item: set while its tree is resolved.
constexpr std::uint8_t kItemResolving = kItemSaveMark;

// "type->table->column->key" of an attached record's link.
void ReportRecordLink(std::uint32_t id, const AttachedRecord& record, std::int64_t key, NSquemot::GeneralLog* sink,
                      NSquemot::GeneralLog* instance_log) {
  const auto& node = static_cast<const AttachedDocumentDefinition&>(record.node());
  std::string text = NSquemot::ToUtf8(node.document_type().name()) + "->";
  if (FieldDefinition* link = node.key_field; link != nullptr) {
    // A link field that stands for a data field is reported by that field's table and column.
    FieldDefinition* column = link->DataField() != nullptr ? link->DataField() : link;
    text += NSquemot::ToUtf8(std::u16string(column->node().TableName())) + "->" +
            NSquemot::ToUtf8(std::u16string(column->Name()));
  } else {
    text += NSquemot::ToUtf8(std::u16string(node.TableName())) + "->";
  }
  text += "->" + std::to_string(key);
  if (sink != nullptr) (void)sink->LogText(id, text.c_str());
  // Both parameters may be the same log; the comparison keeps the message from being written
  // twice.
  if (instance_log != nullptr && instance_log != sink) (void)instance_log->LogText(id, text.c_str());
}

bool IsDocumentLinkRecord(const AttachedRecord& record) {
  const FieldDefinition* link = static_cast<const AttachedDocumentDefinition&>(record.node()).key_field;
  return link != nullptr && link->IsDocumentForeignKey();
}

}  // namespace

// Without `resolution` this is the top-level call: it repeats whole passes, since binding one
// record can make the links shown by its proxies known to the next pass. It stops when nothing is
// left or the count no longer falls: passes leaving 3, 1, 0 succeed, while 3, 1, 1 reports the
// first waiting record and fails. With `resolution` it runs a single pass and adds to the caller's
// counters.
bool NodeRecord::ResolveNewKeys(NSquemot::GeneralLog* sink, NSquemot::GeneralLog* instance_log,
                                RecordResolution* resolution) {
  // Only an item's root record sets the mark. Records that link back to a marked item bind to it
  // without descending again, which ends circular links.
  DocumentItem* marked = parent_ == nullptr ? item_ : nullptr;
  if (marked != nullptr) marked->SetItemFlags(kItemResolving);
  bool resolved = true;
  if (resolution != nullptr) {
    resolved = ResolvePass(sink, instance_log, *resolution);
  } else {
    RecordResolution own;
    std::size_t before = 0;
    for (bool first_pass = true;; first_pass = false) {
      own.unresolved = 0;
      own.first = nullptr;
      resolved = ResolvePass(sink, instance_log, own);
      if (!resolved || own.unresolved == 0) break;
      // `before` is still 0 in the first pass, so without the `first_pass` test any waiting link
      // would fail at once.
      if (!first_pass && own.unresolved >= before) {
        // Nothing more became known: the links wait on each other.
        ReportRecordLink(kMsgRecordUnresolved, *own.first, own.first_key, sink, instance_log);
        resolved = false;
        break;
      }
      before = own.unresolved;
    }
  }
  // Reached on failure too, because the loop breaks rather than returns; a mark left set would
  // make later resolutions skip this item's tree.
  if (marked != nullptr) marked->ClearItemFlags(kItemResolving);
  if (resolved && resolution == nullptr && item_ != nullptr) {
    // Readers of the linked documents, and of this one, need not wait for
    // the caller any longer.
    item_->DowngradeLinked();
    if (marked != nullptr && item_->IsWriteLockedByMe() && item_->Guard() == 1) (void)item_->DowngradeToRead();
  }
  return resolved;
}

// Works through each child set in three steps: records under provisional keys whose link is now
// known are refiled, the remaining records are resolved, and a set left empty is dropped. A link
// still unknown is only counted; false means that a link's target could not be found.
bool NodeRecord::ResolvePass(NSquemot::GeneralLog* sink, NSquemot::GeneralLog* instance_log,
                             RecordResolution& resolution) {
  for (auto it = child_sets_.begin(); it != child_sets_.end();) {
    ChildSet& set = *it->second;
    // Records counted here are skipped in the descent below, which would otherwise count them a
    // second time and distort the comparison between passes.
    std::vector<const NodeRecord*> waiting;
    if (set.lowest_key() < 0) {
      std::vector<std::unique_ptr<NodeRecord>> known;
      // The list is a copy, so taking records out of the set inside the loop does not disturb the
      // iteration.
      for (const auto& [key, record] : set.ProvisionalRecords()) {
        auto* attached = dynamic_cast<AttachedRecord*>(record);
        if (attached == nullptr) continue;  // a row without a key of its own stays where it is
        if (!attached->LinkKnown()) {
          waiting.push_back(attached);
          if (resolution.first == nullptr) {
            resolution.first = attached;
            resolution.first_key = key;
          }
          ++resolution.unresolved;
          continue;
        }
        std::unique_ptr<NodeRecord> taken = set.Take(attached);
        // A known link may still be null; such a record is not refiled and is destroyed here. With
        // links 70 and null under -1 and -2, the first moves to key 70 and the second goes.
        if (!taken->key_value()->IsNull()) known.push_back(std::move(taken));
      }
      for (std::unique_ptr<NodeRecord>& record : known) {
        const std::int64_t key = record->key_value()->GetInt64();
        set.Add(key, std::move(record));
      }
    }
    // Plain pointers are gathered first because the loop may take records out of the set.
    std::vector<NodeRecord*> records;
    for (const std::unique_ptr<NodeRecord>& record : set.records()) records.push_back(record.get());
    for (NodeRecord* record : records) {
      // A row with no records below it has nothing to resolve.
      if (record->AsItemRecord() == record && record->child_sets_.empty()) continue;
      if (std::find(waiting.begin(), waiting.end(), record) != waiting.end()) continue;
      auto* attached = dynamic_cast<AttachedRecord*>(record);
      if (attached != nullptr && (attached->key_value() == nullptr || attached->key_value()->IsNull())) {
        (void)set.Take(record);  // nothing to show
        // The discarded result of Take has just destroyed the record, so nothing further may touch
        // it.
        continue;
      }
      if (!record->ResolveNewKeys(sink, instance_log, &resolution)) return false;
    }
    if (set.records().empty()) {
      it = child_sets_.erase(it);
    } else {
      ++it;
    }
  }
  return true;
}

// A plain value counts as known even when it is null, and ResolvePass then drops the record. A
// proxy is known only once it is bound to a typed value, which happens when the record that holds
// it gets its target.
bool AttachedRecord::LinkKnown() const {
  FieldValue* link = key_value();
  if (link == nullptr) return false;
  if (dynamic_cast<ProxyFieldValue*>(link) != nullptr) return link->Typed() != nullptr;
  return true;
}

// Looks in the link map of the record that holds the typed value, not of this one: a link shown
// through a proxy was filed where its real column was read. The answer is null when any step on
// the way is missing.
DocumentItem* AttachedRecord::LinkedItem() const {
  FieldValue* link = key_value();
  TypedFieldValue* typed = link != nullptr ? link->Typed() : nullptr;
  if (typed == nullptr || typed->record() == nullptr) return nullptr;
  RecordLinkMap::Map* map = typed->record()->LinkMap();
  if (map == nullptr) return nullptr;
  const auto it = map->find(&typed->field());
  return it != map->end() ? it->second : nullptr;
}

// Keeps the target as given and also the item record behind it, whose values the proxies show. A
// proxy without a data field, or whose field has no value there, is bound to null. The cast relies
// on an attached record holding no values other than proxies.
void AttachedRecord::Bind(NodeRecord& target) {
  target_ = &target;
  resolved_ = target.AsItemRecord();
  for (const auto& [field, value] : values()) {
    auto* proxy = static_cast<ProxyFieldValue*>(value.get());
    FieldDefinition* data = proxy->field().DataField();
    FieldValue* shown = resolved_ != nullptr && data != nullptr ? resolved_->Value(*data) : nullptr;
    proxy->Bind(shown);
  }
}

// Binds the record if its link is known, then resolves the records below it. A linked document's
// own tree is resolved before the binding, with the same counters, so one pass spans all linked
// documents.
bool AttachedRecord::ResolveNewKeys(NSquemot::GeneralLog* sink, NSquemot::GeneralLog* instance_log,
                                    RecordResolution* resolution) {
  RecordResolution own;
  RecordResolution& counters = resolution != nullptr ? *resolution : own;
  const auto& node = static_cast<const AttachedDocumentDefinition&>(this->node());
  const bool document_link = IsDocumentLinkRecord(*this);
  if (target_ == nullptr) {
    if (!LinkKnown()) {
      if (counters.first == nullptr) {
        counters.first = this;
        counters.first_key = 0;
      }
      ++counters.unresolved;
      // Not a failure: the top-level loop decides from the counters whether another pass is
      // worthwhile.
      return true;
    }
    const std::int64_t key = key_value()->GetInt64();
    NodeRecord* target = nullptr;
    if (document_link) {
      DocumentItem* linked = LinkedItem();
      if (linked == nullptr) {
        ReportRecordLink(kMsgDocumentLinkMissing, *this, key, sink, instance_log);
        return false;
      }
      // When A links to B and B links back to A, A is already marked by the time B's record gets
      // here, so it binds to A's root without entering A again.
      if (linked != item() && (linked->item_flags() & kItemResolving) == 0 &&
          !linked->root_record().ResolveNewKeys(sink, instance_log, &counters)) {
        return false;
      }
      target = &linked->root_record();
    } else {
      // A row of this document: looked up below the parent's record.
      NodeRecord* base = parent();
      // An attached record is searched through the record it is bound to. If it has no target yet,
      // `base` becomes null and the link is reported as missing.
      if (auto* attached_parent = dynamic_cast<AttachedRecord*>(base)) base = attached_parent->target();
      target = base != nullptr && node.target != nullptr ? base->FindChildRecord(*node.target, key) : nullptr;
      if (target == nullptr) {
        ReportRecordLink(kMsgRowLinkMissing, *this, key, sink, instance_log);
        return false;
      }
    }
    // From here on the proxies have their values, so child records whose links run through them
    // can be resolved by the call at the end.
    Bind(*target);
  } else if (counters.unresolved > 0 && document_link) {
    // Already bound, but this pass has counted waiting links, so the linked tree is visited again,
    // provided this thread still write-holds it.
    DocumentItem* linked = LinkedItem();
    if (linked != nullptr && linked != item() && (linked->item_flags() & kItemResolving) == 0 &&
        linked->IsWriteLockedByMe() && !linked->root_record().ResolveNewKeys(sink, instance_log, &counters)) {
      return false;
    }
  }
  return NodeRecord::ResolveNewKeys(sink, instance_log, &counters);
}

// Finds the target at once instead of waiting for ResolveNewKeys. A null link makes a new document
// or row and receives its key, so that the link and its target agree. Linked documents are added
// to `acquired` for the caller.
AttachedRecord::AttachedRecord(DocumentItem* item, const AttachedDocumentDefinition& node, NodeRecord* parent,
                               FieldValue* link_value, std::unique_ptr<ServerDatabase>* holder,
                               std::vector<DocumentItem*>& acquired, NSquemot::GeneralLog* sink, KeyRowFilter* filter,
                               std::uint16_t role)
    : NodeRecord(item, node, parent) {
  AddMemory(kAttachedRecordCost);
  set_key_value(link_value);
  NodeRecord* target = nullptr;
  if (node.target != nullptr && node.target->IsTypeRoot()) {
    DocumentItem* linked = AcquireLinkedDocument(node, holder, sink, filter, role);
    if (linked != nullptr) {
      target = &linked->root_record();
      if (linked != item) {
        if (item != nullptr) item->LinkTo(linked);
        linked->LinkFrom(item);
      }
      acquired.push_back(linked);
    }
  } else if (node.target != nullptr) {
    // A row of this document, below the parent's record.
    NodeRecord* base = parent;
    if (auto* attached_parent = dynamic_cast<AttachedRecord*>(base)) base = attached_parent->target();
    if (base != nullptr && (link_value == nullptr || link_value->IsNull())) {
      auto row = std::make_unique<ItemRecord>(base->item(), *node.target, base, ItemRecord::WithValues{});
      target = row.get();
      // The key is read before Add takes the row over; `target` stays valid because only ownership
      // moves, not the row.
      const std::int64_t key = row->Key().value_or(0);
      base->ChildSetOf(*node.target).Add(key, std::move(row));
      if (link_value != nullptr) link_value->SetInt64(key);
    } else if (base != nullptr) {
      target = base->FindChildRecord(*node.target, link_value->GetInt64());
    }
  }
  if (target == nullptr) {
    MakeProxies(node, false);
    return;
  }
  target_ = target;
  resolved_ = target->AsItemRecord();
  for (const auto& [id, field] : node.current_fields) {
    FieldDefinition* data = field->DataField();
    FieldValue* shown = resolved_ != nullptr && data != nullptr ? resolved_->Value(*data) : nullptr;
    FileValue(*field, std::make_unique<ProxyFieldValue>(*field, *this, shown));
  }
}

// Answers the linked item write-held by this thread, or null when there is no cache or link value,
// the acquisition fails, or the filter does not show the document. A newly created document is
// returned before the filter is asked.
DocumentItem* AttachedRecord::AcquireLinkedDocument(const AttachedDocumentDefinition& node,
                                                    std::unique_ptr<ServerDatabase>* holder, NSquemot::GeneralLog* sink,
                                                    KeyRowFilter* filter, std::uint16_t role) {
  auto* cache = dynamic_cast<DocumentCache*>(node.target->document_type().documents.get());
  if (cache == nullptr) return nullptr;
  FieldValue* link = key_value();
  if (link == nullptr) return nullptr;
  if (link->IsNull()) {
    // A new document, write-held by its creator until the save.
    Document& created = Document::CreateNew(*cache);
    DocumentItem* fresh = created.current_item();
    (void)created.UnlockWrite();
    link->SetInt64(created.dkey());
    return fresh;
  }
  const std::int64_t dkey = link->GetInt64();
  DocumentItem* linked = nullptr;
  // Acquire may give only read locks, so the tree is upgraded afterwards; whenever that does not
  // work out, the locks are given back and the acquisition starts over.
  for (;;) {
    if (!cache->Acquire(holder, dkey, linked, sink) || linked == nullptr) return nullptr;
    if (linked->IsWriteLockedByMe()) break;
    ThreadVisitedItems visited;
    if (linked->UpgradeTree(*visited)) {
      // A link to something retired meanwhile: this item's document goes,
      // so that it is read again with the current links.
      if (item() != nullptr && DocumentItem::HasDeletedLink(item())) (void)item()->document().UnloadCurrent();
      if (!linked->IsListed()) break;
      ThreadVisitedItems levels;
      linked->ReleaseWriteLevelTree(*levels);
      continue;
    }
    // A failed upgrade can leave part of the tree write-held. Those items return to read level
    // first, so that the whole tree can be released as read-held.
    for (DocumentItem* upgraded : visited->items()) {
      if (upgraded->IsWriteLockedByMe()) (void)upgraded->DowngradeToRead();
    }
    linked->ReleaseReadLockTree();
  }
  if (filter == nullptr) return linked;
  const RowVisibility visibility = filter->CountKeyRows(*node.target, dkey, role, sink);
  // Only a visible document is returned. A hidden one is logged as type(key)[user key], such as
  // Order(42)[7]; any other answer adds no message here. Both give back the write levels before
  // answering null.
  if (visibility == RowVisibility::kVisible) return linked;
  if (visibility == RowVisibility::kHidden) {
    const std::string text = NSquemot::ToUtf8(node.target->document_type().name()) + "(" + std::to_string(dkey) + ")[" +
                             std::to_string(filter->UserKey()) + "]";
    if (sink != nullptr) (void)sink->LogText(kMsgHiddenByAdminFilter, text.c_str());
  }
  ThreadVisitedItems levels;
  linked->ReleaseWriteLevelTree(*levels);
  return nullptr;
}

std::vector<std::pair<std::int64_t, NodeRecord*>> ChildSet::ProvisionalRecords() const {
  std::vector<std::pair<std::int64_t, NodeRecord*>> out;
  for (const auto& [key, record] : by_key_) {
    if (key < 0) out.emplace_back(key, record);
  }
  // Nearest to zero first, so -1 comes before -2 and -3 whatever order the map yields.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return out;
}

// Removes every key that leads to the record before giving up its ownership, so no key is left
// pointing to a record the set no longer owns. Null comes back when the set does not hold the
// record.
std::unique_ptr<NodeRecord> ChildSet::Take(NodeRecord* record) {
  // Starting at 0 means that positive keys never count: with keys -3, -1 and 50, taking -3 leaves
  // -1, and taking -1 next leaves 0. ResolvePass then sees no provisional records and skips the
  // refiling.
  std::int64_t lowest = 0;
  for (auto it = by_key_.begin(); it != by_key_.end();) {
    if (it->second == record) {
      it = by_key_.erase(it);
    } else {
      lowest = std::min(lowest, it->first);
      ++it;
    }
  }
  lowest_key_ = lowest;
  std::unique_ptr<NodeRecord> taken;
  const auto it =
      std::find_if(records_.begin(), records_.end(), [&](const auto& held) { return held.get() == record; });
  if (it != records_.end()) {
    taken = std::move(*it);
    records_.erase(it);
  }
  return taken;
}

}  // namespace vantorel
