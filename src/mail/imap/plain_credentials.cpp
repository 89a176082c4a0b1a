/*
 * Builds, reads back and wipes a SASL PLAIN block. BuildPlainCredentials shortens both parts, lays
 * them out in one zero-filled buffer and records where the password starts; UserName and Password
 * are views into that buffer, so they last only until Clear.
 */
#include "mail/imap/plain_credentials.h"

#include <openssl/crypto.h>

#include <string>

#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// The UTF-8 form of `text` cut to fewer than kPlainPartLimit bytes without
// splitting a character.
std::string PlainPartUtf8(std::u16string_view text) {
  std::string out = NSquemot::ToUtf8(text);
  if (out.size() >= kPlainPartLimit) {
    // With 300 bytes the cut starts at 255; if byte 255 continues a character begun at 254, it
    // moves back to 254 and that character is dropped whole.
    std::size_t cut = kPlainPartLimit - 1;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    OPENSSL_cleanse(out.data() + cut, out.size() - cut);
    out.resize(cut);
  }
  return out;
}

}  // namespace

void PlainCredentialBlock::Clear() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  std::vector<char>().swap(bytes_);
  length_ = 0;
  password_offset_ = 0;
}

std::string_view PlainCredentialBlock::UserName() const {
  if (bytes_.empty()) return {};
  return {bytes_.data() + 1, password_offset_ - 2};
}

std::string_view PlainCredentialBlock::Password() const {
  if (bytes_.empty()) return {};
  return {bytes_.data() + password_offset_, length_ - password_offset_};
}

void BuildPlainCredentials(std::u16string_view user, std::u16string_view password, PlainCredentialBlock& block) {
  if (user.empty() || !block.empty()) return;
  std::string user_utf8 = PlainPartUtf8(user);
  std::string password_utf8 = PlainPartUtf8(password);
  const std::size_t length = 1 + user_utf8.size() + 1 + password_utf8.size();
  block.bytes_.assign(length + 1, '\0');
  user_utf8.copy(block.bytes_.data() + 1, user_utf8.size());
  // User "ab" and password "xyz" give offset 4 and length 7, so UserName takes 4 - 2 = 2 bytes and
  // Password 7 - 4 = 3.
  block.password_offset_ = 2 + user_utf8.size();
  password_utf8.copy(block.bytes_.data() + block.password_offset_, password_utf8.size());
  // At most 1 + 255 + 1 + 255 = 512, so the cast loses nothing.
  block.length_ = static_cast<std::uint16_t>(length);
  OPENSSL_cleanse(user_utf8.data(), user_utf8.size());
  OPENSSL_cleanse(password_utf8.data(), password_utf8.size());
}

}  // namespace vantorel
