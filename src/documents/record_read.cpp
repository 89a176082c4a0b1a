// Reading a record tree from the database through the per-table read
// routines: one call per record that has children, each result's rows
// fetched a block at a time (RecordRowBlock) and filed into their records'
// values, text and bin columns read after the fetch.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <span>
#include <unordered_map>
#include <vector>

#include "database/database.h"
#include "database/routines/routine_call.h"
#include "definitions/arrays/row_procedures.h"
#include "definitions/fields/attached_field_definition.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/attached_document_definition.h"
#include "definitions/nodes/document_type.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_loader.h"
#include "documents/lock_wait_registry.h"
#include "documents/node_record.h"
#include "documents/record_read_plans.h"
#include "documents/record_row_block.h"
#include "documents/typed_field_value.h"
#include "foundation/text/ascii.h"
#include "foundation/text/utf.h"
#include "foundation/thread/current_thread.h"

namespace vantorel {
namespace {

// The fields behind the routine's result columns, in column order; the
// trailing "__deleted__" of a row set is not a field. False when a column
// names no field of the node.
template <typename FieldMap>
FieldDefinition* RecordReadFieldNamed(const FieldMap& map, const std::u16string& column) {
  for (const auto& [id, field] : map) {
    if (NSquemot::LowerAsciiCopy(field->Name()) == column) return &*field;
  }
  return nullptr;
}

// False when the routine has no columns, or with `unmatched` set to the
// first column that names no field.
bool RecordReadColumns(const NodeDefinition& node, const RoutineDescriptor& routine, bool history,
                       std::vector<FieldDefinition*>& fields, std::u16string& unmatched) {
  fields.clear();
  unmatched.clear();
  if (routine.result_sets.empty() || routine.result_sets.front().columns.empty()) return false;
  for (const ResultColumn& column : routine.result_sets.front().columns) {
    if (column.name == u"__deleted__") continue;
    FieldDefinition* match = history ? RecordReadFieldNamed(node.fields, column.name)
                                     : RecordReadFieldNamed(node.current_fields, column.name);
    if (match == nullptr) {
      unmatched = column.name;
      return false;
    }
    fields.push_back(match);
  }
  return true;
}

constexpr std::uint32_t kMsgReadRoutineUnusable = 1000993;

// A read routine that cannot fill a record (no result columns, or a column
// that names no field of the node) fails the read; without this report the
// failure would reach the caller with nothing logged. The text names the
// routine and, when there is one, the column.
bool ReportUnusableReadRoutine(const NodeRecord& record, const RoutineDescriptor& routine,
                               const std::u16string& unmatched, NSquemot::GeneralLog* sink) {
  std::u16string detail = routine.name.empty() ? std::u16string(record.node().TableName()) : routine.name;
  if (!unmatched.empty()) detail += u"->" + unmatched;
  const std::string text = NSquemot::ToUtf8(detail);
  if (sink != nullptr) (void)sink->LogText(kMsgReadRoutineUnusable, text.c_str());
  DocumentLoader* loader = record.item()->document().cache().loader();
  NSquemot::GeneralLog* instance_log = loader != nullptr ? loader->InstanceLog() : nullptr;
  if (instance_log != nullptr && instance_log != sink)
    (void)instance_log->LogText(kMsgReadRoutineUnusable, text.c_str());
  return false;
}

// Ends a read that failed: the call's leftovers go and the statement is
// reset for the next user.
bool AbandonRecordRead(RoutineCall& call, Database& connection, NSquemot::GeneralLog* sink) {
  (void)call.Finish();                           // after a failure it only cleans up
  (void)connection.ResetStatement(sink, false);  // already failing; a failed reset is logged
  return false;
}

// Lets go of the block's columns and gives the statement back its row
// count of one.
void ReleaseRecordReadStatement(Database& connection, NSquemot::GeneralLog* sink) {
  if (!connection.SetRowCount(sink, 1) || !connection.UnbindCols(sink) || !connection.ResetParams(sink) ||
      !connection.CloseCursor(sink)) {
    (void)connection.ResetStatement(sink, false);  // logged on failure
  }
}

// The arguments of a read routine: the owner's key and, for a history read,
// the time.
struct RecordReadArguments {
  RecordReadArguments(std::int64_t key, const NSquemot::DateTimeFields* at) : key_buffer(key) {
    if (at != nullptr) {
      time = {at->year, at->month, at->day, at->hour, at->minute, at->second, at->fraction};
    }
    list.push_back({&key_buffer, sizeof(key_buffer), 0, &key_indicator});
    if (at != nullptr) {
      // Milliseconds, as the column keeps them.
      list.push_back({&time, sizeof(time), 23, &time_indicator, static_cast<int16_t>(SQL_TYPE_TIMESTAMP),
                      static_cast<int16_t>(3)});
    }
  }
  RecordReadArguments(const RecordReadArguments&) = delete;
  RecordReadArguments& operator=(const RecordReadArguments&) = delete;

  std::int64_t key_buffer;
  SQLLEN key_indicator = 0;
  SQL_TIMESTAMP_STRUCT time{};
  SQLLEN time_indicator = 0;
  std::vector<RoutineArgument> list;
};

constexpr std::uint32_t kMsgLinkedDocumentMissing = 1002015;

// Whether the field links a document of another type (else it is a plain
// number).
bool IsDocumentLink(const FieldDefinition& field) {
  return field.IsDocumentForeignKey() && field.join_target != nullptr;
}

// The cache of the type a document-link field points at, or null when the
// field is no such link.
DocumentCache* LinkedTypeCache(const FieldDefinition& field) {
  if (!IsDocumentLink(field)) return nullptr;
  return dynamic_cast<DocumentCache*>(field.join_target->node().document_type().documents.get());
}

// A document-link value of a row read, to be acquired once the row's
// statement is done with.
struct PendingRecordLink {
  ItemRecord* record;
  TypedFieldValue* value;
};

void CollectRecordLinks(ItemRecord& record, const std::vector<TypedFieldValue*>& bound, const RecordReadPlan& plan,
                        std::vector<PendingRecordLink>& links) {
  for (const std::size_t column : plan.link_columns) {
    TypedFieldValue* value = bound[column];
    if (!value->IsNull() && LinkedTypeCache(value->field()) != nullptr) links.push_back({&record, value});
  }
}

// Acquires the documents the links name, as they were at `at`, and links
// the items both ways. A linked document that is not there fails the read
// with 1002015 "node->field->key", unless this thread was picked to give
// way (its acquisition starts again).
bool AcquireRecordLinks(const std::vector<PendingRecordLink>& links, Database& connection, NSquemot::GeneralLog* sink,
                        const NSquemot::DateTimeFields* at) {
  for (const PendingRecordLink& link : links) {
    DocumentCache& linked_cache = *LinkedTypeCache(link.value->field());
    const std::int64_t dkey = link.value->GetInt64();
    DocumentItem* linked = nullptr;
    // An item, current or a version, that this thread write-holds already is
    // one whose read is under way further up (links that run in a circle):
    // the acquisition adds a level to it, which is given back below.
    bool was_held = false;
    if (!linked_cache.AcquireAt(connection, dkey, linked, sink, at, &was_held)) return false;
    DocumentItem* owner = link.record->item();
    if (linked == nullptr) {
      DocumentCache& own_cache = owner->document().cache();
      LockWaitRegistry* waits = own_cache.lock_waits();
      if (waits != nullptr && waits->IsLockVictim(NSquemot::CurrentThreadId())) return false;
      const std::string detail = NSquemot::ToUtf8(std::u16string(link.record->node().TableName())) + "->" +
                                 NSquemot::ToUtf8(std::u16string(link.value->field().Name())) + "->" +
                                 std::to_string(dkey);
      if (sink != nullptr) (void)sink->LogText(kMsgLinkedDocumentMissing, detail.c_str());
      NSquemot::GeneralLog* instance_log = own_cache.loader() != nullptr ? own_cache.loader()->InstanceLog() : nullptr;
      if (instance_log != nullptr && instance_log != sink) {
        (void)instance_log->LogText(kMsgLinkedDocumentMissing, detail.c_str());
      }
      return false;
    }
    if (linked != owner) {
      owner->LinkTo(linked);
      linked->LinkFrom(owner);
    }
    // A link to itself, or round a circle back to an item being read: the
    // extra level the acquisition took goes again.
    if (linked == owner || was_held) (void)linked->ReleaseWriteLock();
    link.record->EnsureLinkMap().links[&link.value->field()] = linked;
  }
  return true;
}

// Each buffer starts on an 8-byte boundary, as the values before them do.
constexpr std::size_t AlignedValueBytes(std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; }

constexpr std::size_t kValueStride = AlignedValueBytes(sizeof(TypedFieldValue));

void LayOutValueBlock(RecordReadPlan& plan) {
  const std::size_t count = plan.fields.size();
  std::size_t total = count * kValueStride;
  plan.row_memory = static_cast<std::int64_t>(count) * (kFieldValueCost + kTypedValueCost);
  plan.buffer_offsets.assign(count, 0);
  for (std::size_t index = 0; index < count; ++index) {
    const std::size_t bytes = TypedFieldValue::FieldBufferBytes(*plan.fields[index]);
    if (bytes == 0) continue;
    plan.buffer_offsets[index] = total;
    total += AlignedValueBytes(bytes);
    plan.row_memory += static_cast<std::int64_t>(bytes);
  }
  plan.value_block_bytes = total;
  plan.link_columns.clear();
  for (std::size_t index = 0; index < count; ++index) {
    if (IsDocumentLink(*plan.fields[index])) plan.link_columns.push_back(index);
  }
  plan.columns_by_field.resize(count);
  std::iota(plan.columns_by_field.begin(), plan.columns_by_field.end(), std::size_t{0});
  std::sort(plan.columns_by_field.begin(), plan.columns_by_field.end(),
            [&plan](std::size_t a, std::size_t b) { return std::less<>()(plan.fields[a], plan.fields[b]); });
}

}  // namespace

const RecordReadPlans::Plan& RecordReadPlans::Of(const ArrayDefinition& array, bool history) {
  const std::lock_guard<std::mutex> hold(mutex_);
  auto [it, added] = plans_[history ? 1 : 0].try_emplace(&array);
  Plan& plan = it->second;
  if (added) {
    plan.routines = ArrayRowRoutines(array);
    plan.valid = RecordReadColumns(array, Routine(plan, history), history, plan.fields, plan.unmatched);
    LayOutValueBlock(plan);
  }
  return plan;
}

bool ItemRecord::FileReadValues(Database& connection, const RecordReadPlan& plan, const RecordRowBlock& block,
                                std::size_t row, std::vector<TypedFieldValue*>& read, NSquemot::GeneralLog* sink) {
  const std::vector<FieldDefinition*>& fields = plan.fields;
  const std::size_t count = fields.size();
  // A first read makes the row's values and their buffers in one block, in
  // the plan's layout, and files them in one go; a record read again (it
  // has values, and its block) makes its values one by one, in place of the
  // old ones.
  unsigned char* room = values().empty() ? TakeValueRoom(plan.value_block_bytes) : nullptr;
  // In column order; a record read again lists its new values only.
  ordered_values_.clear();
  ordered_values_.reserve(count);
  const std::size_t first = read.size();
  for (std::size_t index = 0; index < count; ++index) {
    FieldDefinition& field = *fields[index];
    TypedFieldValue* value = nullptr;
    if (room != nullptr) {
      value = new (room + index * kValueStride) TypedFieldValue(field, *this, TypedFieldValue::RowAccounted{});
      if (plan.buffer_offsets[index] != 0) value->LendBuffer(room + plan.buffer_offsets[index]);
    } else {
      auto made = std::make_unique<TypedFieldValue>(field, *this);
      value = made.get();
      (void)FileValue(field, std::move(made));
    }
    const TypedFieldValue::ReadColumn& column = block.column(index);
    if (column.deferred) {
      value->DeferRead(static_cast<std::uint16_t>(index + 1));
    } else if (column.c_type != 0) {
      value->TakeFetched(block.Element(index, row), column.bytes, block.Indicator(index, row));
    }
    if (&field == node().key_field) set_key_value(value);
    ordered_values_.push_back(value);
    read.push_back(value);
  }
  const std::span<TypedFieldValue* const> made(read.data() + first, count);
  if (room != nullptr) {
    AddMemory(plan.row_memory);
    ReserveValues(count);
    for (const std::size_t index : plan.columns_by_field) AppendBlockValue(*fields[index], made[index]);
  }
  if (!block.deferred()) return true;
  for (std::size_t index = 0; index < count; ++index) {
    if (block.column(index).deferred && !made[index]->ReadDeferred(connection, sink)) return false;
  }
  return true;
}

bool ItemRecord::ReadTree(std::int64_t key, Database& connection, bool& found, NSquemot::GeneralLog* sink,
                          const NSquemot::DateTimeFields* at) {
  found = false;
  const bool history = at != nullptr;
  RecordReadPlans unkept;  // only for a record outside any item
  RecordReadPlans& plans = item() != nullptr ? item()->document().cache().read_plans() : unkept;
  if (parent() == nullptr) {
    const auto* array = dynamic_cast<const ArrayDefinition*>(&node());
    if (array == nullptr) return false;
    const RecordReadPlans::Plan& plan = plans.Of(*array, history);
    const RoutineDescriptor& routine = RecordReadPlans::Routine(plan, history);
    if (!plan.valid) return ReportUnusableReadRoutine(*this, routine, plan.unmatched, sink);
    const std::vector<FieldDefinition*>& fields = plan.fields;
    RecordReadArguments arguments(key, at);
    RoutineCall call(connection, sink, routine);
    if (!call.Start(nullptr, arguments.list) || !call.NextSet()) return AbandonRecordRead(call, connection, sink);
    RecordRowBlock block;
    std::size_t rows = 0;
    if (!block.Bind(connection, fields, false, sink) || !block.Fetch(connection, sink, rows)) {
      return AbandonRecordRead(call, connection, sink);
    }
    const bool row = rows > 0;
    std::vector<TypedFieldValue*> bound;
    if (row && !FileReadValues(connection, plan, block, 0, bound, sink)) {
      return AbandonRecordRead(call, connection, sink);
    }
    ReleaseRecordReadStatement(connection, sink);
    if (!call.Finish()) return AbandonRecordRead(call, connection, sink);
    found = row;
    if (!row) return true;
    std::vector<PendingRecordLink> links;
    CollectRecordLinks(*this, bound, plan, links);
    if (!AcquireRecordLinks(links, connection, sink, at)) return false;
  }
  return ReadChildren(connection, found, sink, at, plans);
}

bool ItemRecord::ReadChildren(Database& connection, bool& found, NSquemot::GeneralLog* sink,
                              const NSquemot::DateTimeFields* at, RecordReadPlans& plans) {
  const bool history = at != nullptr;
  // A row of a node without child nodes has nothing below it to read.
  if (history ? node().child_nodes.empty() : node().current_child_nodes.empty()) return true;
  const std::optional<std::int64_t> own_key = Key();
  if (!own_key) return true;
  std::vector<const NodeDefinition*> children;
  if (history) {
    for (const auto& [id, child] : node().child_nodes) children.push_back(child.get());
  } else {
    for (const auto& [id, child] : node().current_child_nodes) children.push_back(child);
  }
  for (const NodeDefinition* entry : children) {
    const NodeDefinition& child = *entry;
    const auto* array = dynamic_cast<const ArrayDefinition*>(&child);
    if (array == nullptr || child.IsMetaNode()) continue;
    const RecordReadPlans::Plan& plan = plans.Of(*array, history);
    const RoutineDescriptor& routine = RecordReadPlans::Routine(plan, history);
    if (routine.result_sets.empty() || routine.result_sets.front().columns.empty()) continue;  // no read routine
    if (!plan.valid) return ReportUnusableReadRoutine(*this, routine, plan.unmatched, sink);
    const std::vector<FieldDefinition*>& fields = plan.fields;
    auto set = std::make_unique<ChildSet>(child);
    std::vector<PendingRecordLink> links;
    RecordReadArguments arguments(*own_key, at);
    RoutineCall call(connection, sink, routine);
    if (!call.Start(nullptr, arguments.list) || !call.NextSet()) return AbandonRecordRead(call, connection, sink);
    // The deleted flag is no record's value: the block's last column.
    RecordRowBlock block;
    if (!block.Bind(connection, fields, true, sink)) return AbandonRecordRead(call, connection, sink);
    // Emptied for each row, keeping its room.
    std::vector<TypedFieldValue*> bound;
    bound.reserve(fields.size());
    for (;;) {
      std::size_t rows = 0;
      if (!block.Fetch(connection, sink, rows)) return AbandonRecordRead(call, connection, sink);
      if (rows == 0) break;
      set->Reserve(set->records().size() + rows);
      for (std::size_t row = 0; row < rows; ++row) {
        std::unique_ptr<ItemRecord> record = ItemRecord::MakeForRead(item(), child, this, plan.value_block_bytes);
        bound.clear();
        if (!record->FileReadValues(connection, plan, block, row, bound, sink)) {
          return AbandonRecordRead(call, connection, sink);
        }
        record->ReadDeleted(block.DeletedIndicator(row), block.Deleted(row));
        CollectRecordLinks(*record, bound, plan, links);
        const std::optional<std::int64_t> row_key = record->Key();
        set->Add(row_key.value_or(set->NextTemporaryKey()), std::move(record));
      }
    }
    ReleaseRecordReadStatement(connection, sink);
    if (!call.Finish()) return AbandonRecordRead(call, connection, sink);
    if (set->records().empty()) continue;
    ChildSet& filed = AdoptChildSet(std::move(set));
    if (!AcquireRecordLinks(links, connection, sink, at)) return false;
    for (const auto& row : filed.records()) {
      ItemRecord* child_record = row->AsItemRecord();
      bool below = false;
      if (!child_record->ReadChildren(connection, below, sink, at, plans)) return false;
      if (below) found = true;
    }
  }
  return ReadAttachedChildren(connection, found, sink, at, plans);
}

bool NodeRecord::ReadAttachedChildren(Database& connection, bool& found, NSquemot::GeneralLog* sink,
                                      const NSquemot::DateTimeFields* at, RecordReadPlans& plans) {
  const bool history = at != nullptr;
  std::vector<const NodeDefinition*> children;
  if (history) {
    for (const auto& [id, child] : node().child_nodes) children.push_back(child.get());
  } else {
    for (const auto& [id, child] : node().current_child_nodes) children.push_back(child);
  }
  for (const NodeDefinition* entry : children) {
    const auto* attached = dynamic_cast<const AttachedDocumentDefinition*>(entry);
    if (attached == nullptr || attached->IsMetaNode() || attached->key_field == nullptr) continue;
    FieldDefinition& link_field = *attached->key_field;
    const NodeDefinition& link_node = link_field.node();
    // The link values: this record's own, or those of the rows of the link
    // node under the nearest record with a table.
    std::vector<FieldValue*> values;
    if (&node() == &link_node) {
      if (FieldValue* value = Value(link_field)) values.push_back(value);
    } else {
      NodeRecord* table_record = this;
      while (table_record != nullptr && !table_record->node().HasTable()) table_record = table_record->parent();
      const ChildSet* rows = table_record != nullptr ? table_record->FindChildSet(link_node) : nullptr;
      if (rows != nullptr) {
        for (const std::unique_ptr<NodeRecord>& row : rows->records()) {
          if (FieldValue* value = row->Value(link_field)) values.push_back(value);
        }
      }
    }
    const bool provisional = dynamic_cast<AttachedFieldDefinition*>(&link_field) != nullptr;
    auto set = std::make_unique<ChildSet>(*attached);
    for (FieldValue* value : values) {
      if (provisional) {
        // Known only once the record holding it is bound.
        set->Add(set->NextTemporaryKey(), std::make_unique<AttachedRecord>(item(), *attached, this, value, history));
      } else if (!value->IsNull()) {
        set->Add(value->GetInt64(), std::make_unique<AttachedRecord>(item(), *attached, this, value, history));
      }
    }
    if (set->records().empty()) continue;
    ChildSet& filed = AdoptChildSet(std::move(set));
    for (const std::unique_ptr<NodeRecord>& record : filed.records()) {
      if (!record->ReadAttachedChildren(connection, found, sink, at, plans)) return false;
    }
  }
  return true;
}

}  // namespace vantorel
