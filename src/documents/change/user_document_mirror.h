#pragma once
// The cached users' side of applying a change to a document. While a record
// of the users document is applied, the cached `UserEntry` of that user is
// kept write-held and every changed field that the user table keeps is
// written into it at once (the in-place writes of the entry), so the server
// sees the new values from the end of the apply on; what cannot be mirrored
// (no cached entry, a new user, a lock another thread holds, a deleted or
// archived user) becomes a request to reload all users instead. The mirror
// never waits for a lock: the entry's lock and the user manager's lock for a
// login-name change are only tried.
//
// Where the results go: the save's `SaveOutputs` (user-changed,
// live-right-changed and roles-changed flags, bit 7 of the user-change byte,
// the password-change set), which the save transaction carries to its
// commit, and `reload_users`, the request's reload-users wish, which the
// save-document handler copies into its request state (the document store
// does not know the actions' request state).
//
// One mirror serves one record's apply: Watch decides from the record what
// is watched, MirrorField runs per changed field, Finish closes the apply of
// the user's record; the destructor releases a held entry on every other way
// out (the caller's own entry goes back to the read hold its request keeps).
#include <cstdint>

namespace vantorel {

class FieldDefinition;
class FieldValue;
class NodeDefinition;
class NodeRecord;
class UserEntry;
class UserManager;
struct SaveOutputs;

class UserDocumentMirror {
 public:
  // `users`: the users cache, read-held by this thread as a bound request
  // holds it (a login-name change upgrades that hold); null: none, and a
  // saved user only requests a reload. `caller`: the caller's own entry,
  // read-held by its request (null: the request has none).
  UserDocumentMirror(UserManager* users, UserEntry* caller, SaveOutputs& outputs, bool& reload_users);
  UserDocumentMirror(const UserDocumentMirror&) = delete;
  UserDocumentMirror& operator=(const UserDocumentMirror&) = delete;
  // Releases the held entry, if any.
  ~UserDocumentMirror();

  // Decides what `record` watches (an attached record: what its target
  // watches; the fields an attached node shows count as the target's). A
  // record of the users area: a new record, or one whose user is not cached,
  // requests reload-users; otherwise the user's entry is write-held without
  // waiting (the caller's own through its read hold, another's re-entered
  // when this thread holds it already) and a refusal requests reload-users.
  // Nothing is done once reload-users is requested. A row of the
  // additional-roles area: a new row sets roles-changed, an existing one
  // watches its role field. Any other record watches nothing.
  void Watch(const NodeRecord& record);
  // Whether MirrorField has anything to do.
  bool watching() const { return entry_ != nullptr || watch_ == Watched::kRole; }
  // The held entry, or null.
  UserEntry* entry() const { return entry_; }

  // A changed value `value` of `field` of the watched record, already
  // parsed: mirrored into the held entry by the field's user attribute. False
  // fails the document: a password value that is no digest of the configured
  // size. Fields the user table does not keep are passed over.
  [[nodiscard]] bool MirrorField(const FieldDefinition& field, FieldValue& value);
  // The link of `link_field` changed while re-linking an attached document:
  // for the held user's mail-profile link, the new profile key (0 when the
  // link was cleared) is stored.
  void MirrorLinkChange(const FieldDefinition& link_field, int64_t key);
  // A row of `node` was marked deleted: a role row sets roles-changed.
  void NoteRowDeleted(const NodeDefinition& node);

  // The end of the user's record: when the entry is still held and no
  // reload was requested, a roles change counts as a user change and
  // rebuilds the entry's additional roles from `user_record`; then the
  // entry is released.
  void Finish(const NodeRecord& user_record);
  // Lets go of the held entry (idempotent).
  void Release();

 private:
  enum class Watched : uint8_t { kNothing, kUser, kRole };

  // Marks a change of the cached user list.
  void NoteUserChanged();
  void RequestReload();

  UserManager* users_;
  UserEntry* caller_;
  SaveOutputs& outputs_;
  bool& reload_users_;
  UserEntry* entry_ = nullptr;
  bool own_entry_ = false;
  Watched watch_ = Watched::kNothing;
};

// Empties the additional roles of `entry` and adds the role of every row of
// the additional-roles area below `user_record` that is not deleted and
// whose role is within 1..`role_count`. False, nothing changed, unless this
// thread holds the entry's write lock.
[[nodiscard]] bool RefreshAdditionalRoles(UserEntry& entry, const NodeRecord& user_record, uint16_t role_count);

}  // namespace vantorel
