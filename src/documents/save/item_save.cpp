// Saving a document: every changed record through its table's save routines
// on the main database (pn_ for a new row, ps_ for one already there) and
// the archive database (always ps_, which for the root also writes the
// history row and answers its id), linked documents first when they changed or
// are new.
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "database/database.h"
#include "database/routines/routine_call.h"
#include "database/statements/local_timestamp.h"
#include "definitions/definition_context.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_context.h"
#include "documents/field_value.h"
#include "documents/history/history_stamp.h"
#include "documents/node_record.h"
#include "documents/query_result_cache.h"
#include "documents/save/record_save_plans.h"
#include "documents/save/save_caller.h"
#include "documents/save/save_outputs.h"
#include "documents/typed_field_value.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_flags.h"

namespace vantorel {
namespace {

constexpr std::uint32_t kMsgSaveStatus = 1000083;

// The history label's column.
constexpr std::uint32_t kSaveLabelSize = 200;

// The seven parts are handed over by position, year down to fraction, so their order here must
// stay that of ValueTimestamp.
ValueTimestamp SaveValueTimestamp(const NSquemot::DateTimeFields& fields) {
  return {fields.year, fields.month, fields.day, fields.hour, fields.minute, fields.second, fields.fraction};
}

// The archive root's history parameters, kept alive until its call ends.
struct HistoryArguments {
  // AppendHistoryArguments binds the addresses of these members, so the object must neither move
  // nor go out of scope before the archive call has returned.
  std::int64_t author = 0;
  std::int64_t history_id = 0;
  SQL_TIMESTAMP_STRUCT time{};
  std::u16string label;
  std::int64_t history_key = 0;
  SQL_TIMESTAMP_STRUCT history_date{};
  std::uint8_t option_a = 0;
  std::uint8_t option_b = 0;
  std::int64_t impersonator = 0;
  // Author and time start with a real length because they are sent for each root. The indicators
  // below start as SQL_NULL_DATA, so a parameter is NULL until something sets its indicator,
  // whatever its value member holds.
  SQLLEN author_indicator = sizeof(std::int64_t);
  // Goes in as NULL. SaveRow reads it again after the archive call to learn whether the routine
  // answered a history id.
  SQLLEN history_id_indicator = SQL_NULL_DATA;
  SQLLEN time_indicator = sizeof(SQL_TIMESTAMP_STRUCT);
  SQLLEN label_indicator = SQL_NULL_DATA;
  SQLLEN history_key_indicator = SQL_NULL_DATA;
  SQLLEN history_date_indicator = SQL_NULL_DATA;
  SQLLEN option_a_indicator = SQL_NULL_DATA;
  SQLLEN option_b_indicator = SQL_NULL_DATA;
  SQLLEN impersonator_indicator = SQL_NULL_DATA;
};

// Fills the history parameters: NULL but for the author and the time unless
// the stamp's options are due, each option NULL when the request gave none.
void FillHistoryArguments(HistoryArguments& history, const HistoryStamp& stamp, const SaveCaller& caller,
                          bool options_due) {
  // Author and time are filled before the early return, since the history row takes them even when
  // no option is due.
  history.author = caller.user_key;
  history.time = SqlTimestampOf(stamp.universal_time);
  if (!options_due) return;
  const HistoryAttributes& attributes = stamp.attributes;
  if (attributes.label) {
    history.label = *attributes.label;
    // The indicator counts bytes, not characters: a label of 21 characters gives 42. The label
    // must not be changed afterwards, or this length and the bound data pointer no longer match
    // it.
    history.label_indicator = static_cast<SQLLEN>(history.label.size() * sizeof(char16_t));
  }
  if (attributes.history_key) {
    history.history_key = *attributes.history_key;
    history.history_key_indicator = sizeof(std::int64_t);
  }
  if (attributes.history_date) {
    history.history_date = SqlTimestampOf(*attributes.history_date);
    history.history_date_indicator = sizeof(SQL_TIMESTAMP_STRUCT);
  }
  if (attributes.option_a) {
    history.option_a = *attributes.option_a;
    history.option_a_indicator = 1;
  }
  if (attributes.option_b) {
    history.option_b = *attributes.option_b;
    history.option_b_indicator = 1;
  }
  // The impersonator comes from the caller rather than the attributes, yet it is held back with
  // the options: a row written without them names only the author.
  if (caller.impersonator) {
    history.impersonator = *caller.impersonator;
    history.impersonator_indicator = sizeof(std::int64_t);
  }
}

// Parameters are matched by position, so these nine must keep the order in which the archive root
// routine declares them. SaveRow reserves room for exactly this many beyond the value columns.
void AppendHistoryArguments(std::vector<RoutineArgument>& arguments, HistoryArguments& history, bool unicode) {
  arguments.push_back({&history.author, 0, 0, &history.author_indicator});
  arguments.push_back({&history.history_id, 0, 0, &history.history_id_indicator});
  arguments.push_back({&history.time, sizeof(history.time), kTimestampParameterSize, &history.time_indicator,
                       SQL_TYPE_TIMESTAMP, kTimestampParameterDigits});
  // A NULL label still needs an address.
  arguments.push_back({history.label.data(), static_cast<std::int32_t>(history.label.size() * sizeof(char16_t)),
                       kSaveLabelSize, &history.label_indicator,
                       static_cast<std::int16_t>(unicode ? SQL_WVARCHAR : SQL_VARCHAR), 0, SQL_C_WCHAR});
  arguments.push_back({&history.history_key, 0, 0, &history.history_key_indicator});
  arguments.push_back({&history.history_date, sizeof(history.history_date), kTimestampParameterSize,
                       &history.history_date_indicator, SQL_TYPE_TIMESTAMP, kTimestampParameterDigits});
  arguments.push_back({&history.option_a, 1, 0, &history.option_a_indicator, SQL_BIT, 0, SQL_C_BIT});
  arguments.push_back({&history.option_b, 1, 0, &history.option_b_indicator, SQL_BIT, 0, SQL_C_BIT});
  arguments.push_back({&history.impersonator, 0, 0, &history.impersonator_indicator});
}

// One save routine call. A non-zero status reports the connection's
// diagnostics and 1000083 with the value. Afterwards the statement's
// parameters and cursor are let go, or the statement is reset when the
// call or that failed.
bool CallSaveRoutine(Database& connection, const RoutineDescriptor& routine,
                     const std::vector<RoutineArgument>& arguments, NSquemot::GeneralLog* log) {
  std::int32_t status = 0;
  // A call that fails here leaves no status to report, so only a routine that ran and refused
  // reaches the message below.
  if (!CallRoutineOnce(connection, log, routine, arguments, status)) return false;
  if (status != 0) {
    const std::string value = std::to_string(status);
    if (log != nullptr) (void)log->LogText(kMsgSaveStatus, value.c_str());
    return false;
  }
  return true;
}

// Writes into the value what the save itself fills into its column.
void ApplySaveStamp(FieldValue& value, SaveStamp kind, bool new_record, const HistoryStamp& stamp,
                    const SaveCaller& caller) {
  // The stamps limited to a new record leave the value of an existing one as it is, and SaveRow
  // then binds that value unchanged. The change and last-author stamps overwrite on each save of
  // the row.
  switch (kind) {
    case SaveStamp::kNone:
      return;
    case SaveStamp::kCreationDate:
      if (new_record) (void)value.ConvertFromTimestamp(SaveValueTimestamp(stamp.local_date));
      return;
    case SaveStamp::kCreationTime:
      if (new_record) (void)value.ConvertFromTimestamp(SaveValueTimestamp(stamp.local_time));
      return;
    case SaveStamp::kChangeDate:
      (void)value.ConvertFromTimestamp(SaveValueTimestamp(stamp.local_date));
      return;
    case SaveStamp::kChangeTime:
      (void)value.ConvertFromTimestamp(SaveValueTimestamp(stamp.local_time));
      return;
    case SaveStamp::kAuthor:
      if (new_record) value.SetInt64(caller.user_key);
      return;
    case SaveStamp::kLastAuthor:
      value.SetInt64(caller.user_key);
      return;
    case SaveStamp::kRealAuthor:
      if (caller.impersonator) {
        value.SetInt64(*caller.impersonator);
      } else {
        // Set to null explicitly, so that the impersonator of an earlier save does not stay in the
        // column when the user now saves in person.
        value.SetNull();
      }
      return;
    case SaveStamp::kDivision:
      // The column holds a key: the division's, not whether there is one.
      if (new_record) value.SetInt64(caller.division);
      return;
  }
}

// Returns false whatever happens, so callers can return its result directly. The detail is the
// table name, followed by the parameter that matched no field: table "orders" with parameter
// "total" logs "orders.total". When SaveRow finds a value missing under a valid plan, nothing is
// unmatched and the table name stands alone.
bool ReportUnusableSavePlan(const ArrayDefinition& array, const RecordSavePlans::Plan& plan,
                            NSquemot::GeneralLog* log) {
  if (log == nullptr) return false;
  std::u16string detail(array.TableName());
  if (!plan.unmatched.empty()) detail.append(u".").append(plan.unmatched);
  (void)log->LogWide(kMsgStatementError, detail);
  return false;
}

}  // namespace

// Works in three steps: linked documents, this record's own row through SaveRow, then the child
// records by recursion. The first failure stops the rest. Rows already written are not undone
// here; that is left to the transaction the caller holds around the save.
bool ItemRecord::Save(Database& main, Database& archive, HistoryStamp& stamp, const SaveCaller& caller,
                      SaveOutputs& outputs, NSquemot::GeneralLog* log) {
  DocumentItem* owner = item();
  const bool root = parent() == nullptr;
  if (root && owner != nullptr) {
    // The mark ends cycles between documents. If A links B and B links A, saving A marks it and
    // goes on to B; B finds A marked, skips it and writes its own row, after which A is written.
    // Each way out below must clear the mark, or later saves would pass over this document.
    owner->SetItemFlags(kItemSaveMark);
    // Options meant for this document only wait while the documents it
    // links are written.
    const std::uint8_t due = stamp.flags & kStampOptionsDue;
    // With the due bits cleared, a linked root saved in the loop finds no options to write. It
    // also reads its own due bits as zero, so the restoring step in the nested call cannot bring
    // them back early.
    if ((stamp.flags & kStampThisDocumentOnly) != 0) stamp.flags &= static_cast<std::uint8_t>(~kStampOptionsDue);
    bool linked_saved = true;
    for (const auto& [linked, count] : owner->links_to()) {
      if ((linked->item_flags() & kItemSaveMark) != 0) continue;
      ItemRecord& linked_root = linked->root_record();
      // A new document is written even with nothing changed in it: the
      // link of this one names its key, which must exist first.
      if ((linked_root.flags() & kRecordChangedBelow) == 0 && !linked_root.IsNew()) continue;
      if (!linked_root.Save(main, archive, stamp, caller, outputs, log)) {
        linked_saved = false;
        break;
      }
      // Cleared as soon as the linked document is written, so that another document linking it in
      // the same save does not find it still changed.
      linked->ClearChanged();
    }
    // Restored before the failure check, so the stamp has its options back on either path.
    if ((stamp.flags & kStampThisDocumentOnly) != 0) stamp.flags = static_cast<std::uint8_t>(stamp.flags | due);
    if (!linked_saved) {
      owner->ClearItemFlags(kItemSaveMark);
      return false;
    }
  }
  // A root row is written even when only its children changed, because its archive call is what
  // writes the history row. A child row without changes of its own counts as done, and the walk
  // goes on to its children.
  bool ok = !root && (flags() & kRecordChanged) == 0 ? true : SaveRow(main, archive, stamp, caller, outputs, log);
  // Children come after their parent's row, and the loop condition ends the walk over the sets
  // once one row has failed.
  for (auto it = child_sets().begin(); ok && it != child_sets().end(); ++it) {
    const NodeDefinition& child_node = *it->first;
    if (child_node.IsMetaNode() || !child_node.HasTable()) continue;
    for (const std::unique_ptr<NodeRecord>& child : it->second->records()) {
      // This flag also covers changes further down, so an unchanged child with a changed
      // grandchild is still visited; the test on kRecordChanged then keeps its own row from being
      // written.
      if ((child->flags() & kRecordChangedBelow) == 0) continue;
      auto* row = dynamic_cast<ItemRecord*>(child.get());
      if (row == nullptr) continue;
      if (!row->Save(main, archive, stamp, caller, outputs, log)) {
        ok = false;
        break;
      }
    }
  }
  if (root && owner != nullptr) owner->ClearItemFlags(kItemSaveMark);
  return ok;
}

// Builds one argument list and uses it twice: the value columns, then order and deleted mark for a
// child row, go to the main database; the same list, extended by the history parameters or the
// time, goes to the archive. The order of the pushes is therefore the parameter order of the
// routines.
bool ItemRecord::SaveRow(Database& main, Database& archive, HistoryStamp& stamp, const SaveCaller& caller,
                         SaveOutputs& outputs, NSquemot::GeneralLog* log) {
  const auto* array = dynamic_cast<const ArrayDefinition*>(&node());
  if (array == nullptr) return false;
  // Declared at function level because the plan reference below may point into it until the end.
  RecordSavePlans unkept;  // only for a record outside any item
  RecordSavePlans& plans = item() != nullptr ? item()->document().cache().save_plans() : unkept;
  const RecordSavePlans::Plan& plan = plans.Of(*array);
  if (!plan.valid) return ReportUnusableSavePlan(*array, plan, log);
  const bool root = parent() == nullptr;
  const bool new_record = IsNew();
  const std::optional<std::int64_t> key = Key();
  if (array->document_type().IsOAuthRegistrations()) outputs.flags |= kSaveOAuthRegistrationsChanged;
  // Only noted here, with the record's key; the procedures run later, when the caller hands the
  // collected list to its runner.
  if (const std::u16string* triggers = array->ProcedureName(); triggers != nullptr && !triggers->empty() && key)
    outputs.triggers.Add(*triggers, *key);

  std::vector<RoutineArgument> arguments;
  // Nine is the most that is added after the values, for a root. With 12 columns the capacity is
  // 21: a root fills it, while a child row ends at 15 with order, deleted mark and time.
  arguments.reserve(plan.columns.size() + 9);
  for (const RecordSavePlans::Column& column : plan.columns) {
    FieldValue* value = Value(*column.field);
    TypedFieldValue* typed = value != nullptr ? value->Typed() : nullptr;
    if (typed == nullptr) return ReportUnusableSavePlan(*array, plan, log);
    // Stamped before the change test and before binding, so that both see the value the save
    // itself puts in.
    ApplySaveStamp(*typed, column.stamp, new_record, stamp, caller);
    if (!new_record && key && typed->IsChanged()) {
      // One entry is kept per showing node for the whole stamp. If two changed fields, or two
      // records, lead to the same node, try_emplace keeps the first key and ignores the later one.
      for (const NodeDefinition* showing : column.showing)
        // Under the node's own id, which names its stamp procedure (an
        // attached node's Id() is its target's).
        (void)stamp.dependents.try_emplace(showing->id, DependentStamp{showing, *key});
    }
    RoutineArgument& argument = arguments.emplace_back();
    if (!typed->SaveArgument(argument)) {
      if (log != nullptr) (void)log->LogWide(kMsgStatementError, column.field->Name());
      return false;
    }
  }
  // These locals are bound by address and used by both calls, so they must live outside the block
  // that pushes them.
  std::int64_t order = OrderNumber();
  std::uint8_t deleted = IsDeleted() ? 1 : 0;
  SQLLEN order_indicator = sizeof(order);
  SQLLEN deleted_indicator = 1;
  // A root has no order number or deleted mark among its parameters. BuildSavePlan relies on the
  // same rule when it leaves the last two parameters of a child array out of the columns.
  if (!root) {
    arguments.push_back({&order, 0, 0, &order_indicator});
    arguments.push_back({&deleted, 1, 0, &deleted_indicator, SQL_BIT, 0, SQL_C_BIT});
  }
  const RoutineDescriptor& main_routine = new_record ? plan.routines.main_insert : plan.routines.main_save;
  if (!CallSaveRoutine(main, main_routine, arguments, log)) return false;

  // Kept outside the branch below for the same reason: the archive call reads it through its
  // address after the branch has ended.
  SQL_TIMESTAMP_STRUCT universal = SqlTimestampOf(stamp.universal_time);
  SQLLEN universal_indicator = sizeof(universal);
  HistoryArguments history;
  // Read into a local before the flag is cleared further down, since the version details still
  // depend on it.
  const bool options_due = (stamp.flags & kStampOptionsDue) != 0;
  if (root) {
    const bool unicode = array->document_type().context().settings().Flag(flag::unicodedb);
    FillHistoryArguments(history, stamp, caller, options_due);
    AppendHistoryArguments(arguments, history, unicode);
  } else {
    arguments.push_back({&universal, sizeof(universal), kTimestampParameterSize, &universal_indicator,
                         SQL_TYPE_TIMESTAMP, kTimestampParameterDigits});
  }
  if (!CallSaveRoutine(archive, plan.routines.archive_save, arguments, log)) return false;
  if (!root) return true;
  // The options are used up by this root's history row, so a document saved later with the same
  // stamp gets none.
  if ((stamp.flags & kStampThisDocumentOnly) != 0) stamp.flags &= static_cast<std::uint8_t>(~kStampOptionsDue);

  DocumentItem* owner = item();
  if (owner == nullptr) return true;
  // Still NULL means the routine answered no history id, so there is no version to file.
  if (history.history_id_indicator != SQL_NULL_DATA) {
    const ServerSettings& settings = array->document_type().context().settings();
    const std::u16string_view version =
        settings.folderversion ? std::u16string_view(*settings.folderversion) : std::u16string_view();
    VersionDetails details;
    if (options_due) {
      details = stamp.Details(caller.user_key, caller.ImpersonatorIfAny(), version);
    } else {
      // What the history row holds: no option, no impersonator.
      details.author = caller.user_key;
      details.version.assign(version.substr(0, kVersionTextMaximum));
    }
    // The version is filed under the id the archive has just answered, with the time bound for the
    // history row.
    owner->document().FileVersion(history.history_id, stamp.universal_time, details, new_record);
  }
  (void)owner->ClearRoleXml();
  return true;
}

bool DocumentItem::Save(Database& main, Database& archive, NSquemot::GeneralLog* log, const SaveCaller& caller,
                        SaveOutputs& outputs, const HistoryAttributes& attributes, bool this_document_only) {
  // An existing stamp is used again, and then the attributes and the this-document-only choice
  // passed in are not looked at. One stamp serves the whole tree, so all its rows and linked
  // documents share one time.
  if (stamp_ == nullptr) {
    const bool small = document_.cache().type().context().settings().Flag(flag::usesmalldatetime);
    stamp_ = std::make_unique<HistoryStamp>(small, caller.context, attributes, this_document_only);
  }
  // WriteHistory runs only after the records were saved, because saving them is what fills the
  // stamp's dependents.
  if (!root_record_.Save(main, archive, *stamp_, caller, outputs, log) ||
      !stamp_->WriteHistory(main, archive, caller.user_key, caller.ImpersonatorIfAny(), log)) {
    // A later attempt takes its own time and dependents.
    stamp_.reset();
    return false;
  }
  // Documents that link this one may hold role XML and versions built from its former state, so
  // both are dropped once the save has succeeded.
  for (DocumentItem* linker : LinkersNow()) {
    (void)linker->ClearRoleXml();
    (void)linker->document().DropVersions();
  }
  // Cached query results are cleared as a whole, with no attempt to find those this document
  // affects.
  if (DocumentContext* context = document_.cache().context(); context != nullptr) {
    if (QueryResultCache* results = context->QueryResults(); results != nullptr) (void)results->Clear();
  }
  // The root's own save dropped this item's role XML already.
  ClearChanged();
  return true;
}

}  // namespace vantorel
