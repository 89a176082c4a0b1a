/*
 * Reads and writes one user's row in the column arrays and decides which roles and users that user
 * may act as. Text returns views that point straight into the cells. The Write methods refuse
 * unless the caller holds the entry's write lock, so LockWrite or a successful TryUpgradeToWrite
 * comes first. MayImpersonate splits the impersonation list, has each entry parsed whole and then
 * asks Admits about the target, so a malformed entry grants nothing.
 */
#include "users/user_entry.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "foundation/encoding/hex_encoding.h"
#include "users/user_seams.h"

namespace vantorel {
namespace {

bool IsAsciiSpace(char16_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }
bool IsDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

std::u16string_view TrimAsciiSpace(std::u16string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Decimal digits at `at`, at most `limit` in value; `at` moves past them.
bool ReadUnsigned(std::u16string_view text, std::size_t& at, uint64_t limit, uint64_t& value) {
  const std::size_t start = at;
  value = 0;
  while (at < text.size() && IsDigit(text[at])) {
    const uint64_t digit = text[at] - u'0';
    // Tested before multiplying, so value cannot wrap. With limit 65535 and value 6553, digit 5
    // passes because 65530 / 10 is 6553, while digit 6 gives 6552 and fails. The limit must be at
    // least 9, or the subtraction itself would wrap.
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
    ++at;
  }
  return at > start;
}

// An optional minus, then decimal digits, within signed 64 bits.
bool ReadSigned(std::u16string_view text, std::size_t& at, int64_t& value) {
  const bool negative = at < text.size() && text[at] == u'-';
  if (negative) ++at;
  uint64_t magnitude = 0;
  // The negative side reaches one further, to 2^63, so that the smallest signed 64-bit value can
  // be read.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (!ReadUnsigned(text, at, limit, magnitude)) return false;
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

std::optional<uint16_t> ReadRoleNumber(std::u16string_view text) {
  std::size_t at = 0;
  uint64_t value = 0;
  // The number must fill the whole text and fit 16 bits: "12x" and "70000" are both refused rather
  // than cut down.
  if (!ReadUnsigned(text, at, 0xFFFF, value) || at != text.size()) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// One entry of an impersonation list, read whole:
//   users:     ("U" | "u") ["-"] key ("-" key)*           keys signed
//   role:      role                                        every user of it
//   divisions: role ("D" | "d") ("-" division)*
//              role ("-" division)+                        division: signed or D
// White space may follow every "-" and end the entry.
struct ImpersonationEntry {
  bool users = false;
  uint16_t role = 0;
  std::vector<int64_t> numbers;  // the keys, or the listed divisions
  bool own_division = false;     // a D among the divisions
};

bool ReadDivision(std::u16string_view text, std::size_t& at, ImpersonationEntry& entry) {
  // A D adds no number, because the division it stands for is that of the user holding the list,
  // which Admits looks up.
  if (at < text.size() && (text[at] == u'D' || text[at] == u'd')) {
    entry.own_division = true;
    ++at;
    return true;
  }
  int64_t division = 0;
  if (!ReadSigned(text, at, division)) return false;
  entry.numbers.push_back(division);
  return true;
}

std::optional<ImpersonationEntry> ReadImpersonationEntry(std::u16string_view text) {
  text = TrimAsciiSpace(text);
  if (text.empty()) return std::nullopt;
  ImpersonationEntry entry;
  std::size_t at = 0;
  if (text[0] == u'U' || text[0] == u'u') {
    entry.users = true;
    at = 1;
    // This first dash is a separator, so "U-5" names key 5 and "U--5" names key -5; "U5--7" names
    // 5 and -7.
    if (at < text.size() && text[at] == u'-') ++at;
    int64_t key = 0;
    if (!ReadSigned(text, at, key)) return std::nullopt;
    entry.numbers.push_back(key);
    while (at < text.size()) {
      if (text[at] != u'-') return std::nullopt;
      ++at;
      while (at < text.size() && IsAsciiSpace(text[at])) ++at;
      if (!ReadSigned(text, at, key)) return std::nullopt;
      entry.numbers.push_back(key);
    }
    return entry;
  }
  uint64_t role = 0;
  if (!ReadUnsigned(text, at, 0xFFFF, role)) return std::nullopt;
  entry.role = static_cast<uint16_t>(role);
  bool any_division = false;
  // "3D" covers role 3 in the list holder's own division, and "3D--4" adds division -4.
  if (at < text.size() && (text[at] == u'D' || text[at] == u'd')) {
    entry.own_division = true;
    any_division = true;
    ++at;
  }
  while (at < text.size()) {
    if (text[at] != u'-') return std::nullopt;
    ++at;
    while (at < text.size() && IsAsciiSpace(text[at])) ++at;
    if (!ReadDivision(text, at, entry)) return std::nullopt;
    any_division = true;
  }
  // Division-free: every user of the role.
  if (!any_division) entry.numbers.clear();
  return entry;
}

// self holds the list and target is the user to be impersonated. "3" admits everyone of role 3,
// "3-12" those of them in division 12, and "3D-12" those in division 12 or in self's division.
bool Admits(const ImpersonationEntry& entry, const UserEntry& self, const UserEntry& target) {
  if (entry.users) return std::find(entry.numbers.begin(), entry.numbers.end(), target.key()) != entry.numbers.end();
  // Only the target's own role counts, never its additional roles.
  if (entry.role != target.role()) return false;
  if (!entry.own_division && entry.numbers.empty()) return true;
  if (entry.own_division && self.division() == target.division()) return true;
  return std::find(entry.numbers.begin(), entry.numbers.end(), target.division()) != entry.numbers.end();
}

}  // namespace

UserTextLengths DefaultUserTextLengths() {
  UserTextLengths lengths{};
  lengths.fill(1);
  lengths[static_cast<std::size_t>(UserText::kLoginName)] = 6;
  lengths[static_cast<std::size_t>(UserText::kDisplayName)] = 6;
  lengths[static_cast<std::size_t>(UserText::kPasswordText)] = 128;
  lengths[static_cast<std::size_t>(UserText::kLanguage)] = 5;
  return lengths;
}

UserEntry::~UserEntry() {
  temporary_value.reset();
  script_variables.reset();
  message_cache.reset();
  additional_roles.clear();
}

std::u16string_view UserEntry::Text(UserText column) const {
  if (columns_.texts[static_cast<std::size_t>(column)] == nullptr) return {};
  const char16_t* cell = Cell(column);
  const uint32_t width = columns_.widths[static_cast<std::size_t>(column)];
  // One scan that stays inside the cell: a text that fills its cell has no
  // terminator, and the live-users list reads every text of every user.
  return {cell, static_cast<std::size_t>(std::find(cell, cell + width, u'\0') - cell)};
}

uint16_t UserEntry::PickRole(const QString& roles) const {
  return PickRole(
      std::u16string_view(reinterpret_cast<const char16_t*>(roles.utf16()), static_cast<std::size_t>(roles.size())));
}

uint16_t UserEntry::PickRole(std::u16string_view roles) const {
  std::size_t start = 0;
  // The bound includes roles.size(), so an empty list or a trailing comma yields one empty piece,
  // which parses as no number; the next start lies past the end and stops the loop.
  while (start <= roles.size()) {
    std::size_t end = roles.find(u',', start);
    if (end == std::u16string_view::npos) end = roles.size();
    const std::optional<uint16_t> number = ReadRoleNumber(TrimAsciiSpace(roles.substr(start, end - start)));
    // The first listed role that the user holds wins: with role 2 and additional role 5, "9, 5, 2"
    // picks 5. Malformed pieces are passed over, and without a match the user's own role is
    // returned.
    if (number && (*number == role() || additional_roles.contains(*number))) return *number;
    start = end + 1;
  }
  return role();
}

bool UserEntry::MayImpersonate(const BoundUser& other) const {
  const auto* target = dynamic_cast<const UserEntry*>(&other);
  return target != nullptr && MayImpersonate(*target);
}

bool UserEntry::MayImpersonate(const UserEntry& target) const {
  const std::u16string_view list = Text(UserText::kImpersonationList);
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find_first_of(u",;", start);
    if (end == std::u16string_view::npos) end = list.size();
    // An unreadable entry is skipped and the rest still count: "x;3" admits users of role 3.
    const std::optional<ImpersonationEntry> entry = ReadImpersonationEntry(list.substr(start, end - start));
    if (entry && Admits(*entry, *this, target)) return true;
    start = end + 1;
  }
  return false;
}

void UserEntry::LockWrite(UserWebServer* web, UserMailSync* mail) {
  if (mail != nullptr) mail->NotifyUserChanged(key());
  if (HasRight(kRightLive) && web != nullptr && web->IsUserLive(key())) {
    // The user's long-polls hold read locks; woken, they give them up.
    web->SetNotificationFlags(kWebNotifyingUserSessions);
    // The flag goes up before the wake and comes down once the lock call returns, so it covers the
    // whole wait for the readers.
    web->NotifyUserSessions(key(), 1);
    (void)NSquemot::EntryLockWords::LockWrite();
    web->ClearNotificationFlags(kWebNotifyingUserSessions);
    return;
  }
  (void)NSquemot::EntryLockWords::LockWrite();
}

bool UserEntry::TryUpgradeToWrite(UserWebServer* web, UserMailSync* mail) {
  if (mail != nullptr) mail->NotifyUserChanged(key());
  if (HasRight(kRightLive) && web != nullptr && web->IsUserLive(key())) {
    web->SetNotificationFlags(kWebNotifyingUserSessions);
    web->NotifyUserSessions(key(), 1);
    const bool upgraded = NSquemot::EntryLockWords::TryUpgradeToWrite();
    // Cleared whether or not the upgrade succeeded; the caller must check the result before
    // writing.
    web->ClearNotificationFlags(kWebNotifyingUserSessions);
    return upgraded;
  }
  return NSquemot::EntryLockWords::TryUpgradeToWrite();
}

bool UserEntry::WriteText(UserText column, std::u16string_view value) {
  if (!IsWriteLockedByMe() || columns_.texts[static_cast<std::size_t>(column)] == nullptr) return false;
  const uint32_t width = columns_.widths[static_cast<std::size_t>(column)];
  // One unit is kept back for the terminator: a cell of width 7 stores "abcdefgh" as "abcdef", and
  // the method still returns true. The fill below wipes the tail of a longer former text.
  const std::size_t length = std::min<std::size_t>(value.size(), width - 1);
  char16_t* cell = Cell(column);
  std::copy_n(value.data(), length, cell);
  std::fill(cell + length, cell + width, u'\0');
  return true;
}

bool UserEntry::WriteNumber(UserNumber which, int64_t value) {
  if (!IsWriteLockedByMe()) return false;
  switch (which) {
    case UserNumber::kRole:
      // A role of 0 is stored as 1.
      columns_.roles[row_] = value == 0 ? uint16_t{1} : static_cast<uint16_t>(value);
      break;
    case UserNumber::kDivision:
      columns_.divisions[row_] = value;
      break;
    case UserNumber::kInternalId:
      columns_.internal_ids[row_] = value;
      break;
    case UserNumber::kMailProfile:
      columns_.mail_profiles[row_] = value;
      break;
  }
  return true;
}

bool UserEntry::WriteRight(std::size_t right, bool granted) {
  if (!IsWriteLockedByMe() || right >= kUserRightCount) return false;
  columns_.rights[right][row_] = granted ? 1 : 0;
  return true;
}

bool UserEntry::WriteDigestHex(std::u16string_view hex) {
  if (!IsWriteLockedByMe()) return false;
  // Digests lie back to back, so with 32-byte digests row 2 starts at byte 64 and hex must have 64
  // digits. On failure the old digest stays.
  return DecodeDigestHex(hex, {columns_.digests + row_ * columns_.digest_size, columns_.digest_size});
}

bool UserEntry::WriteSmsAuth(char16_t mode, UserWebServer* web) {
  if (!IsWriteLockedByMe()) return false;
  char16_t& cell = columns_.sms_auth[row_ * 2];
  const bool changed = cell != mode;
  cell = mode;
  // Sessions are closed after the new mode is in place; writing the same mode again leaves them
  // open.
  if (changed && web != nullptr) web->CloseUserSessions(key());
  return true;
}

bool DecodeDigestHex(std::u16string_view hex, std::span<uint8_t> out) {
  if (hex.size() != out.size() * 2) return false;
  // Checks every digit before writing any byte, so a refused text leaves out untouched.
  for (const char16_t unit : hex) {
    if (NSquemot::HexDigitValue(unit) < 0) return false;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The high digit comes first: "A7" gives 10 * 16 + 7 = 167.
    out[i] = static_cast<uint8_t>(NSquemot::HexDigitValue(hex[2 * i]) * 16 + NSquemot::HexDigitValue(hex[2 * i + 1]));
  }
  return true;
}

}  // namespace vantorel
