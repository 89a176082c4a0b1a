/*
 * Turns each record of a CSV table or an XML document into a new document and saves it, or holds
 * it for a later common save. ImportCsvRows and ImportXmlRows walk their source and pass a cell
 * reader to ImportOneRow, which builds the records, fills them, completes numbers and stamps and
 * collects the effects. In mode 1 a row is saved and released at once in its own transactions. In
 * the other modes it waits in the run's maps, still locked, until SaveHeldImportDocuments saves
 * the rows and ReleaseHeldImportDocuments lets them go; the caller provides the transactions
 * around that save.
 */
#include "scheduler/import_rows.h"

#include <QDomDocument>
#include <QDomElement>
#include <algorithm>
#include <optional>
#include <utility>

#include "database/database.h"
#include "database/server_database.h"
#include "database/statements/transaction_scope.h"
#include "definitions/definition_context.h"
#include "definitions/fields/change_field_roles.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/attached_document_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/field_value.h"
#include "documents/history/history_stamp.h"
#include "documents/node_record.h"
#include "documents/save/save_caller.h"
#include "documents/save/save_outputs.h"
#include "documents/typed_field_value.h"
#include "documents/visited_items.h"
#include "foundation/encoding/csv_table.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "foundation/time/date_time_fields.h"
#include "scheduler/import_columns.h"
#include "scheduler/import_files.h"

namespace vantorel {
namespace {

// The table name after its prefix of three characters.
std::u16string_view ImportRowTableStem(const NodeDefinition& node) {
  const std::u16string_view table = node.TableName();
  return table.size() > 3 ? table.substr(3) : std::u16string_view();
}

// The plan must have a type with a root node; neither pointer is tested here.
const NodeDefinition& ImportRootNode(const ImportColumnPlan& plan) { return *plan.type->root_array; }

// The node a path ends at: its column node, the root for an empty path.
const NodeDefinition& ImportPathEnd(const ImportColumnPlan& plan, const std::vector<const NodeDefinition*>& path) {
  return path.empty() ? ImportRootNode(plan) : *path.back();
}

// Lets go of a row's document: the acquired attached documents' levels,
// then the creator's holds; with `drop` everything leaves its cache first,
// so that no reader finds what was never stored.
void ReleaseImportRow(ImportRowDocument& row, bool drop) {
  // Released in the reverse of the order in which they were acquired.
  for (auto it = row.acquired.rbegin(); it != row.acquired.rend(); ++it) {
    DocumentItem* item = *it;
    // Removed from the cache while the locks are still held; after the unlock another thread could
    // find the document.
    if (drop) (void)item->document().cache().Remove(item->document().dkey());
    if (item->IsWriteLockedByMe()) {
      ThreadVisitedItems visited;
      item->ReleaseWriteLevelTree(*visited);
    }
  }
  // Both lists hold plain pointers, so they are emptied before the row's own document is let go.
  row.acquired.clear();
  row.attached.clear();
  if (row.item == nullptr) return;
  Document& document = row.item->document();
  if (drop) (void)document.cache().Remove(document.dkey());
  (void)row.item->UnlockWrite();
  (void)document.UnlockWrite();
  document.Unpin();
  // Marks the row as released: a second call finds empty lists and no item and does nothing.
  // ImportOneRow relies on this after NewRowDocument has failed and already cleaned up.
  row.item = nullptr;
}

void MergeNotifications(ImportNotifications& from, ImportNotifications& into) {
  for (auto& [user, notices] : from) {
    std::vector<ChangeNotification>& queue = into[user];
    // Appended behind the notices of earlier rows, so a user's notices keep the order of the rows.
    for (ChangeNotification& notice : notices) queue.push_back(std::move(notice));
  }
  from.clear();
}

void MergeRunActions(RunActionDocuments& from, RunActionDocuments& into) {
  for (auto& [key, documents] : from) {
    std::vector<RunActionDocument>& list = into[key];
    list.insert(list.end(), documents.begin(), documents.end());
  }
  from.clear();
}

// What one row collects besides its document.
struct ImportRowEffects {
  ImportNotifications notifications;
  RunActionDocuments run_actions;
  FieldValue* deleted = nullptr;
  FieldValue* archived = nullptr;
  bool virtual_directory = false;
};

// The stamps of the root record that `flag` governs: a set flag fills an
// empty stamp with the time, a cleared one empties a filled stamp.
void StampImportRow(NodeRecord& root, FieldValue* flag, bool deletion, int64_t now) {
  // No column carried this flag, so the stamps stay as the new record has them.
  if (flag == nullptr) return;
  // A null flag counts as cleared.
  const bool set = !flag->IsNull() && flag->GetBool();
  for (const auto& [field, value] : root.values()) {
    // One pass serves one kind of stamp: with `deletion` the fields that are no deletion time are
    // skipped, without it those that are no archiving time.
    if (deletion ? !field->IsDeletedAt() : !field->IsArchivedAt()) continue;
    // A stamp that the row brought itself is kept when the flag is set. With the flag at 1 and no
    // time given, the time of the run goes in; with the flag at 0, a time given by the row is
    // taken out again.
    if (set && value->IsEmpty()) {
      NSquemot::DateTimeFields at{};
      NSquemot::TimeToDateTimeFields(now, at);
      const ValueTimestamp time{at.year, at.month, at.day, at.hour, at.minute, at.second, 0};
      (void)value->ConvertFromTimestamp(time);
    } else if (!set && !value->IsEmpty()) {
      if (TypedFieldValue* typed = value->Typed()) {
        typed->SetInitial();
        typed->MarkChanged();
      }
    }
  }
}

// The run-action entries of the new attached documents of a row: keyed by
// their type's xc_toprnd value when it is neither null nor 0.
void CollectRunActions(const ImportRowDocument& row, RunActionDocuments& run_actions) {
  for (NodeRecord* record : row.attached) {
    auto* attached = dynamic_cast<AttachedRecord*>(record);
    ItemRecord* target = attached != nullptr ? attached->resolved_target() : nullptr;
    // An attached document that existed before was not made by this row and starts no run action.
    if (target == nullptr || !target->IsNew()) continue;
    const DocumentType& type = target->node().document_type();
    const FieldDefinition* field = type.root_array != nullptr ? type.root_array->FieldByName(u"xc_toprnd") : nullptr;
    FieldValue* value = field != nullptr ? target->Value(*field) : nullptr;
    if (value == nullptr || value->IsNull() || value->GetInt64() == 0) continue;
    // New documents with the same value share one list: two targets that both hold 7 become two
    // entries under key 7.
    run_actions[value->GetInt64()].push_back(RunActionDocument{type.name(), target->Key().value_or(0)});
  }
}

// One cell taken into its slot: the row's markers follow its field.
void NoteImportCell(const ImportRowRun& run, const FieldDefinition& field, FieldValue& value, bool users_type,
                    ImportRowEffects& effects) {
  // Queued in the row's own effects and not in the run's maps, so that a row refused at a later
  // cell notifies nobody.
  if (IsMessengerField(field) && !value.IsNull()) {
    if (TypedFieldValue* typed = value.Typed()) {
      typed->QueueChangeNotification(run.caller.user_key, effects.notifications);
    }
  }
  if (users_type && field.Name() == u"gnrl_itmtp" && value.EqualsText(std::u16string_view(u"v"))) {
    effects.virtual_directory = true;
  }
  // Points into the row's records, so it may be used only until the row is released. The stamps
  // wait for the last cell, because a time column may come after its flag.
  if (field.IsDeletedFlag()) effects.deleted = &value;
  if (field.IsArchivedFlag()) effects.archived = &value;
}

// The saving of one row's document in mode 1, in transactions of its own.
bool SaveImportRowAlone(const ImportRowRun& run, ImportRowDocument& row, ImportRunMaps& maps,
                        ImportRowEffects& effects) {
  TransactionScope main_scope(run.main, &run.log, false);
  TransactionScope archive_scope(run.archive, &run.log, false);
  SaveOutputs outputs;
  HistoryAttributes attributes;
  attributes.label = std::u16string(run.job_name.substr(0, kHistoryLabelMaximum));
  attributes.history_key = run.job_id;
  // The chain fixes the order: both transactions are open before the save, the trigger procedures
  // run inside the main one, and a failed step keeps the later ones from running. Main commits
  // first, so the archive never gets the history of a document that main refused.
  bool saved = main_scope.Begin() && archive_scope.Begin() &&
               row.item->Save(run.main, run.archive, &run.log, run.caller, outputs, attributes, false) &&
               run.main.RunTriggerProcedures(outputs.triggers, &run.log) && main_scope.Commit();
  if (saved && !archive_scope.Commit()) {
    // Main holds the document now: it stays, without its history.
    (void)run.log.LogUInt64(kMsgImportTransactionFailed, maps.record_count);
  }
  if (!saved) {
    // Rolled back before the document is let go, so that no reader loads
    // it while the transactions are still open.
    if (main_scope.active()) (void)main_scope.Rollback();
    if (archive_scope.active()) (void)archive_scope.Rollback();
    ReleaseImportRow(row, true);
    (void)run.log.LogUInt64(kMsgImportTransactionFailed, maps.record_count);
    return false;
  }
  // The locks go before the delivery, so that whoever is woken by it does not wait for this row.
  // The effects were collected earlier and do not need the document any more.
  ReleaseImportRow(row, false);
  if (run.delivery != nullptr) {
    run.delivery->Deliver(effects.notifications, effects.run_actions,
                          (outputs.flags & kSaveOAuthRegistrationsChanged) != 0);
  }
  return true;
}

// Reads the cell of column `column` of the current row into `value`; false
// when it does not fit the field.
using ImportCellReader = bool (*)(const void* source, std::size_t column, const FieldDefinition& field,
                                  FieldValue& value);

// One row: 0 done (saved, held, or skipped in mode 1), -1 the row failed
// in mode 2 or 3.
int ImportOneRow(const ImportRowRun& run, ImportRunMaps& maps, uint64_t row_number, bool users_type, const void* source,
                 ImportCellReader read_cell) {
  ImportRowDocument row;
  std::vector<FieldValue*> values;
  ImportRowEffects effects;
  const std::vector<const FieldDefinition*>& fields = run.plan.fields;
  // On failure the row is already released and `values` is not read; the message then names the
  // document type, as no single field is to blame.
  bool fitted = NewRowDocument(run, row, values);
  std::u16string_view failed_name = fitted ? std::u16string_view() : run.plan.type->name();
  for (std::size_t i = 0; fitted && i < fields.size(); ++i) {
    FieldValue* value = values[i];
    // A null slot means that the record of the column's node has no value for the field, and
    // counts as a cell that does not fit.
    if (value == nullptr || !read_cell(source, i, *fields[i], *value)) {
      fitted = false;
      failed_name = fields[i]->Name();
      break;
    }
    NoteImportCell(run, *fields[i], *value, users_type, effects);
  }
  if (!fitted) {
    (void)run.log.LogWide(kMsgImportBadValue, ImportBadValueDetail(row_number, failed_name));
    ReleaseImportRow(row, true);
    // Mode 1 drops the row and goes on with the next. In the other modes the answer ends the walk,
    // and the rows held so far stay in `maps` for the caller to release.
    return run.mode == 1 ? 0 : -1;
  }
  ItemRecord& root = row.item->root_record();
  // Runs after the last cell, so that the number rules and stamps see the row's final values and
  // not those of a half-filled record.
  NumberConditionalFields(run.plan, root);
  StampImportRow(root, effects.deleted, true, run.now);
  StampImportRow(root, effects.archived, false, run.now);
  CollectRunActions(row, effects.run_actions);
  if (effects.virtual_directory) maps.virtual_directories = true;
  // The effects join those of the run and the document moves to the held rows with its locks.
  // Nothing is stored or delivered yet.
  if (run.mode != 1) {
    MergeNotifications(effects.notifications, maps.notifications);
    MergeRunActions(effects.run_actions, maps.run_actions);
    maps.held.push_back(std::move(row));
    return 0;
  }
  (void)SaveImportRowAlone(run, row, maps, effects);
  return 0;
}

bool ReadCsvCell(const void* source, std::size_t column, const FieldDefinition& /*field*/, FieldValue& value) {
  // The pair gives the table and the row number, as ImportCsvRows packs them; the type must match,
  // since the source arrives as an untyped pointer.
  const auto& [table, row] = *static_cast<const std::pair<const NSquemot::WideCsvTable*, uint64_t>*>(source);
  const char16_t* cell = table->Cell(row, column);
  const std::u16string_view text = cell != nullptr ? std::u16string_view(cell) : std::u16string_view();
  // An empty cell gives the field's initial value.
  return value.Parse(text.empty() ? std::nullopt : std::optional<std::u16string_view>(text));
}

bool ReadXmlCell(const void* source, std::size_t /*column*/, const FieldDefinition& field, FieldValue& value) {
  const QDomElement& element = *static_cast<const QDomElement*>(source);
  // Cells are found by field id and not by position: the column of field 1205 is read from the
  // attribute "e1205".
  const QString name = QStringLiteral("e") + QString::number(field.Id());
  // A missing attribute leaves the value the new record has.
  if (!element.hasAttribute(name)) return true;
  return value.ParseQString(element.attribute(name), false);
}

// The users register, known by its table "xiusr" or as the register the
// definitions name (whatever its table is called).
bool IsImportUsersType(const ImportColumnPlan& plan) {
  const NodeDefinition& root = ImportRootNode(plan);
  return ImportRowTableStem(root) == u"xiusr" || IsImportUsersNode(plan.type->context(), root);
}

}  // namespace

// Makes one record for each node on the plan's paths and finds the slot of each column in them.
// `values` runs parallel to the plan's fields; a slot without a value stays null and is left for
// the caller to refuse.
bool NewRowDocument(const ImportRowRun& run, ImportRowDocument& row, std::vector<FieldValue*>& values) {
  const ImportColumnPlan& plan = run.plan;
  // The new document comes with its creator's holds, which ReleaseImportRow gives back when the
  // row fails, is saved or is dropped.
  Document& document = Document::CreateNew(run.cache);
  row.item = document.current_item();
  ItemRecord& root = row.item->root_record();
  values.assign(plan.fields.size(), nullptr);
  for (const std::vector<const NodeDefinition*>& path : plan.paths) {
    NodeRecord* current = &root;
    for (const NodeDefinition* node : path) {
      ChildSet* set = current->FindChildSet(*node);
      // Paths may share their beginning. With the paths A and A, B the first makes the record of
      // A, and the second finds it and adds only B beneath it; without this test the columns of A
      // and B would end up under different records.
      if (set != nullptr && set->First() != nullptr) {
        current = set->First();
        continue;
      }
      ChildSet& made = current->ChildSetOf(*node);
      std::unique_ptr<NodeRecord> record;
      if (node->HasTable()) {
        record = std::make_unique<ItemRecord>(row.item, *node, current, ItemRecord::WithValues{});
      } else {
        const auto* attached = dynamic_cast<const AttachedDocumentDefinition*>(node);
        // A node without a table can be filled only as an attached document, which hangs on a key
        // field of the record above it. Without that field's value there is nothing to link it to.
        FieldValue* link =
            attached != nullptr && attached->key_field != nullptr ? current->Value(*attached->key_field) : nullptr;
        if (attached == nullptr || link == nullptr) {
          ReleaseImportRow(row, true);
          return false;
        }
        auto attached_record = std::make_unique<AttachedRecord>(row.item, *attached, current, link, run.holder,
                                                                row.acquired, &run.log, nullptr, run.role);
        if (!attached_record->HasRecord()) {
          ReleaseImportRow(row, true);
          return false;
        }
        // The plain pointer stays good after the move below, which passes on ownership but leaves
        // the record where it is.
        row.attached.push_back(attached_record.get());
        record = std::move(attached_record);
      }
      NodeRecord* added = record.get();
      // A record that has no key yet is filed under a temporary one, so that it can stand in the
      // set before it is saved.
      made.Add(added->Key().value_or(made.NextTemporaryKey()), std::move(record));
      current = added;
    }
    const NodeDefinition& end = ImportPathEnd(plan, path);
    for (std::size_t i = 0; i < plan.fields.size(); ++i) {
      // Compared by node, so several columns of one node take their slots from the same record;
      // columns of the root are met through the empty path.
      if (&plan.fields[i]->node() == &end) values[i] = current->Value(*plan.fields[i]);
    }
  }
  return true;
}

// A field of the root is numbered once, a field of a child node once in each record of its set. A
// field without a typed value is passed over.
void NumberConditionalFields(const ImportColumnPlan& plan, NodeRecord& root) {
  for (const FieldDefinition* field : plan.conditional_fields) {
    if (&field->node() == &root.node()) {
      FieldValue* value = root.Value(*field);
      TypedFieldValue* typed = value != nullptr ? value->Typed() : nullptr;
      if (typed != nullptr) (void)typed->ApplyNumberRule();
      continue;
    }
    const ChildSet* set = root.FindChildSet(field->node());
    // The row made no records for this node, so there is nothing to number.
    if (set == nullptr) continue;
    for (const std::unique_ptr<NodeRecord>& record : set->records()) {
      FieldValue* value = record->Value(*field);
      TypedFieldValue* typed = value != nullptr ? value->Typed() : nullptr;
      if (typed != nullptr) (void)typed->ApplyNumberRule();
    }
  }
}

bool ImportCsvRows(const ImportRowRun& run, const NSquemot::WideCsvTable& table, ImportRunMaps& maps) {
  maps.record_count = 0;
  // Worked out once for the run, as the answer depends on the plan and not on the row.
  const bool users_type = IsImportUsersType(run.plan);
  const uint64_t rows = table.DataRowCount();
  for (uint64_t r = 0; r < rows; ++r) {
    const std::pair<const NSquemot::WideCsvTable*, uint64_t> source{&table, r};
    const int answer = ImportOneRow(run, maps, r, users_type, &source, &ReadCsvCell);
    // Counted before the answer is looked at, so that the count includes the row that ended the
    // run.
    ++maps.record_count;
    if (answer < 0) return false;
  }
  return true;
}

bool ImportXmlRows(const ImportRowRun& run, const QDomDocument& document, ImportRunMaps& maps) {
  maps.record_count = 0;
  const bool users_type = IsImportUsersType(run.plan);
  const QDomNode top = document.firstChild();
  for (QDomElement row = top.firstChildElement(QStringLiteral("row")); !row.isNull();
       row = row.nextSiblingElement(QStringLiteral("row"))) {
    ++maps.record_count;
    if (ImportOneRow(run, maps, maps.record_count, users_type, &row, &ReadXmlCell) < 0) return false;
  }
  return true;
}

// Saves the held rows in the order they were read. It neither opens nor ends a transaction and
// releases nothing: on false the caller has to roll back and then drop the rows, on true commit
// before letting them go.
bool SaveHeldImportDocuments(const ImportRowRun& run, ImportRunMaps& maps) {
  SaveOutputs outputs;
  HistoryAttributes attributes;
  attributes.label = std::u16string(run.job_name.substr(0, kHistoryLabelMaximum));
  attributes.history_key = run.job_id;
  for (ImportRowDocument& row : maps.held) {
    if (!row.item->Save(run.main, run.archive, &run.log, run.caller, outputs, attributes, false)) return false;
  }
  // Reached only when every row was saved. The outputs are shared by all rows, so one registration
  // among them is enough to set the mark.
  if ((outputs.flags & kSaveOAuthRegistrationsChanged) != 0) maps.oauth_registrations_changed = true;
  return run.main.RunTriggerProcedures(outputs.triggers, &run.log);
}

void ReleaseHeldImportDocuments(ImportRunMaps& maps, bool drop) {
  // Last held, first released, as with the attached documents within a row. `drop` is for rows
  // that were not committed and must leave the cache.
  for (auto it = maps.held.rbegin(); it != maps.held.rend(); ++it) {
    ReleaseImportRow(*it, drop);
  }
  maps.held.clear();
}

}  // namespace vantorel
