// Applying one record's element of a save request: the marked fields, the
// stamps and stored files, then the rows and attached documents below, and
// at the top-level call the children that waited for a new row.
#include <QString>
#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "definitions/fields/change_field_roles.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/rights/rights_bitmap.h"
#include "definitions/values/data_type.h"
#include "definitions/xml/element_walk.h"
#include "documents/change/change_attributes.h"
#include "documents/change/change_messages.h"
#include "documents/change/change_steps.h"
#include "documents/change/change_transaction.h"
#include "documents/change/deferred_child_entry.h"
#include "documents/change/user_document_mirror.h"
#include "documents/document.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "documents/typed_field_value.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

using ValueList = boost::container::small_vector<FieldValue*, 4>;

// What the field pass leaves for the steps after it.
struct FieldPassState {
  ValueList numbered;         // conditionally numbered values of a new record
  ValueList deletion_stamps;  // xc_deldate and the like
  ValueList archive_stamps;
  FieldValue* deleted_flag = nullptr;  // set when the change applied it
  FieldValue* archived_flag = nullptr;
  // The file row of the add-on array or a home-folder table.
  bool type_is_file = false;
  FieldValue* reference = nullptr;  // set when the change applied it
  QString reference_source;
  // Set once the size field passes the rights check, whether or not the request changed it, so
  // that a stored file can fill it.
  FieldValue* size_value = nullptr;
  QString size_text;
  // Tells a size marked as changed with an empty text from one that was not marked.
  bool size_text_kept = false;
  // Size values a stored file set: the request's attribute beside the file
  // predates the store and must not undo it.
  ValueList stored_sizes;
};

// Which cached state a record's change concerns besides the users', which
// the record's users mirror watches.
struct Watch {
  bool mail_profile = false;
  bool file_row = false;
  bool virtual_kind = false;
  UserDocumentMirror* users = nullptr;
};

// Fields this pass leaves untouched whatever the request says. A foreign key is among them only
// when it has no path; with one it goes on to the attribute branch of ApplyField.
bool IsSkipped(const FieldDefinition& field) {
  return (field.IsForeignKey() && field.element_path.empty()) || field.IsPrimaryKey() || field.IsOwnerKey() ||
         field.IsTimestampField() || field.IsAuthorField() || field.IsReaderAuthField() || field.IsLastAuthorField() ||
         field.IsDivisionField() || field.IsMetaField();
}

// Such a field is an attribute named by the last entry of its path, so the walk to it has to end
// one name earlier.
bool IsAttributeHeld(const FieldDefinition& field) {
  return field.IsPrimaryKey() || field.IsForeignKey() || field.IsJoinField() || field.IsJoinSizeField();
}

// AsItemRecord can answer with the record itself or with another one; either of the two being new
// is enough.
bool IsNewRecord(NodeRecord& record) {
  if (record.IsNew()) return true;
  ItemRecord* data = record.AsItemRecord();
  return data != nullptr && data != &record && data->IsNew();
}

bool TextIs(FieldValue& value, const char16_t* expected) {
  return !value.IsNull() && value.EqualsText(std::u16string_view(expected));
}

// Carries one change request down the record tree. ApplyRecord handles a record and then its
// children, which come back to it through ApplyResolved; rows that cannot be resolved yet collect
// in the deferred list for ApplyDeferred. A false answer ends the whole walk and leaves the values
// changed so far as they are.
class ChangeApplier {
 public:
  explicit ChangeApplier(ChangeArguments& arguments) : arguments_(arguments) {}

  [[nodiscard]] bool ApplyRecord(NodeRecord& record, const QDomElement& element, DeferredChildList& deferred);
  [[nodiscard]] bool ApplyDeferred(NodeRecord& root, DeferredChildList& deferred);

 private:
  void SetUpWatch(NodeRecord& record, Watch& watch);
  [[nodiscard]] bool ApplyFields(NodeRecord& record, const QDomElement& element, const Watch& watch,
                                 FieldPassState& state);
  [[nodiscard]] bool ApplyField(NodeRecord& record, const FieldDefinition& field, FieldValue& value,
                                const QDomElement& element, const Watch& watch, FieldPassState& state);
  [[nodiscard]] bool StoreFile(NodeRecord& record, const FieldDefinition& field, FieldValue& value,
                               const QDomElement& field_element, FieldPassState& state);
  [[nodiscard]] bool MirrorChange(NodeRecord& record, const FieldDefinition& field, FieldValue& value,
                                  const Watch& watch);
  void QueueNotice(FieldValue& value);
  void Stamp(const ValueList& stamps, FieldValue* flag);
  [[nodiscard]] bool FinishFileRow(FieldPassState& state);
  [[nodiscard]] bool ApplyChildren(NodeRecord& record, const QDomElement& element, DeferredChildList& deferred);
  // Step 7.4 for a resolved child: deleted mark, order, its own element.
  [[nodiscard]] bool ApplyResolved(NodeRecord& child, const QDomElement& element, bool reorder, std::int64_t position,
                                   DeferredChildList& deferred);
  [[nodiscard]] bool Parse(const FieldDefinition& field, FieldValue& value, const QString& text);
  // Hands the upload `link` for `file_value` (and its size) to the file
  // stores and takes back the stored reference.
  [[nodiscard]] bool StoreThrough(const QString& link, FieldValue& file_value, FieldValue* size_value);

  // Borrowed from the caller and changed on the way: the mirror pointer, the request's reload
  // marks and the transaction's outputs are shared by the nested calls.
  ChangeArguments& arguments_;
};

// Decides what the record's later field changes have to report. A new mail profile record asks for
// its reload right here, so `mail_profile` stays false and MirrorChange adds nothing more for it.
void ChangeApplier::SetUpWatch(NodeRecord& record, Watch& watch) {
  const NodeDefinition& node = record.node();
  const bool is_new = IsNewRecord(record);
  if (node.document_type().IsMailProfiles()) {
    if (is_new) {
      arguments_.request.reload_profiles = true;
      if (record.parent() != nullptr) arguments_.request.profile_keys.insert(record.Key().value_or(0));
    } else {
      watch.mail_profile = true;
    }
  }
  const NodeDefinition* data = const_cast<NodeDefinition&>(node).DataNode();
  const DocumentType& type = node.document_type();
  // A file row belongs either to the type's add-on array or to a type root with a table.
  if (data != nullptr && (type.add_on_array == data || (data->IsTypeRoot() && data->HasTable()))) {
    watch.file_row = true;
    watch.virtual_kind = arguments_.virtuals_in_db;
  }
}

bool ChangeApplier::Parse(const FieldDefinition& field, FieldValue& value, const QString& text) {
  if (value.ParseQString(text, false)) return true;
  LogChange(arguments_, kMsgChangeValueType, std::to_string(field.Id()));
  return false;
}

void ChangeApplier::QueueNotice(FieldValue& value) {
  if (value.IsNull()) return;
  if (TypedFieldValue* typed = value.Typed()) {
    typed->QueueChangeNotification(arguments_.user_key, arguments_.transaction.outputs().notifications);
  }
}

// Passes a change on to the cached state that depends on it. It reads the value, so it has to run
// after the parse; a file row's size is the exception, as its text is still held back at that
// point.
bool ChangeApplier::MirrorChange(NodeRecord& record, const FieldDefinition& field, FieldValue& value,
                                 const Watch& watch) {
  if (watch.users != nullptr && watch.users->watching() && !watch.users->MirrorField(field, value)) {
    // A password value that is no digest of the configured size.
    LogChange(arguments_, kMsgChangeValueType, std::to_string(field.Id()));
    return false;
  }
  SaveOutputs& outputs = arguments_.transaction.outputs();
  if (watch.mail_profile) {
    // A changed setting asks for a reload and enters the owning document's key. A deleted or
    // archived flag that is set enters the record's own key and asks for a reload only below a
    // parent; a cleared or null flag just asks for a reload.
    if (IsProfileSetting(field)) {
      arguments_.request.reload_profiles = true;
      if (record.item() != nullptr) arguments_.request.profile_keys.insert(record.item()->document().dkey());
    } else if (field.IsDeletedFlag() || field.IsArchivedFlag()) {
      if (value.GetBool() && !value.IsNull()) {
        arguments_.request.profile_keys.insert(record.Key().value_or(0));
        if (record.parent() != nullptr) arguments_.request.reload_profiles = true;
      } else {
        arguments_.request.reload_profiles = true;
      }
    }
  }
  if (watch.virtual_kind && IsVirtualDirectoryKind(field) && TextIs(value, u"v")) {
    outputs.flags |= kSaveVirtualDirectoriesChanged;
  }
  return true;
}

// Stores the upload of a changed file field that is not a file row's reference. The source
// attribute names the upload, and a marked file without one fails the change. When the record has
// a size column joined to the field, the same store fills it.
bool ChangeApplier::StoreFile(NodeRecord& record, const FieldDefinition& field, FieldValue& value,
                              const QDomElement& field_element, FieldPassState& state) {
  if (!field_element.hasAttribute(SourceAttribute()) || field_element.attribute(SourceAttribute()).isEmpty()) {
    LogChange(arguments_, kMsgChangeNoSource, std::string());
    return false;
  }
  const QString link = field_element.attribute(SourceAttribute()).toLower();
  // The size column that a "_size" field joins to this file field.
  FieldValue* size_value = nullptr;
  for (const auto& [candidate, candidate_value] : record.values()) {
    if (candidate->IsJoinSizeField() && candidate->join_target != nullptr &&
        (candidate->join_target == &field ||
         candidate->join_target == const_cast<FieldDefinition&>(field).DataField())) {
      size_value = candidate_value.get();
      break;
    }
  }
  // A size field visited earlier in the pass can be overwritten by the store below; one visited
  // later finds itself in this list and is not compared with the request.
  if (size_value != nullptr) state.stored_sizes.push_back(size_value);
  return StoreThrough(link, value, size_value);
}

// Brings the stamps into line with a flag the change applied; without such a flag they stay as
// they are. A set flag fills only empty stamps, so an earlier deletion date is kept. A cleared or
// null flag returns filled stamps to their initial value.
void ChangeApplier::Stamp(const ValueList& stamps, FieldValue* flag) {
  if (flag == nullptr) return;
  const bool set = !flag->IsNull() && flag->GetBool();
  for (FieldValue* stamp : stamps) {
    if (set && stamp->IsEmpty()) {
      const NSquemot::DateTimeFields& at = arguments_.transaction.StampTime();
      const ValueTimestamp time{at.year, at.month, at.day, at.hour, at.minute, at.second, 0};
      (void)stamp->ConvertFromTimestamp(time);
    } else if (!set && !stamp->IsEmpty()) {
      if (TypedFieldValue* typed = stamp->Typed()) {
        typed->SetInitial();
        typed->MarkChanged();
      }
    }
  }
}

// The texts go both ways: the current reference and size are printed, the store may replace them,
// and the results are parsed back into the values. A null `size_value` means that no size is
// wanted.
bool ChangeApplier::StoreThrough(const QString& link, FieldValue& file_value, FieldValue* size_value) {
  UploadedFileStore* files = arguments_.transaction.files();
  if (files == nullptr) {
    LogChange(arguments_, kMsgChangeNoSource, std::string());
    return false;
  }
  QString file_text;
  file_value.ToText(file_text);
  QString size_text;
  if (size_value != nullptr) size_value->ToText(size_text);
  if (!files->StoreUploadedFile(link, file_text, size_value != nullptr ? &size_text : nullptr, arguments_.log)) {
    return false;
  }
  if (!file_value.ParseQString(file_text, false)) {
    LogChange(arguments_, kMsgChangeValueType,
              std::to_string(file_value.Typed() != nullptr ? file_value.Typed()->field().Id() : 0));
    return false;
  }
  // A null size text brings nothing back, so the size keeps its value.
  if (size_value != nullptr && !size_text.isNull() && !size_value->ParseQString(size_text, false)) {
    LogChange(arguments_, kMsgChangeValueType,
              std::to_string(size_value->Typed() != nullptr ? size_value->Typed()->field().Id() : 0));
    return false;
  }
  return true;
}

// Applies one field in one of four ways: its element is absent, it is held in an attribute, its
// element is marked as changed, or the element is there unmarked. An absent or unmarked field is
// no error and keeps its value.
bool ChangeApplier::ApplyField(NodeRecord& record, const FieldDefinition& field, FieldValue& value,
                               const QDomElement& element, const Watch& watch, FieldPassState& state) {
  if (IsSkipped(field)) return true;
  const bool is_new = IsNewRecord(record);
  // A conditionally numbered field of a new record joins `numbered` when the role lacks the right,
  // the element is absent or it carries no mark. A marked one keeps the text from the request.
  const bool numbered_later = is_new && field.IsConditionalIdentity();
  // Roles count from 1 and the rights bits from 0, so role 3 reads index 2. The test keeps role 0
  // from wrapping around to a huge index.
  const std::uint32_t role_index = arguments_.role > 0 ? arguments_.role - 1U : 0U;
  const bool history = record.item() != nullptr && record.item()->IsHistory();
  if (!field.RoleBit(role_index, kRightThird) || history) {
    if (numbered_later) state.numbered.push_back(&value);
    return true;
  }
  // Stamps follow their flag and not the request. They are only collected here, because the flag
  // may come later in the pass than its stamp.
  if (field.IsDeletedAt()) {
    state.deletion_stamps.push_back(&value);
    return true;
  }
  if (field.IsArchivedAt()) {
    state.archive_stamps.push_back(&value);
    return true;
  }
  const bool attribute_held = IsAttributeHeld(field);
  const std::size_t depth = field.element_path.size();
  const FileRowRole file_role = watch.file_row ? FileRowRoleOf(field) : FileRowRole::kNone;
  QDomElement field_element;
  // With a path of `a`, `b` an attribute's walk takes one name and ends at `a`, where `b` is then
  // read; any other field is walked to `b` itself. With a single name the attribute sits on the
  // record's own element. An empty path leaves `field_element` null.
  if (depth > 0) field_element = WalkElementPath(element, field.element_path, attribute_held ? depth - 1 : depth);
  if (field_element.isNull()) {
    if (is_new && IsMessengerField(field)) QueueNotice(value);
    if (numbered_later) state.numbered.push_back(&value);
  } else if (attribute_held) {
    const QString& name = field.element_path.back();
    bool apply = false;
    // A cross-type link goes by its change mark alone, while join fields are compared with the
    // value. Other fields held in attributes are not applied.
    if (IsCrossTypeLink(field)) {
      apply = IsChangeFlagSet(field_element, ChangeKeyAttribute());
    } else if ((field.IsJoinField() || field.IsJoinSizeField()) &&
               std::find(state.stored_sizes.begin(), state.stored_sizes.end(), &value) == state.stored_sizes.end()) {
      const bool present = field_element.hasAttribute(name);
      // An attribute beside a null value, or a filled value without its attribute, is already a
      // change. If both are missing there is nothing to do. If both are there the texts decide: a
      // value printing 12 against an attribute of 12 is left alone, against 15 it is parsed.
      if (present != !value.IsNull()) {
        apply = true;
      } else if (present) {
        // Compared as printed: the request carries the text the value
        // printed when the document went out.
        QString current;
        value.ToText(current);
        apply = current != field_element.attribute(name);
      }
    }
    if (apply) {
      // An absent attribute is a null text: the value becomes null or its
      // default.
      const QString text = field_element.hasAttribute(name) ? field_element.attribute(name) : QString();
      if (!Parse(field, value, text)) return false;
      if (!MirrorChange(record, field, value, watch)) return false;
      if (IsMessengerField(field)) QueueNotice(value);
    }
  } else if (IsChangeFlagSet(field_element, ChangedAttribute())) {
    // Only the text is kept, since FinishFileRow has yet to learn whether a stored file supplies
    // the size.
    if (file_role == FileRowRole::kSize) {
      state.size_text = field_element.text();
      state.size_text_kept = true;
    } else {
      if (!Parse(field, value, field_element.text())) return false;
      if (field.IsDeletedFlag()) state.deleted_flag = &value;
      if (field.IsArchivedFlag()) state.archived_flag = &value;
      if (file_role == FileRowRole::kReference) {
        state.reference = &value;
        // May be empty at this point: the source is required only once the row turns out to be a
        // file, which the type field may show later in the pass.
        const QString source = field_element.attribute(SourceAttribute());
        if (!source.isEmpty()) state.reference_source = source.toLower();
      }
      // A file row's reference is stored once, by the row (step 6), with
      // the row's size.
      const std::uint8_t type = field.DataType();
      // A file field that was emptied has nothing to store, so it needs no source attribute
      // either.
      if ((type == data_type::kImag || type == data_type::kFile) && file_role != FileRowRole::kReference &&
          !value.IsEmpty() && !StoreFile(record, field, value, field_element, state)) {
        return false;
      }
    }
    if (!MirrorChange(record, field, value, watch)) return false;
    if (IsMessengerField(field)) QueueNotice(value);
  } else {
    if (is_new && IsMessengerField(field)) QueueNotice(value);
    if (numbered_later) state.numbered.push_back(&value);
    // Even an unmarked kind of `v` raises the flag as long as its element is in the request.
    if (watch.virtual_kind && IsVirtualDirectoryKind(field) && TextIs(value, u"v")) {
      arguments_.transaction.outputs().flags |= kSaveVirtualDirectoriesChanged;
    }
  }
  // Read from the value and after the parse above, so it holds both for a type the request just
  // changed and for one it left alone.
  if (file_role == FileRowRole::kType && TextIs(value, u"file")) state.type_is_file = true;
  if (file_role == FileRowRole::kSize) state.size_value = &value;
  return true;
}

// Runs ApplyField over an item record's ordered values, or over the field map of another record,
// and stops at the first failure. What the fields leave in `state` is complete only after this
// returns true.
bool ChangeApplier::ApplyFields(NodeRecord& record, const QDomElement& element, const Watch& watch,
                                FieldPassState& state) {
  if (ItemRecord* item_record = record.AsItemRecord(); item_record == &record) {
    for (FieldValue* value : item_record->ordered_values()) {
      TypedFieldValue* typed = value->Typed();
      if (typed != nullptr && !ApplyField(record, typed->field(), *value, element, watch, state)) return false;
    }
    return true;
  }
  for (const auto& [field, value] : record.values()) {
    if (!ApplyField(record, *field, *value, element, watch, state)) return false;
  }
  return true;
}

// Settles a file row once the pass has seen its type, reference and size, in whatever order they
// came. A changed reference of type `file` goes to the store, and the size text kept from the
// request is then dropped. Otherwise that text is parsed into the size now.
bool ChangeApplier::FinishFileRow(FieldPassState& state) {
  if (state.type_is_file && state.reference != nullptr) {
    if (state.reference_source.isEmpty()) {
      LogChange(arguments_, kMsgChangeNoSource, std::string());
      return false;
    }
    return StoreThrough(state.reference_source, *state.reference, state.size_value);
  }
  if (state.size_text_kept && state.size_value != nullptr) {
    const FieldDefinition* field = state.size_value->Typed() != nullptr ? &state.size_value->Typed()->field() : nullptr;
    if (!state.size_value->ParseQString(state.size_text, false)) {
      LogChange(arguments_, kMsgChangeValueType, std::to_string(field != nullptr ? field->Id() : 0));
      return false;
    }
  }
  return true;
}

// The deletion is noted in the mirror of the record above, because ApplyRecord puts the child's
// own mirror in place only later. For deferred rows the mirror is null and the note is left out.
bool ChangeApplier::ApplyResolved(NodeRecord& child, const QDomElement& element, bool reorder, std::int64_t position,
                                  DeferredChildList& deferred) {
  if (IsChangeFlagSet(element, DeletedAttribute())) {
    child.SetDeleted(true);
    if (arguments_.mirror != nullptr) arguments_.mirror->NoteRowDeleted(child.node());
  }
  if (reorder) child.SetOrder(position);
  return ApplyRecord(child, element, deferred);
}

// Applies the rows below a record. The rows of one child node are the siblings of the same name,
// starting with the first the path leads to. A node without a path of its own or without an
// element in the request is passed over.
bool ChangeApplier::ApplyChildren(NodeRecord& record, const QDomElement& element, DeferredChildList& deferred) {
  const std::uint32_t role_index = arguments_.role > 0 ? arguments_.role - 1U : 0U;
  for (const auto& [id, child] : record.node().current_child_nodes) {
    if (child->IsMetaNode() || !child->RoleBit(role_index, kRightCurrentView)) continue;
    const std::size_t depth = child->element_path.size();
    if (depth == 0) continue;
    const QDomElement first = WalkElementPath(element, child->element_path, depth);
    if (first.isNull()) continue;
    const QString& name = child->element_path.back();
    bool reorder = false;
    // One marked sibling is enough: every resolved row of the node then takes its position from
    // the order of the elements.
    for (QDomElement sibling = first; !sibling.isNull(); sibling = sibling.nextSiblingElement(name)) {
      if (IsChangeFlagSet(sibling, OrderChangedAttribute())) {
        reorder = true;
        break;
      }
    }
    ChildSet& set = record.ChildSetOf(*child);
    std::int64_t position = 0;
    bool deferred_any = false;
    for (QDomElement sibling = first; !sibling.isNull(); sibling = sibling.nextSiblingElement(name)) {
      NodeRecord* resolved = nullptr;
      // A resolved row (0) is applied and a row that has to wait (2) is deferred; both use up a
      // position. An answer of 1 leaves nothing to apply and uses none. For a resolved row, a
      // waiting one and another resolved one the positions are 0, 1 and 2, so the waiting row
      // keeps its place.
      switch (ItemRecord::ResolveChildRecord(record, *child, sibling, set, resolved, &deferred, arguments_)) {
        case 0:
          if (!ApplyResolved(*resolved, sibling, reorder, position, deferred)) return false;
          ++position;
          break;
        case 1:
          break;
        case 2:
          deferred.push_back(DeferredChildEntry{child, &set, &record, reorder, position, sibling});
          deferred_any = true;
          ++position;
          break;
        default:
          return false;
      }
    }
    if (reorder) set.SortByOrder();
    // A deferred entry points at this set, so the set has to stay even while it is empty.
    if (!deferred_any && set.records().empty()) record.RemoveChildSet(*child);
  }
  return true;
}

// Takes one record through its steps in a fixed order. Numbering, stamps and the file row work on
// what the field pass collected, so they cannot come before it. The users mirror is finished only
// after the children have been applied without failure.
bool ChangeApplier::ApplyRecord(NodeRecord& record, const QDomElement& element, DeferredChildList& deferred) {
  // Released on every way out by its destructor.
  UserDocumentMirror users(arguments_.users, arguments_.caller_entry, arguments_.transaction.outputs(),
                           arguments_.request.reload_users);
  users.Watch(record);
  Watch watch;
  watch.users = &users;
  SetUpWatch(record, watch);
  FieldPassState state;
  if (!ApplyFields(record, element, watch, state)) return false;
  if (IsNewRecord(record)) {
    for (FieldValue* value : state.numbered) {
      if (TypedFieldValue* typed = value->Typed()) (void)typed->ApplyNumberRule();
    }
  }
  Stamp(state.deletion_stamps, state.deleted_flag);
  Stamp(state.archive_stamps, state.archived_flag);
  if (!FinishFileRow(state)) return false;
  UserDocumentMirror* const outer = arguments_.mirror;
  // The children see this record's mirror. It is a local, so the outer one is put back before any
  // return, also when a child failed.
  arguments_.mirror = &users;
  const bool children = ApplyChildren(record, element, deferred);
  arguments_.mirror = outer;
  if (!children) return false;
  users.Finish(record);
  return true;
}

// Retries the waiting rows in passes until none is left. If row 1 needs row 2, the first pass may
// put row 1 back and resolve row 2, and the second then resolves row 1. A pass that settles
// nothing cannot be helped by another one, so it is logged as an integrity error and fails the
// change.
bool ChangeApplier::ApplyDeferred(NodeRecord& root, DeferredChildList& deferred) {
  while (!deferred.empty()) {
    bool removed = false;
    // Entries added while a pass applies rows below a resolved one wait for
    // the next pass.
    DeferredChildList pass;
    pass.swap(deferred);
    for (std::size_t i = 0; i < pass.size(); ++i) {
      DeferredChildEntry& entry = pass[i];
      NodeRecord* resolved = nullptr;
      const int answer = ItemRecord::ResolveChildRecord(*entry.parent, *entry.node, entry.element, *entry.set, resolved,
                                                        &deferred, arguments_);
      // Negative answers are failures. An answer of 1 applies nothing but still settles the entry,
      // so it counts as progress.
      if (answer < 0) return false;
      if (answer == 2) {
        deferred.push_back(std::move(entry));
        continue;
      }
      removed = true;
      // No enclosing record is being applied at this stage, so there is no mirror for
      // ApplyResolved to tell of a deletion.
      arguments_.mirror = nullptr;
      if (answer == 0) {
        if (!ApplyResolved(*resolved, entry.element, entry.reorder, entry.position, deferred)) return false;
        // ApplyChildren sorted the set while this row was still waiting, so it has to be sorted
        // again with the row's position in place.
        if (entry.reorder) entry.set->SortByOrder();
      }
    }
    if (!removed && !deferred.empty()) {
      std::string detail = NSquemot::ToUtf8(root.node().document_type().name()) + "(" +
                           std::to_string(root.item() != nullptr ? root.item()->document().dkey() : 0) + ")";
      LogChange(arguments_, kMsgChangeIntegrity, detail);
      if (arguments_.instance_log != nullptr)
        (void)arguments_.instance_log->LogText(kMsgChangeIntegrity, detail.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

// With a list from the caller this is a nested call: rows that have to wait are handed up and not
// retried here. Without one it is the top-level call, which owns the list and the map of new rows
// and retries the waiting rows once the whole tree has been applied.
bool ItemRecord::ApplyChangeXml(const QDomElement& element, ChangeArguments& arguments,
                                std::vector<DeferredChildEntry>* deferred) {
  ChangeApplier applier(arguments);
  if (deferred != nullptr) return applier.ApplyRecord(*this, element, *deferred);
  DeferredChildList own;
  std::map<QString, std::int64_t> new_rows;
  // The map is a local, so the pointer is cleared again below whether or not the change succeeded.
  arguments.new_rows = &new_rows;
  bool applied = applier.ApplyRecord(*this, element, own);
  if (applied) {
    arguments.resolving_deferred = true;
    applied = applier.ApplyDeferred(*this, own);
    arguments.resolving_deferred = false;
  }
  arguments.new_rows = nullptr;
  return applied;
}

}  // namespace vantorel
