#pragma once
// The SASL PLAIN block (RFC 4616) of an account: a zero byte, the user name in
// UTF-8, a zero byte, the password in UTF-8, and a closing zero that the
// length leaves out. The block is wiped before its memory is given back, and
// nothing here ever writes it to a log.
#include <cstdint>
#include <string_view>
#include <vector>

namespace vantorel {

// The user name and the password each take at most this many UTF-8 bytes,
// their terminating zero included; longer ones are cut at a character.
inline constexpr std::size_t kPlainPartLimit = 256;

class PlainCredentialBlock {
 public:
  PlainCredentialBlock() = default;
  PlainCredentialBlock(const PlainCredentialBlock&) = delete;
  PlainCredentialBlock& operator=(const PlainCredentialBlock&) = delete;
  ~PlainCredentialBlock() { Clear(); }

  // Wipes and frees the block.
  void Clear();
  bool empty() const { return bytes_.empty(); }
  // Null when no block is held.
  const char* data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  // Without the closing zero.
  std::uint16_t length() const { return length_; }
  std::string_view UserName() const;
  std::string_view Password() const;

 private:
  friend void BuildPlainCredentials(std::u16string_view user, std::u16string_view password,
                                    PlainCredentialBlock& block);

  std::vector<char> bytes_;
  std::uint16_t length_ = 0;
  std::size_t password_offset_ = 0;
};

// Builds the block from `user` and `password` (empty: no password). Does
// nothing for an empty user name, nor when `block` already holds one (the
// caller clears it first).
void BuildPlainCredentials(std::u16string_view user, std::u16string_view password, PlainCredentialBlock& block);

}  // namespace vantorel
