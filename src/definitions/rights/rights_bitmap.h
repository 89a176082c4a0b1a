#pragma once
// A rights bitmap: one bit per role and kind, the roles in groups of eight.
// Each group takes kBytesPerGroup bytes, one per kind; the bit of role index
// i (role number - 1) and kind k is bit i mod 8 of byte (i div 8) x
// kBytesPerGroup + k. Request threads test these bits on every document read
// and write, without a lock, once validation has built them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantorel {

// The kinds of a rights bit.
inline constexpr uint8_t kRightCurrentView = 0;
inline constexpr uint8_t kRightHistoryView = 1;
// A type: the root array has an admin select for the role. A field: the role
// sees it in the current view and may change it.
inline constexpr uint8_t kRightThird = 2;

template <std::size_t kBytesPerGroup>
class RightsBitmap {
 public:
  // The byte size for `role_count` roles; none for no roles.
  static constexpr std::size_t SizeFor(uint16_t role_count) {
    return role_count == 0 ? 0 : ((static_cast<std::size_t>(role_count) - 1) / 8 + 1) * kBytesPerGroup;
  }

  // Makes the bitmap of `role_count` roles with every bit clear.
  void Reset(uint16_t role_count) { bytes_.assign(SizeFor(role_count), 0); }
  void Release() { bytes_ = std::vector<uint8_t>(); }

  // Sets the bit of one role and kind inside the size Reset gave.
  void Set(uint16_t role_index, uint8_t kind) {
    const std::size_t at = ByteOf(role_index, kind);
    if (kind < kBytesPerGroup && at < bytes_.size()) bytes_[at] |= static_cast<uint8_t>(1U << (role_index % 8));
  }

  // The bit of one role and kind; false for a role or kind outside the bitmap
  // (also before it is built).
  bool Bit(uint32_t role_index, uint8_t kind) const {
    const std::size_t at = ByteOf(role_index, kind);
    return kind < kBytesPerGroup && at < bytes_.size() && ((bytes_[at] >> (role_index % 8)) & 1U) != 0;
  }

  std::size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  static std::size_t ByteOf(uint32_t role_index, uint8_t kind) {
    return static_cast<std::size_t>(role_index / 8) * kBytesPerGroup + kind;
  }

  std::vector<uint8_t> bytes_;
};

using TypeRights = RightsBitmap<3>;
using NodeRights = RightsBitmap<2>;
using FieldRights = RightsBitmap<3>;

}  // namespace vantorel
