/*
 * Works out which role a mailbox plays and passes account-wide questions on to the session. The
 * constructor decodes and folds the name, classifies the folder from its LIST line and table row,
 * and then enters it in the session's map. Marks are the folder's own evidence for a role; the
 * session separately keeps one holder per role, and folders compete for that place by mark and
 * depth. InheritFolderRole serves folders left without a mark and needs the parent to be findable
 * by server name. Without a session the forwarders answer with a neutral value.
 */
#include "mail/imap/imap_folder.h"

#include "database/database.h"
#include "mail/imap/folded_name.h"
#include "mail/imap/imap_session.h"
#include "mail/imap/modified_utf7.h"
#include "mail/mail_scan.h"

namespace vantorel {
namespace {

// Gives the position of a role's two-bit mark inside its byte. It has to be paired with
// IsSecondRoleByte, which picks the byte; the shift alone does not identify a role.
int RoleMarkShift(FolderRole role) {
  switch (role) {
    case FolderRole::kInbox:
      return kInboxMarkShift;
    case FolderRole::kDrafts:
      return kDraftsMarkShift;
    case FolderRole::kSent:
      return kSentMarkShift;
    case FolderRole::kTrash:
      return kTrashMarkShift;
    case FolderRole::kSpam:
      return kSpamMarkShift;
  }
  return 0;
}

// The marks of Trash and Spam are kept in role_bits2_, the others in role_bits_. Mark and SetMark
// both ask here, so reads and writes reach the same byte.
bool IsSecondRoleByte(FolderRole role) { return role == FolderRole::kTrash || role == FolderRole::kSpam; }

// Whether `attribute` (with its backslash) is one of the words of the LIST
// line, compared without case; a longer word that begins with it does not
// count.
bool ListLineHasAttribute(std::string_view line, std::string_view attribute) {
  for (std::size_t at = 0; at + attribute.size() <= line.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < attribute.size() && same; ++i) {
      const auto a = static_cast<unsigned char>(line[at + i]);
      const auto b = static_cast<unsigned char>(attribute[i]);
      // Setting bit 0x20 folds ASCII letters: 'J' (0x4A) becomes 'j' (0x6A). The range test keeps
      // other characters apart that differ only in that bit, such as '[' (0x5B) and '{' (0x7B).
      same = a == b || ((a | 0x20) == (b | 0x20) && (b | 0x20) >= 'a' && (b | 0x20) <= 'z');
    }
    if (!same) continue;
    const std::size_t end = at + attribute.size();
    // The match has to end a word: "\Sent" inside "\SentItems" is passed over and the search goes
    // on, while "\Sent)" counts.
    if (end == line.size() || line[end] == ' ' || line[end] == ')' || line[end] == '\r' || line[end] == '\n') {
      return true;
    }
  }
  return false;
}

struct RoleWords {
  FolderRole role;
  std::u16string_view placeholder;
  std::string_view attribute;
};

// Inbox is absent because ClassifyFolder ranks it by a rule of its own after going through these.
constexpr RoleWords kRoleWords[] = {
    {FolderRole::kDrafts, u"[DRAFTS]", "\\Drafts"},
    {FolderRole::kSent, u"[SENT]", "\\Sent"},
    {FolderRole::kTrash, u"[DELETED]", "\\Trash"},
    {FolderRole::kSpam, u"[SPAM]", "\\Junk"},
};

// The name words of a role, compared with the decoded name after its
// leading '/'.
bool NameSuggestsRole(FolderRole role, std::u16string_view name) {
  // Most words are prefixes, so "Sent Items" suggests Sent, but "spam" has to be the whole name. A
  // nested "Work/Sent" does not begin with "sent" and gets no mark, whereas the last Spam word is
  // found at any position.
  switch (role) {
    case FolderRole::kDrafts:
      return StartsWithNoCase(name, u"draft") || StartsWithNoCase(name, u"koncept");
    case FolderRole::kSent:
      return StartsWithNoCase(name, u"sent") || StartsWithNoCase(name, u"odeslan");
    case FolderRole::kTrash:
      return StartsWithNoCase(name, u"delete") || StartsWithNoCase(name, u"trash") ||
             StartsWithNoCase(name, u"odstran");
    case FolderRole::kSpam:
      return EqualNamesNoCase(name, u"spam") || StartsWithNoCase(name, u"junk") || StartsWithNoCase(name, u"infect") ||
             ContainsNoCase(name, u"nevy\u017E\u00E1d");
    case FolderRole::kInbox:
      return StartsWithNoCase(name, u"inbox");
  }
  return false;
}

}  // namespace

ImapFolder::ImapFolder() = default;

ImapFolder::ImapFolder(ImapSession* session, std::string server_name, std::string_view list_line)
    : session_(session), server_name_(std::move(server_name)) {
  decoded_name_ = DecodeMailboxName(server_name_, session_ == nullptr ? '\0' : session_->HierarchyDelimiter());
  folded_name_ = FoldName(decoded_name_);
  if (session_ != nullptr) {
    // Classification reads the decoded name and the map key is the folded one, so both are set
    // before this point.
    ClassifyFolder(list_line);
    session_->MapDecodedName(this);
  }
}

ImapFolder::~ImapFolder() {
  // The folder leaves the session first, so that the session no longer hands out a pointer to it
  // while its members go away.
  if (session_ != nullptr) (void)session_->ForgetFolder(this);  // whether it held a role does not matter here
  // These two are only pointers and may refer to a connection borrowed from the session; just the
  // folder's own connection is closed.
  command_connection_ = nullptr;
  idle_connection_ = nullptr;
  if (own_connection_) (void)own_connection_->Close();  // closing a dying socket: nothing to do on failure
}

const std::string& ImapFolder::HostNameUtf8() {
  // The result is a reference, so the case without a session needs a string that outlives the
  // call.
  static const std::string kNoHost;
  return session_ == nullptr ? kNoHost : session_->HostNameUtf8();
}

bool ImapFolder::UsesCondStore() const {
  // The folder's own refusal is tested first: an extension offered by the server still does not
  // apply to a mailbox that answered NOMODSEQ.
  return (role_bits2_ & kRoleNoModSeq) == 0 && session_ != nullptr && session_->Has(ImapCapability::kCondStore);
}

bool ImapFolder::UsesQresync() const {
  return (role_bits2_ & kRoleNoModSeq) == 0 && session_ != nullptr && session_->Has(ImapCapability::kQresync);
}

RoleMark ImapFolder::Mark(FolderRole role) const {
  const std::uint8_t bits = IsSecondRoleByte(role) ? role_bits2_ : role_bits_;
  // With a shift of 4, for example, a byte of 0x20 gives mark value 2; the mask drops the
  // neighbouring fields.
  return static_cast<RoleMark>((bits >> RoleMarkShift(role)) & 3);
}

void ImapFolder::SetMark(FolderRole role, RoleMark mark) {
  std::uint8_t& bits = IsSecondRoleByte(role) ? role_bits2_ : role_bits_;
  const int shift = RoleMarkShift(role);
  // The old two bits are cleared before the new ones go in; otherwise value 1 followed by value 2
  // would read as 3. The other bits of the byte stay as they are.
  bits = static_cast<std::uint8_t>((bits & ~(3 << shift)) | (static_cast<int>(mark) << shift));
}

bool ImapFolder::HasAnyMark() const {
  for (const FolderRole role : kAllFolderRoles) {
    if (Mark(role) != RoleMark::kNone) return true;
  }
  return false;
}

bool ImapFolder::MarksSeenOnFetch() const {
  if ((role_bits_ & kRoleMarksSeen) != 0) return true;
  // The session's option can only add to the folder's: a folder cannot switch marking off when the
  // session has it on.
  return session_ != nullptr && (session_->role_bits() & kRoleMarksSeen) != 0;
}

bool ImapFolder::IsExcludedFolder(std::u16string_view decoded_name, const FolderMappingEntry** entry) {
  const bool negative = IsNegativeFolderList();
  const FolderMappingEntry* found = FindFolderEntry(decoded_name);
  if (found == nullptr) {
    const std::size_t last = decoded_name.rfind(u'/');
    // The position must be above 0 because the leading '/' is not a parent: "/Sent" has none,
    // "/Work/Sent" has "/Work". Just the direct parent is looked up, so "/Work/A/B" asks for
    // "/Work/A" and not for "/Work".
    if (last != std::u16string_view::npos && last > 0) {
      const FolderMappingEntry* parent = FindFolderEntry(decoded_name.substr(0, last));
      if (parent != nullptr && (parent->flags & kFolderRowSubfolders) != 0) found = parent;
    }
  }
  // With a negative list, a listed folder is left out unless its row has a placeholder or the
  // preferred option, and an unlisted one is taken. With a positive list it is the reverse for
  // unlisted folders: they are left out, and every listed one is taken.
  const bool excluded = found != nullptr
                            ? negative && found->placeholder.empty() && (found->flags & kFolderRowPreferred) == 0
                            : !negative;
  // Asking without `entry` is a pure query about some name; the state of this folder changes only
  // when the caller wants the row.
  if (entry != nullptr) {
    *entry = found;
    if (excluded) SetStateBits(kFolderExcluded);
  }
  return excluded;
}

bool ImapFolder::TakesRoleFrom(const ImapFolder* holder, FolderRole role) const {
  if (holder == nullptr) return true;
  // A mapped holder is never displaced here. Otherwise the folder has to be strictly nearer the
  // root, so at equal depth the earlier holder stays.
  return holder->Mark(role) != RoleMark::kMapped && FolderDepth(decoded_name_) < FolderDepth(holder->decoded_name_);
}

void ImapFolder::ClaimRole(FolderRole role, RoleMark mark) {
  // The mark is recorded even when another folder keeps the role, so several folders can carry a
  // mark for a role that has one holder.
  SetMark(role, mark);
  // A mapped folder takes the role without looking at the holder, even at a greater depth.
  if (mark == RoleMark::kMapped || TakesRoleFrom(session_->RoleHolder(role), role)) {
    session_->SetRoleHolder(role, this);
  }
}

void ImapFolder::ClassifyFolder(std::string_view list_line) {
  if (session_ == nullptr) return;
  if (ListLineHasAttribute(list_line, "\\Noinferiors")) SetStateBits(kFolderNoInferiors);
  if (ListLineHasAttribute(list_line, "\\Noselect")) SetStateBits(kFolderNoSelect);

  const FolderMappingEntry* entry = nullptr;
  (void)IsExcludedFolder(decoded_name_, &entry);  // the exclusion is recorded in the state byte
  // Options apply from whichever row decided, including a parent's row that covers subfolders; the
  // placeholder below is stricter.
  if (entry != nullptr) {
    if ((entry->flags & kFolderRowPreferred) != 0) SetStateBits(kFolderPreferred);
    if ((entry->flags & kFolderRowTreePreferred) != 0) SetStateBits(kFolderTreePreferred);
    // These calls also clear the bit when the row lacks the option. Without a row the bits are
    // left alone.
    SetRoleBits(kRoleMarksSeen, (entry->flags & kFolderRowMarksSeen) != 0);
    SetRoleBits(kRoleTreeMarksSeen, (entry->flags & kFolderRowTreeMarksSeen) != 0);
  }
  // A placeholder names one folder: only the folder's own row maps it to a
  // role, never the row of a parent that covers subfolders.
  const std::u16string_view placeholder = entry != nullptr && EqualNamesNoCase(entry->name, decoded_name_)
                                              ? std::u16string_view(entry->placeholder)
                                              : std::u16string_view();
  // Drops the leading '/' of the decoded name. An empty decoded name would make substr throw
  // std::out_of_range.
  const std::u16string_view words = std::u16string_view(decoded_name_).substr(1);

  for (const RoleWords& role : kRoleWords) {
    // The strongest evidence wins for each role: table row, then LIST attribute, then name. Roles
    // are tested independently, so a folder mapped to "[SENT]" whose line carries "\Trash" is
    // marked for both.
    if (!placeholder.empty() && EqualNamesNoCase(placeholder, role.placeholder)) {
      ClaimRole(role.role, RoleMark::kMapped);
    } else if (ListLineHasAttribute(list_line, role.attribute)) {
      ClaimRole(role.role, RoleMark::kAttribute);
    } else if (NameSuggestsRole(role.role, words)) {
      ClaimRole(role.role, RoleMark::kName);
    }
  }

  ImapFolder* const inbox = session_->RoleHolder(FolderRole::kInbox);
  // Having no holder counts as a deeper one. Equal depth does not, so the first of two equal
  // candidates keeps the Inbox role.
  const bool holder_deeper = inbox == nullptr || FolderDepth(inbox->decoded_name_) > FolderDepth(decoded_name_);
  if (!placeholder.empty() && EqualNamesNoCase(placeholder, u"[INBOX]")) {
    SetMark(FolderRole::kInbox, RoleMark::kMapped);
    session_->SetRoleHolder(FolderRole::kInbox, this);
  } else if (ListLineHasAttribute(list_line, "\\Inbox")) {
    SetMark(FolderRole::kInbox, RoleMark::kAttribute);
    // An attribute can take Inbox from a holder marked by attribute or by name if that holder lies
    // deeper, but not from a mapped one.
    if (inbox == nullptr || (inbox->Mark(FolderRole::kInbox) != RoleMark::kMapped && holder_deeper)) {
      session_->SetRoleHolder(FolderRole::kInbox, this);
    }
  } else if (NameSuggestsRole(FolderRole::kInbox, words)) {
    SetMark(FolderRole::kInbox, RoleMark::kName);
    const RoleMark held = inbox == nullptr ? RoleMark::kNone : inbox->Mark(FolderRole::kInbox);
    // A name alone cannot take Inbox from a holder with an attribute or a mapping, however deep
    // that holder is. For the other roles TakesRoleFrom protects only mapped holders.
    if (inbox == nullptr || (held != RoleMark::kAttribute && held != RoleMark::kMapped && holder_deeper)) {
      session_->SetRoleHolder(FolderRole::kInbox, this);
    }
  }
}

void ImapFolder::InheritFolderRole() {
  // A folder that already has a mark is finished, which also makes repeated calls harmless.
  if (session_ == nullptr || HasAnyMark()) return;
  ImapFolder* parent = nullptr;
  const char delimiter = session_->HierarchyDelimiter();
  if (delimiter != 0) {
    const std::size_t last = server_name_.rfind(delimiter);
    if (last != std::string::npos && last > 0) {
      // With delimiter '.', "a.b.c" looks for "a.b". A parent the session does not know leaves the
      // pointer null, and the folder is then treated as top-level.
      parent = session_->FolderByServerName(std::string_view(server_name_).substr(0, last));
    }
  }
  if (parent != nullptr && parent != this) {
    // The parent settles its own marks first, so roles travel down from the top whatever order the
    // folders are visited in. Each step has a shorter server name, so the recursion ends.
    parent->InheritFolderRole();
    for (const FolderRole role : kAllFolderRoles) {
      // Inherited marks get the lowest rank even if the parent was mapped, and the role holder is
      // not touched: a subfolder of Sent shares the role without replacing Sent.
      if (parent->Mark(role) != RoleMark::kNone) SetMark(role, RoleMark::kName);
    }
    // Both preferred bits follow the parent's tree option, replacing what classification had set.
    // The seen options below are handled in the same way.
    const bool tree_preferred = (parent->state() & kFolderTreePreferred) != 0;
    if (tree_preferred) {
      SetStateBits(kFolderPreferred | kFolderTreePreferred);
    } else {
      ClearStateBits(kFolderPreferred | kFolderTreePreferred);
    }
    const bool tree_seen = (parent->role_bits() & kRoleTreeMarksSeen) != 0;
    SetRoleBits(kRoleMarksSeen | kRoleTreeMarksSeen, tree_seen);
    return;
  }
  SetMark(FolderRole::kInbox, RoleMark::kName);
  // The folder keeps the Inbox mark just set, but one that cannot be selected or is excluded must
  // not become the holder.
  if ((state() & (kFolderNoSelect | kFolderExcluded)) != 0) return;
  ImapFolder* const inbox = session_->RoleHolder(FolderRole::kInbox);
  if (inbox == nullptr) {
    session_->SetRoleHolder(FolderRole::kInbox, this);
    return;
  }
  const RoleMark held = inbox->Mark(FolderRole::kInbox);
  // The same ranking as for a name mark in ClassifyFolder: only a deeper holder, itself marked by
  // nothing better than a name, gives way.
  if (held != RoleMark::kAttribute && held != RoleMark::kMapped &&
      FolderDepth(inbox->decoded_name_) > FolderDepth(decoded_name_)) {
    session_->SetRoleHolder(FolderRole::kInbox, this);
  }
}

// Answers true without a session, so socket waits that use this folder as their stop signal do not
// go on for an account that is not there.
bool ImapFolder::IsStopping() const { return session_ == nullptr ? true : session_->IsStopping(); }
std::string_view ImapFolder::UserName() const {
  return session_ == nullptr ? std::string_view{} : session_->UserName();
}
std::string_view ImapFolder::Password() const {
  return session_ == nullptr ? std::string_view{} : session_->Password();
}
const char* ImapFolder::PlainCredentials() const {
  return session_ == nullptr ? nullptr : session_->PlainCredentials();
}
// Goes with the null pointer of PlainCredentials: without a session the length is 0, so the pair
// describes no bytes.
std::uint16_t ImapFolder::PlainCredentialsLength() const {
  return session_ == nullptr ? 0 : session_->PlainCredentialsLength();
}
std::uint8_t ImapFolder::SecurityMode() const { return session_ == nullptr ? 0 : session_->SecurityMode(); }
std::uint8_t ImapFolder::AuthMethod() const { return session_ == nullptr ? 0 : session_->AuthMethod(); }
bool ImapFolder::IsExchangeWithoutId() const { return session_ == nullptr ? false : session_->IsExchangeWithoutId(); }
// In this and the following capability questions, a missing session counts as an extension that is
// not offered.
bool ImapFolder::HasSaslIr() const { return session_ == nullptr ? false : session_->HasSaslIr(); }
bool ImapFolder::HasId() const { return session_ == nullptr ? false : session_->HasId(); }
bool ImapFolder::HasEnable() const { return session_ == nullptr ? false : session_->HasEnable(); }
bool ImapFolder::HasNamespace() const { return session_ == nullptr ? false : session_->HasNamespace(); }
bool ImapFolder::HasUidPlus() const { return session_ == nullptr ? false : session_->HasUidPlus(); }
bool ImapFolder::HasListExtended() const { return session_ == nullptr ? false : session_->HasListExtended(); }
bool ImapFolder::HasBinary() const { return session_ == nullptr ? false : session_->HasBinary(); }
bool ImapFolder::HasMove() const { return session_ == nullptr ? false : session_->HasMove(); }
bool ImapFolder::HasMultiAppend() const { return session_ == nullptr ? false : session_->HasMultiAppend(); }
bool ImapFolder::HasChildren() const { return session_ == nullptr ? false : session_->HasChildren(); }
bool ImapFolder::HasListStatus() const { return session_ == nullptr ? false : session_->HasListStatus(); }
bool ImapFolder::HasSpecialUse() const { return session_ == nullptr ? false : session_->HasSpecialUse(); }
bool ImapFolder::HasIdle() const { return session_ == nullptr ? false : session_->HasIdle(); }
// '\0' stands for no hierarchy; InheritFolderRole then looks for no parent.
char ImapFolder::HierarchyDelimiter() const { return session_ == nullptr ? '\0' : session_->HierarchyDelimiter(); }
bool ImapFolder::IsRunning() const { return session_ == nullptr ? false : session_->IsRunning(); }
std::uint8_t ImapFolder::LiteralMode() const { return session_ == nullptr ? 0 : session_->LiteralMode(); }
std::uint8_t ImapFolder::I18nLevel() const { return session_ == nullptr ? 0 : session_->I18nLevel(); }
NSquemot::GeneralLog* ImapFolder::Log() const { return session_ == nullptr ? nullptr : session_->Log(); }
Database* ImapFolder::StoreConnection() const { return session_ == nullptr ? nullptr : session_->StoreConnection(); }
Database* ImapFolder::ServiceConnection() const {
  return session_ == nullptr ? nullptr : session_->ServiceConnection();
}
// Gives the address of the owning pointer, so a caller can fill or replace the connection. Null
// means there is no slot, which differs from a slot that is still empty.
std::unique_ptr<Database>* ImapFolder::StoreConnectionSlot() {
  return session_ == nullptr ? nullptr : session_->StoreConnectionSlot();
}
std::unique_ptr<Database>* ImapFolder::ServiceConnectionSlot() {
  return session_ == nullptr ? nullptr : session_->ServiceConnectionSlot();
}
std::uint16_t ImapFolder::FetchBatchSize() const { return session_ == nullptr ? 0 : session_->FetchBatchSize(); }
// Null has two causes, no row or no session, and callers such as IsExcludedFolder treat both as an
// unlisted folder.
const FolderMappingEntry* ImapFolder::FindFolderEntry(std::u16string_view name) const {
  return session_ == nullptr ? nullptr : session_->FindFolderEntry(name);
}
const FolderMappingEntry* ImapFolder::FindFolderEntryByPlaceholder(std::u16string_view placeholder) const {
  return session_ == nullptr ? nullptr : session_->FindFolderEntryByPlaceholder(placeholder);
}
// False means a positive list, so without a session IsExcludedFolder finds no row and reports the
// folder as excluded.
bool ImapFolder::IsNegativeFolderList() const { return session_ == nullptr ? false : session_->IsNegativeFolderList(); }
std::int64_t ImapFolder::NextMessageNumber() { return session_ == nullptr ? 0 : session_->NextMessageNumber(); }
std::int64_t ImapFolder::AccountId() const { return session_ == nullptr ? 0 : session_->AccountId(); }
std::int64_t ImapFolder::OAuthProfileId() const { return session_ == nullptr ? 0 : session_->OAuthProfileId(); }
std::string_view ImapFolder::OAuthScope() const {
  return session_ == nullptr ? std::string_view{} : session_->OAuthScope();
}
ImapFolder* ImapFolder::FolderByUidValidity(std::uint64_t uid_validity) const {
  return session_ == nullptr ? nullptr : session_->FolderByUidValidity(uid_validity);
}
// The lookup covers the whole account, not just the subfolders of this one.
ImapFolder* ImapFolder::FolderByName(std::u16string_view decoded_name) const {
  return session_ == nullptr ? nullptr : session_->FolderByName(decoded_name);
}
ImapFolder* ImapFolder::FolderByServerName(std::string_view server_name) const {
  return session_ == nullptr ? nullptr : session_->FolderByServerName(server_name);
}
const std::u16string* ImapFolder::NewMessageMethod() const {
  return session_ == nullptr ? nullptr : session_->NewMessageMethod();
}
const std::u16string* ImapFolder::ChangedMessageMethod() const {
  return session_ == nullptr ? nullptr : session_->ChangedMessageMethod();
}
const std::u16string* ImapFolder::DeletedMessageMethod() const {
  return session_ == nullptr ? nullptr : session_->DeletedMessageMethod();
}
MailAccount* ImapFolder::Account() const { return session_ == nullptr ? nullptr : session_->Account(); }
bool ImapFolder::AllowsUndelete() const { return session_ == nullptr ? false : session_->AllowsUndelete(); }

}  // namespace vantorel
