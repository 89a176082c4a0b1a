/*
 * Holds the live state of one IMAP account and keeps its folder lookups consistent. The map by
 * server name owns the folders, while the maps by decoded name and UIDVALIDITY and the role slots
 * hold plain pointers into it. A folder leaves through ForgetFolder, which clears those pointers,
 * and only then may it be deleted; RemoveFolder and DropAllFolders both follow that order. Setters
 * store settings and capability bits that the query methods combine, and account-level questions
 * go to the owning account. No method here takes a lock itself.
 */
#include "mail/imap/imap_session.h"

#include "database/database.h"
#include "foundation/crypto/crc64.h"
#include "foundation/text/utf.h"
#include "mail/smtp/mail_account.h"

namespace vantorel {

// Hashes the raw bytes, so server names differing only in case are separate keys, unlike in the
// map by decoded name.
std::size_t ImapSession::ServerNameHash::operator()(std::string_view name) const {
  std::uint64_t state = NSquemot::kCrc64Start;
  return static_cast<std::size_t>(NSquemot::Crc64(state, name.data(), static_cast<std::ptrdiff_t>(name.size())));
}

ImapSession::ImapSession(MailAccount* account)
    : fetch_batch_size_(kDefaultFetchBatch),
      wake_event_(NSquemot::Event::Create(NSquemot::EventReset::kAuto)),
      account_(account) {}

// Folders go first, while the maps and role slots that ForgetFolder touches still exist.
ImapSession::~ImapSession() {
  DropAllFolders();
  store_connection_.reset();
  service_connection_.reset();
  third_connection_.reset();
}

const std::string& ImapSession::HostNameUtf8() {
  // Converted once and kept; SetServer empties the copy, so the next call converts the new host.
  if (host_utf8_.empty() && !host_.empty()) host_utf8_ = NSquemot::ToUtf8(host_);
  return host_utf8_;
}

bool ImapSession::IsExchangeWithoutId() const { return Has(ImapCapability::kExchange) && !Has(ImapCapability::kId); }

bool ImapSession::UsesCondStore() const {
  // The session is itself a folder, the root, so its own NOMODSEQ bit turns CONDSTORE off even
  // when the server offers it.
  return Has(ImapCapability::kCondStore) && (role_bits2() & kRoleNoModSeq) == 0;
}

bool ImapSession::UsesQresync() const { return Has(ImapCapability::kQresync) && (role_bits2() & kRoleNoModSeq) == 0; }

// With no account the number is 0, and the method-name getters below give null.
std::int64_t ImapSession::NextMessageNumber() { return account_ == nullptr ? 0 : account_->NextMessageNumber(); }

std::int64_t ImapSession::AccountId() const { return account_ == nullptr ? 0 : account_->profile_id(); }

const std::u16string* ImapSession::NewMessageMethod() const {
  return account_ == nullptr ? nullptr : account_->NewMessageMethod();
}

const std::u16string* ImapSession::ChangedMessageMethod() const {
  return account_ == nullptr ? nullptr : account_->ChangedMessageMethod();
}

const std::u16string* ImapSession::DeletedMessageMethod() const {
  return account_ == nullptr ? nullptr : account_->DeletedMessageMethod();
}

void ImapSession::SetServer(std::u16string_view host, std::uint16_t port, std::u16string_view options) {
  host_.assign(host);
  host_utf8_.clear();
  port_ = port;
  options_text_.assign(options);
}

void ImapSession::SetCredentials(std::u16string_view user, std::u16string_view password) {
  credentials_.Clear();
  BuildPlainCredentials(user, password, credentials_);
}

void ImapSession::SetOAuth(std::int64_t profile_id, std::string_view scope) {
  oauth_profile_id_ = profile_id;
  oauth_scope_.assign(scope);
}

void ImapSession::SetMaxIdleConnections(std::uint8_t count) {
  max_idle_ = (count == 0 || count > kMaxIdleConnections) ? kMaxIdleConnections : count;
  current_max_idle_ = max_idle_;
}

void ImapSession::SetCapability(ImapCapability capability, bool offered) {
  // The one must be 64 bits wide: kExchange is value 32, beyond the range of a 32-bit shift.
  const std::uint64_t bit = std::uint64_t{1} << static_cast<int>(capability);
  capabilities_ = offered ? (capabilities_ | bit) : (capabilities_ & ~bit);
}

ImapFolder* ImapSession::FolderByUidValidity(std::uint64_t uid_validity) const {
  const auto found = by_uid_validity_.find(uid_validity);
  return found == by_uid_validity_.end() ? nullptr : found->second;
}

ImapFolder* ImapSession::FolderByName(std::u16string_view decoded_name) const {
  // The name is folded as the keys are, so case does not matter; the temporary key lives until
  // find returns.
  const auto found = by_decoded_name_.find(FoldedLookupKey(decoded_name).view());
  return found == by_decoded_name_.end() ? nullptr : found->second;
}

ImapFolder* ImapSession::FolderByServerName(std::string_view server_name) const {
  const auto found = by_server_name_.find(server_name);
  return found == by_server_name_.end() ? nullptr : found->second.get();
}

bool ImapSession::AddFolder(std::unique_ptr<ImapFolder> folder) {
  if (folder == nullptr) return false;
  // The key views the name inside the folder object, which stays in place when the pointer moves
  // into the map.
  const std::string_view key = folder->server_name();
  return by_server_name_.emplace(key, std::move(folder)).second;
}

void ImapSession::MapUidValidity(ImapFolder* folder, std::uint64_t uid_validity) {
  // Drops the folder's previous entry, but only if it still points here. If A and then B were
  // mapped under 5, the entry is B's, and moving A to 9 must leave it alone.
  if (folder->mapped_uid_validity_ != 0 && folder->mapped_uid_validity_ != uid_validity) {
    const auto old = by_uid_validity_.find(folder->mapped_uid_validity_);
    if (old != by_uid_validity_.end() && old->second == folder) by_uid_validity_.erase(old);
  }
  by_uid_validity_.insert_or_assign(uid_validity, folder);
  folder->mapped_uid_validity_ = uid_validity;
}

void ImapSession::MapDecodedName(ImapFolder* folder) {
  // A second folder whose name differs only in case leaves the first one
  // mapped.
  by_decoded_name_.emplace(std::u16string_view(folder->folded_name()), folder);
}

// Slot order differs from enum order: kDrafts is 1 but uses slot 2, so the role cannot serve as
// the index.
ImapFolder*& ImapSession::HolderSlot(FolderRole role) const {
  switch (role) {
    case FolderRole::kInbox:
      return holders_[0];
    case FolderRole::kSent:
      return holders_[1];
    case FolderRole::kDrafts:
      return holders_[2];
    case FolderRole::kTrash:
      return holders_[3];
    case FolderRole::kSpam:
      break;
  }
  return holders_[4];
}

bool ImapSession::ForgetFolder(ImapFolder* folder) {
  // Each map loses the folder only where it maps the folder itself, so that
  // forgetting one folder never unmaps another that shares its key.
  const auto by_name = by_decoded_name_.find(std::u16string_view(folder->folded_name()));
  if (by_name != by_decoded_name_.end() && by_name->second == folder) by_decoded_name_.erase(by_name);
  const std::uint64_t uid_validity = folder->stored_state().uid_validity != 0 ? folder->stored_state().uid_validity
                                                                              : folder->server_state().uid_validity;
  // Tries both the folder's current value and the one it was mapped under, as they can differ:
  // with 7 stored and 5 mapped, both keys are checked. When they are equal, the second pass finds
  // nothing to erase.
  for (const std::uint64_t key : {uid_validity, folder->mapped_uid_validity_}) {
    const auto by_uid = by_uid_validity_.find(key);
    if (by_uid != by_uid_validity_.end() && by_uid->second == folder) by_uid_validity_.erase(by_uid);
  }
  folder->mapped_uid_validity_ = 0;
  bool held = false;
  for (ImapFolder*& holder : holders_) {
    if (holder == folder) {
      holder = nullptr;
      held = true;
    }
  }
  return held;
}

std::unique_ptr<ImapFolder> ImapSession::RemoveFolder(std::string_view server_name) {
  const auto found = by_server_name_.find(server_name);
  if (found == by_server_name_.end()) return nullptr;
  std::unique_ptr<ImapFolder> folder = std::move(by_server_name_.extract(found).mapped());
  (void)ForgetFolder(folder.get());  // the caller asked for the folder, not for its role
  return folder;
}

void ImapSession::DropAllFolders() {
  while (!by_server_name_.empty()) {
    // The node leaves the map before its folder is deleted, because its key views the folder's
    // name and must not be read by the map afterwards.
    auto node = by_server_name_.extract(by_server_name_.begin());
    ImapFolder* const folder = node.mapped().get();
    (void)ForgetFolder(folder);  // dropped either way; the role no longer matters
    node.mapped().reset();
  }
}

}  // namespace vantorel
