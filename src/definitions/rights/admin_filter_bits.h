#pragma once
// The admin filter of a node: one bit per role whose view of the node's
// table shows only the rows its admin select lets through. Role r's bit is
// bit (r - 1) mod 8 of byte ((r - 1) div 8) x 2 + 2, the layout the row
// visibility check reads; role 0 has no bit. Built with the node's rights
// while the role settings exist, then read by request threads without a
// lock.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantorel {

class AdminFilterBits {
 public:
  // The byte of role `role` (1 and up).
  static constexpr std::size_t ByteOf(uint16_t role) { return static_cast<std::size_t>((role - 1U) / 8U) * 2U + 2U; }
  static constexpr uint8_t MaskOf(uint16_t role) { return static_cast<uint8_t>(1U << ((role - 1U) % 8U)); }

  // Every bit clear, the bytes for `role_count` roles allocated.
  void Reset(uint16_t role_count) { bytes_.assign(role_count == 0 ? 0 : ByteOf(role_count) + 1, 0); }
  // Sets role `role`'s bit; nothing for role 0 or a role beyond Reset's count.
  void Set(uint16_t role) {
    if (role == 0) return;
    const std::size_t at = ByteOf(role);
    if (at < bytes_.size()) bytes_[at] |= MaskOf(role);
  }
  // Role `role`'s bit; clear for role 0 and a role beyond the bytes.
  bool Bit(uint16_t role) const {
    if (role == 0) return false;
    const std::size_t at = ByteOf(role);
    return at < bytes_.size() && (bytes_[at] & MaskOf(role)) != 0;
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace vantorel
