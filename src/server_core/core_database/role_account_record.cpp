/*
 * Produces role account records, either new ones with a random password or ones rebuilt from
 * stored text. A new account takes two calls on the caller's record, one for the name and one for
 * the password, while a stored one comes out of a single call. Both ways leave zero-terminated
 * text and a matching password_length.
 */
#include "server_core/core_database/role_account_record.h"

#include <algorithm>
#include <cstdio>

#include "foundation/crypto/random_bytes.h"

namespace vantorel {
namespace {

constexpr uint32_t kPasswordLengths = kRoleAccountMaxPasswordLength - kMinRoleAccountPasswordLength + 1;
// 126 - 40 = 86, which is the 87 codes from 40 to 126 less the backslash.
constexpr uint32_t kAlphabetSize = kLastPasswordCharacter - kFirstPasswordCharacter;  // one code left out

// Random bytes drawn in blocks, each byte used once.
class RandomByteSource {
 public:
  uint8_t Next() {
    if (used_ == sizeof bytes_) {
      NSquemot::RandomFill(bytes_, sizeof bytes_);
      used_ = 0;
    }
    return bytes_[used_++];
  }

  // A value below `bound` (at most 256), every value equally likely: bytes
  // at or above the largest multiple of `bound` are drawn again.
  uint32_t Below(uint32_t bound) {
    // For a bound of 86 the limit is 172, so bytes 172 to 255 are drawn again. A bound of 0 would
    // divide by zero, and one above 256 would make the limit 0 and the loop endless.
    const uint32_t limit = 256 / bound * bound;
    for (;;) {
      const uint32_t value = Next();
      if (value < limit) return value % bound;
    }
  }

 private:
  uint8_t bytes_[64] = {};
  // Starts as used up, so that the first Next fills the block.
  size_t used_ = sizeof bytes_;
};

}  // namespace

void FormatRoleAccountName(uint16_t role_number, char16_t (&name)[kRoleAccountNameSize]) {
  char narrow[kRoleAccountNameSize + 1];
  std::snprintf(narrow, sizeof narrow, "r%.5hu", role_number);
  // Role 42 gives "r00042". Even 65535 needs only six characters, so the seventh one copied is the
  // terminating zero.
  for (int i = 0; i < kRoleAccountNameSize; ++i) name[i] = static_cast<unsigned char>(narrow[i]);
  name[kRoleAccountNameSize - 1] = u'\0';
}

void MakeRoleAccountPassword(RoleAccount& record) {
  RandomByteSource random;
  const uint32_t length = kMinRoleAccountPasswordLength + random.Below(kPasswordLengths);
  for (uint32_t i = 0; i < length; ++i) {
    char16_t character = static_cast<char16_t>(kFirstPasswordCharacter + random.Below(kAlphabetSize));
    // Closes the gap at the backslash: a draw of 51 stays 91, 52 becomes 93 instead of 92, and the
    // highest, 85, becomes 126.
    if (character >= kExcludedPasswordCharacter) ++character;
    record.password[i] = character;
  }
  std::fill(record.password + length, record.password + kRoleAccountPasswordSize, u'\0');
  record.password_length = static_cast<uint8_t>(length);
}

RoleAccount MakeStoredRoleAccount(std::u16string_view name, std::u16string_view password) {
  // Starting from zeros supplies both terminators and clears the unused tail, which matters
  // because the table compares records byte by byte.
  RoleAccount record = {};
  const size_t name_length = std::min<size_t>(name.size(), kRoleAccountNameSize - 1);
  std::copy_n(name.begin(), name_length, record.name);
  const size_t blank = password.find(u' ');
  const size_t length =
      std::min<size_t>(blank == std::u16string_view::npos ? password.size() : blank, kRoleAccountMaxPasswordLength);
  std::copy_n(password.begin(), length, record.password);
  record.password_length = static_cast<uint8_t>(length);
  return record;
}

}  // namespace vantorel
