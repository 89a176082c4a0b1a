#pragma once
// One user of a loaded user table. The attribute cells live in the table's
// column block and the entry only knows its row; the runtime fields (script
// variables, message cache, last logon, temporary value) belong to the entry
// and move to the user's next entry when the users are reloaded. Requests
// bind a user under a read hold of the entry's lock words; the attribute
// cells and the runtime fields change only under its write lock.
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "foundation/cache/cache_entry.h"
#include "foundation/identity/bound_user.h"
#include "users/message_cache.h"

namespace vantorel {

class UserWebServer;
class UserMailSync;

// The text columns in the order of their maximum lengths.
enum class UserText : uint8_t {
  kLoginName,
  kDisplayName,
  kEmail,
  kPasswordText,  // its length sizes the load's scratch array; not kept
  kFolder,
  kTeam,
  kFunction,
  kFirstName,
  kLastName,
  kTitle,
  kDegree,
  kInternalString,
  kAssistant,
  kPhone,
  kMobile,
  kAddress,
  kNotes,
  kLanguage,
  kImpersonationList,
};
inline constexpr std::size_t kUserTextCount = 19;
using UserTextLengths = std::array<uint16_t, kUserTextCount>;

// What a users table without mapped fields allows: login name 6, display name
// 6, e-mail 1, password text 128, language 5, every other text 1.
UserTextLengths DefaultUserTextLengths();

// The right flags: the sixteen of the rights list, then __r_publoads__ and
// __r_impersonate__.
inline constexpr std::size_t kUserRightCount = 18;
inline constexpr std::size_t kRightAdmin = 0;
inline constexpr std::size_t kRightPower = 1;
inline constexpr std::size_t kRightDb = 2;
inline constexpr std::size_t kRightStatistics = 3;
inline constexpr std::size_t kRightImport = 5;
inline constexpr std::size_t kRightExport = 6;
inline constexpr std::size_t kRightUnlock = 7;
inline constexpr std::size_t kRightLive = 8;
inline constexpr std::size_t kRightManage = 9;
inline constexpr std::size_t kRightFiles = 10;
inline constexpr std::size_t kRightForcedImport = 12;
inline constexpr std::size_t kRightRequests = 13;
inline constexpr std::size_t kRightActions = 14;
inline constexpr std::size_t kRightRepeat = 15;
inline constexpr std::size_t kRightPublicSaves = 11;
inline constexpr std::size_t kRightPublicLoads = 16;
inline constexpr std::size_t kRightImpersonate = 17;

// The mail profile key of a user without a mail profile.
inline constexpr int64_t kNoMailProfile = INT64_MIN;

// Where the arrays of one column block are. Every text array holds `count`
// texts of `widths[c]` units (the maximum length and a terminator).
struct UserColumns {
  uint64_t count = 0;
  int64_t* keys = nullptr;
  uint16_t* roles = nullptr;
  std::array<char16_t*, kUserTextCount> texts{};  // none for the password text
  std::array<uint32_t, kUserTextCount> widths{};
  std::array<uint8_t*, kUserRightCount> rights{};
  int64_t* divisions = nullptr;
  int64_t* internal_ids = nullptr;
  int64_t* mail_profiles = nullptr;
  char16_t* sms_auth = nullptr;  // two units per user
  uint8_t* digests = nullptr;
  std::size_t digest_size = 0;
};

// The numeric cells the document store overwrites in place.
enum class UserNumber : uint8_t { kRole, kDivision, kInternalId, kMailProfile };

class UserEntry final : public NSquemot::AbsoluteAbstractCacheEntry, public NSquemot::BoundUser {
 public:
  // The user of `row`; unlocked, with empty runtime fields.
  UserEntry(const UserColumns& columns, uint64_t row) : columns_(columns), row_(row) {}
  UserEntry(const UserEntry&) = delete;
  UserEntry& operator=(const UserEntry&) = delete;
  // Frees the temporary value, the script variables and the message cache,
  // then the additional roles.
  ~UserEntry() override;

  int64_t key() const { return columns_.keys[row_]; }
  uint16_t role() const { return columns_.roles[row_]; }
  // Up to the terminator of the cell.
  std::u16string_view Text(UserText column) const;
  // The longest text the column keeps (its cells hold one unit more).
  std::size_t TextLimit(UserText column) const { return columns_.widths[static_cast<std::size_t>(column)] - 1; }
  std::u16string_view login_name() const { return Text(UserText::kLoginName); }
  bool HasRight(std::size_t right) const { return columns_.rights[right][row_] != 0; }
  int64_t division() const { return columns_.divisions[row_]; }
  int64_t internal_id() const { return columns_.internal_ids[row_]; }
  int64_t mail_profile() const { return columns_.mail_profiles[row_]; }
  char16_t sms_auth() const { return columns_.sms_auth[row_ * 2]; }
  std::span<const uint8_t> digest() const {
    return {columns_.digests + row_ * columns_.digest_size, columns_.digest_size};
  }
  uint64_t row() const { return row_; }

  // BoundUser.
  NSquemot::ReadHoldable& EntryLockWords() override { return *this; }
  uint16_t DefaultRole() const override { return role(); }
  uint16_t PickRole(const QString& roles) const override;
  bool MayImpersonate(const BoundUser& other) const override;

  // The first number of the comma list that is the user's role or one of
  // its additional roles; the user's role when none is. Parts that are not
  // an unsigned 16-bit decimal number are skipped.
  uint16_t PickRole(std::u16string_view roles) const;
  // Whether the impersonation list of this user admits `target` (see the
  // grammar in user_entry.cpp). An entry that does not read whole admits
  // nobody.
  bool MayImpersonate(const UserEntry& target) const;

  using NSquemot::EntryLockWords::LockWrite;
  using NSquemot::EntryLockWords::TryUpgradeToWrite;
  // The write lock, after the notifications: the mail-synchronisation
  // service learns that the user changed; for a user with the live right who
  // has a live connection the web server's flag 8 is raised and the user's
  // long-polls are woken while the lock is awaited.
  void LockWrite(UserWebServer* web, UserMailSync* mail);
  // The same for the holder of a read hold: upgrades without blocking.
  [[nodiscard]] bool TryUpgradeToWrite(UserWebServer* web, UserMailSync* mail);

  // In-place writes of the document store and the password change; the
  // caller holds the write lock (false otherwise, nothing written). A text
  // is cut at the column's maximum length; the password text has no cell.
  [[nodiscard]] bool WriteText(UserText column, std::u16string_view value);
  // A role of 0 is stored as 1, like at the load.
  [[nodiscard]] bool WriteNumber(UserNumber which, int64_t value);
  [[nodiscard]] bool WriteRight(std::size_t right, bool granted);
  // Stores the digest given as exactly 2 x digest-size hex digits; false,
  // and the stored digest kept, for anything else.
  [[nodiscard]] bool WriteDigestHex(std::u16string_view hex);
  // A changed mode also closes the user's web sessions (when `web` is given).
  [[nodiscard]] bool WriteSmsAuth(char16_t mode, UserWebServer* web);

  // Runtime fields: kept across reloads, changed under the write lock.
  using ScriptVariables = std::unique_ptr<void, void (*)(void*)>;
  ScriptVariables script_variables{nullptr, nullptr};  // deleter from the script subsystem
  std::unique_ptr<MessageCache> message_cache;
  int64_t last_logon = 0;  // seconds; 0 = never
  // The memory text: UTF-8, NUL-terminated, written by the actions' capture
  // and set-temp under the write lock, read under a read hold.
  std::unique_ptr<char[]> temporary_value;
  // Roles besides the own role, each within 1..role count.
  std::unordered_set<uint16_t> additional_roles;

 private:
  char16_t* Cell(UserText column) const {
    return columns_.texts[static_cast<std::size_t>(column)] + row_ * columns_.widths[static_cast<std::size_t>(column)];
  }

  const UserColumns& columns_;
  const uint64_t row_;
};

// Decodes exactly 2 x out.size() hex digits of either case into `out`;
// false, and `out` untouched, for another length or a non-hex digit.
[[nodiscard]] bool DecodeDigestHex(std::u16string_view hex, std::span<uint8_t> out);

}  // namespace vantorel
