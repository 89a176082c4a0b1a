/*
 * Carries the saved changes of a user record over into that user's entry in the users cache while
 * the change XML is applied. Watch finds the entry by key and write-locks it, MirrorField and
 * MirrorLinkChange write single cells, and Finish rebuilds the additional roles and gives the lock
 * back. Where the entry cannot be found, locked or renamed, a reload of the users is requested
 * instead. Changes to role rows travel as a flag in the save outputs, which Finish reads.
 */
#include "documents/change/user_document_mirror.h"

#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "definitions/columns/user_system_columns.h"
#include "definitions/definition_context.h"
#include "definitions/definition_references.h"
#include "definitions/fields/attached_field_definition.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "documents/save/save_outputs.h"
#include "users/user_context.h"
#include "users/user_entry.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

// `right` is passed to WriteRight as it stands, so a row's number decides the cell, not its place
// in the table.
struct MirroredRight {
  ReferencedField attribute;
  std::size_t right;
};
// The right cells in the order the user load binds them.
constexpr MirroredRight kMirroredRights[] = {
    {ReferencedField::kPAdmin, 0},    {ReferencedField::kPPower, 1},      {ReferencedField::kPDb, 2},
    {ReferencedField::kPStat, 3},     {ReferencedField::kPGuest, 4},      {ReferencedField::kPImport, 5},
    {ReferencedField::kPExport, 6},   {ReferencedField::kPUnlock, 7},     {ReferencedField::kPLive, 8},
    {ReferencedField::kPManage, 9},   {ReferencedField::kPEfiles, 10},    {ReferencedField::kPPubsaves, 11},
    {ReferencedField::kPFimport, 12}, {ReferencedField::kPDorequest, 13}, {ReferencedField::kPDoaction, 14},
    {ReferencedField::kPRepeat, 15},  {ReferencedField::kPPubloads, 16},  {ReferencedField::kPImpersonate, 17}};

struct MirroredText {
  ReferencedField attribute;
  UserText column;
};
// The language is left to the next load of the users.
constexpr MirroredText kMirroredTexts[] = {{ReferencedField::kDisplayName, UserText::kDisplayName},
                                           {ReferencedField::kEmail, UserText::kEmail},
                                           {ReferencedField::kFolder, UserText::kFolder},
                                           {ReferencedField::kTeam, UserText::kTeam},
                                           {ReferencedField::kFunction, UserText::kFunction},
                                           {ReferencedField::kFirstName, UserText::kFirstName},
                                           {ReferencedField::kLastName, UserText::kLastName},
                                           {ReferencedField::kTitle, UserText::kTitle},
                                           {ReferencedField::kDegree, UserText::kDegree},
                                           {ReferencedField::kIntStr, UserText::kInternalString},
                                           {ReferencedField::kAssistant, UserText::kAssistant},
                                           {ReferencedField::kPhone, UserText::kPhone},
                                           {ReferencedField::kMobile, UserText::kMobile},
                                           {ReferencedField::kAddress, UserText::kAddress},
                                           {ReferencedField::kNotes, UserText::kNotes},
                                           {ReferencedField::kImpersonate, UserText::kImpersonationList}};

const DefinitionReferences& UsersReferencesOf(const NodeDefinition& node) {
  return node.document_type().context().references();
}

bool IsUsersReferencedArray(const NodeDefinition& node, ReferencedArray slot) {
  const NodeDefinition* referenced = UsersReferencesOf(node).Array(slot);
  return referenced != nullptr && referenced == &node;
}

// The field that holds the column: an attached field shows another's.
const FieldDefinition& ColumnFieldOf(const FieldDefinition& field) {
  const FieldDefinition* shown = &field;
  // Follows chains of attached fields to their end; one without a target stands for itself.
  while (const auto* attached = dynamic_cast<const AttachedFieldDefinition*>(shown)) {
    if (attached->target == nullptr) break;
    shown = attached->target;
  }
  return *shown;
}

// The record whose node decides what is watched: an attached record's target.
const NodeRecord& WatchedRecordOf(const NodeRecord& record) {
  const auto* attached = dynamic_cast<const AttachedRecord*>(&record);
  return attached != nullptr && attached->target() != nullptr ? *attached->target() : record;
}

// The user attribute `field` holds: the one the definitions recorded its
// column field for, or, where no field is recorded, the one whose column the
// field is named by.
std::optional<ReferencedField> UserAttributeOfField(const FieldDefinition& field) {
  const FieldDefinition& column_field = ColumnFieldOf(field);
  const DefinitionReferences& references = UsersReferencesOf(column_field.node());
  for (const UserSystemColumn& column : UserSystemColumns()) {
    const FieldDefinition* recorded = references.Field(column.attribute);
    // The name counts only while nothing is recorded for the attribute: if another field is
    // recorded, a field that merely bears the column's name does not match.
    if (recorded == &column_field || (recorded == nullptr && column_field.Name() == column.column)) {
      return column.attribute;
    }
  }
  return std::nullopt;
}

// The view borrows the string's buffer, so the QString must outlive it unchanged; MirrorField
// keeps its local `text` for that.
std::u16string_view UserMirrorTextView(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// The text as the user table keeps it: cut to the column, trailing blanks
// removed.
std::u16string_view UserCellText(std::u16string_view text, std::size_t limit) {
  // Cutting comes first so that blanks the cut exposes go too: "ab  cd" with a limit of 4 becomes
  // "ab  " and then "ab".
  text = text.substr(0, limit);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

}  // namespace

UserDocumentMirror::UserDocumentMirror(UserManager* users, UserEntry* caller, SaveOutputs& outputs, bool& reload_users)
    : users_(users), caller_(caller), outputs_(outputs), reload_users_(reload_users) {}

// Gives the lock back when an apply ends before Finish; after Finish there is nothing left to
// release.
UserDocumentMirror::~UserDocumentMirror() { Release(); }

void UserDocumentMirror::Watch(const NodeRecord& record) {
  const NodeRecord& watched = WatchedRecordOf(record);
  const NodeDefinition& node = watched.node();
  // Role rows are checked before the entry, so their changes are noted even when no user entry is
  // held. A new row counts as a change at once, an existing one only when MirrorField sees its
  // role field.
  if (IsUsersReferencedArray(node, ReferencedArray::kAddRoleArea)) {
    if (watched.IsNew()) {
      outputs_.flags |= kSaveRolesChanged;
    } else {
      watch_ = Watched::kRole;
    }
    return;
  }
  // The first user record settles the matter: once an entry is held or a reload requested, later
  // ones change nothing.
  if (entry_ != nullptr || reload_users_ || !IsUsersReferencedArray(node, ReferencedArray::kUsersArea)) return;
  const std::optional<int64_t> key = watched.Key();
  // A new row, a record without a key, a missing cache and an unknown user all end as null here
  // and lead to a reload.
  UserEntry* entry = users_ != nullptr && key && !watched.IsNew() ? users_->FindUserByKey(*key) : nullptr;
  if (entry == nullptr) {
    RequestReload();
    return;
  }
  const UserContext& context = users_->context();
  // The request already holds the caller's own entry for reading, so that hold is upgraded;
  // another user's entry is locked afresh.
  const bool held = entry == caller_ ? entry->TryUpgradeToWrite(context.UsersWebServer(), context.UsersMailSync())
                                     : entry->TryLockWrite();
  if (!held) {
    RequestReload();
    return;
  }
  entry_ = entry;
  own_entry_ = entry == caller_;
  watch_ = Watched::kUser;
}

// Writes one saved value into the held entry. False comes back only when the password digest is
// refused; a field that matches no user attribute returns true and leaves the entry alone.
bool UserDocumentMirror::MirrorField(const FieldDefinition& field, FieldValue& value) {
  if (watch_ == Watched::kRole) {
    const FieldDefinition& column_field = ColumnFieldOf(field);
    if (UsersReferencesOf(column_field.node()).Field(ReferencedField::kAddRole) == &column_field)
      outputs_.flags |= kSaveRolesChanged;
    return true;
  }
  if (entry_ == nullptr) return true;
  // These two flags are not written into the entry; the reload has to bring their effect in.
  if (field.IsDeletedFlag() || field.IsArchivedFlag()) {
    RequestReload();
    return true;
  }
  const std::optional<ReferencedField> attribute = UserAttributeOfField(field);
  if (!attribute) return true;
  UserEntry& entry = *entry_;
  for (const MirroredRight& right : kMirroredRights) {
    if (right.attribute != *attribute) continue;
    (void)entry.WriteRight(right.right, !value.IsNull() && value.GetBool());
    // The live right has a flag of its own and does not mark the users list as changed.
    if (right.right == kRightLive) {
      outputs_.flags |= kSaveLiveRightChanged;
    } else {
      NoteUserChanged();
    }
    return true;
  }
  QString text;
  for (const MirroredText& mirrored : kMirroredTexts) {
    if (mirrored.attribute != *attribute) continue;
    value.ToText(text);
    (void)entry.WriteText(mirrored.column, UserCellText(UserMirrorTextView(text), entry.TextLimit(mirrored.column)));
    NoteUserChanged();
    return true;
  }
  // What a reload reads for a NULL column is what a null value stores.
  switch (*attribute) {
    case ReferencedField::kUserId:
      value.ToText(text);
      // The login name goes through the manager instead of a plain WriteText and may be refused;
      // the reload then has to bring the new name in.
      if (users_->TryRenameUser(entry, UserCellText(UserMirrorTextView(text), entry.TextLimit(UserText::kLoginName)))) {
        NoteUserChanged();
      } else {
        RequestReload();
      }
      return true;
    case ReferencedField::kRole:
      (void)entry.WriteNumber(UserNumber::kRole, value.IsNull() ? 0 : value.GetInt64());
      break;
    // A null division is stored as 1, unlike role and internal id, where null becomes 0.
    case ReferencedField::kDivision:
      (void)entry.WriteNumber(UserNumber::kDivision, value.IsNull() ? 1 : value.GetInt64());
      break;
    case ReferencedField::kIntId:
      (void)entry.WriteNumber(UserNumber::kInternalId, value.IsNull() ? 0 : value.GetInt64());
      break;
    case ReferencedField::kMailProfile:
      (void)entry.WriteNumber(UserNumber::kMailProfile, value.IsNull() ? kNoMailProfile : value.GetInt64());
      break;
    case ReferencedField::kSmsAuth: {
      value.ToText(text);
      const char16_t mode = text.isEmpty() ? u'\0' : static_cast<char16_t>(text.front().unicode());
      (void)entry.WriteSmsAuth(mode, users_->context().UsersWebServer());
      break;
    }
    case ReferencedField::kPassword:
      // The value holds the digest its parse made, as hexadecimal text; the
      // digest goes nowhere else.
      value.ToText(text);
      // The user is listed in password_changes only once the digest is accepted. Returning here
      // skips NoteUserChanged, so a password alone does not flag the users list.
      if (!entry.WriteDigestHex(UserMirrorTextView(text))) return false;
      outputs_.password_changes.insert(entry.key());
      return true;
    default:
      return true;
  }
  NoteUserChanged();
  return true;
}

void UserDocumentMirror::MirrorLinkChange(const FieldDefinition& link_field, int64_t key) {
  // An empty optional compares unequal to the attribute, so link fields that match no user
  // attribute stop here too.
  if (entry_ == nullptr || UserAttributeOfField(link_field) != ReferencedField::kMailProfile) return;
  (void)entry_->WriteNumber(UserNumber::kMailProfile, key);
  NoteUserChanged();
}

// Needs no held entry: the flag is enough for Finish to rebuild the roles from the rows that are
// not deleted.
void UserDocumentMirror::NoteRowDeleted(const NodeDefinition& node) {
  if (IsUsersReferencedArray(node, ReferencedArray::kAddRoleArea)) outputs_.flags |= kSaveRolesChanged;
}

// Belongs after the child rows are applied, since the roles are rebuilt from them. The refresh
// must come before Release because it demands the write lock, and it is left out when a reload is
// requested anyway.
void UserDocumentMirror::Finish(const NodeRecord& user_record) {
  if (entry_ != nullptr && !reload_users_ && (outputs_.flags & kSaveRolesChanged) != 0) {
    NoteUserChanged();
    (void)RefreshAdditionalRoles(*entry_, WatchedRecordOf(user_record), users_->context().UsersRoleCount());
  }
  Release();
}

void UserDocumentMirror::Release() {
  if (entry_ == nullptr) return;
  // The request counts on its read hold of the caller's own entry, so that one is downgraded and
  // not unlocked.
  if (own_entry_) {
    (void)entry_->DowngradeToRead();
  } else {
    (void)entry_->UnlockWrite();
  }
  // The cleared pointer turns later calls, such as the destructor's, into no-ops.
  entry_ = nullptr;
  own_entry_ = false;
}

void UserDocumentMirror::NoteUserChanged() {
  outputs_.flags |= kSaveUserChanged;
  outputs_.user_changes |= kSaveUsersListChanged;
}

void UserDocumentMirror::RequestReload() { reload_users_ = true; }

bool RefreshAdditionalRoles(UserEntry& entry, const NodeRecord& user_record, uint16_t role_count) {
  // Checked before the clearing, so an entry this thread has not write-locked keeps its roles.
  if (!entry.IsWriteLockedByMe()) return false;
  entry.additional_roles.clear();
  const DefinitionReferences& references = UsersReferencesOf(user_record.node());
  const ArrayDefinition* area = references.Array(ReferencedArray::kAddRoleArea);
  const FieldDefinition* role_field = references.Field(ReferencedField::kAddRole);
  const ChildSet* rows = area != nullptr && role_field != nullptr ? user_record.FindChildSet(*area) : nullptr;
  // The roles are already cleared at this point, so a user without role rows ends with no
  // additional ones.
  if (rows == nullptr) return true;
  for (const std::unique_ptr<NodeRecord>& row : rows->records()) {
    if (row->IsDeleted()) continue;
    const FieldValue* role = row->Value(*role_field);
    if (role == nullptr || role->IsNull()) continue;
    const int64_t number = role->GetInt64();
    // The range is tested on the 64-bit number before narrowing: 65537 cast first would become
    // role 1.
    if (number >= 1 && number <= role_count) entry.additional_roles.insert(static_cast<uint16_t>(number));
  }
  return true;
}

}  // namespace vantorel
