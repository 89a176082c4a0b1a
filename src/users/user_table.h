#pragma once
// The users of one load: all their values in one zero-filled column block,
// one entry per user that points into it, and two maps, by folded login name
// and by key. The user manager builds a table, publishes it and later
// replaces it whole; once published, only the in-place writes of an entry
// under its write lock change it.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/crypto/string_key_hash.h"
#include "users/user_entry.h"

namespace vantorel {

class Database;
class UserContext;

class UserTable {
 public:
  // The zero-filled column block for `count` users; empty maps.
  UserTable(uint64_t count, const UserTextLengths& lengths, std::size_t digest_size);
  UserTable(const UserTable&) = delete;
  UserTable& operator=(const UserTable&) = delete;
  // The entries (through the key map), then both maps, then the block.
  virtual ~UserTable();

  // The arrays the load binds and fills.
  UserColumns& columns() { return columns_; }
  const UserColumns& columns() const { return columns_; }
  const UserTextLengths& lengths() const { return lengths_; }
  uint64_t user_count() const { return columns_.count; }
  std::size_t block_size() const { return block_size_; }
  // Leaves the row out of BuildEntries (a stored digest that does not read).
  void ExcludeRow(uint64_t row) { excluded_[row] = true; }

  // One entry per row that is not excluded, in row order: role 0 becomes 1;
  // trailing blanks leave the login name, the display name and the e-mail
  // (a text of blanks keeps its first); the login name is folded in place
  // and filed unless a row before it has the same folded name; the
  // additional-role pairs (sorted by key) of the row's key with a role in
  // 1..role_count join its set, each once.
  void BuildEntries(uint16_t role_count, std::span<const int64_t> pair_keys, std::span<const uint16_t> pair_roles);

  // The entry filed under exactly this (folded) name, or null.
  UserEntry* FindByLoginName(std::u16string_view login_name) const;
  UserEntry* FindByKey(int64_t key) const;
  // Takes `entry` out of the login-name map under its current name, writes
  // `folded_name` (folded, within the column) as its login name and files it
  // under that. The caller holds the write locks of the table's owner and of
  // the entry. False, nothing changed, without the entry's write lock; false
  // with the name written but filed nowhere when another entry keeps it.
  [[nodiscard]] bool RefileLoginName(UserEntry& entry, std::u16string_view folded_name);
  std::size_t entry_count() const { return by_key_.size(); }

  // Calls `visit` with every entry, in key-map order.
  template <typename Visit>
  void ForEachEntry(Visit&& visit) const {
    for (const auto& [key, entry] : by_key_) visit(*entry);
  }

  // Gives every user that qualifies a loaded message cache and takes the
  // cache of every user that no longer does, each under the entry's write
  // lock. The caller holds the entry of `skip_key` itself (no read hold is
  // taken on it). False when a cache did not load.
  virtual bool LoadMessageCaches(UserContext& context, Database* database, std::optional<int64_t> skip_key);

 private:
  using LoginMap = std::unordered_map<std::u16string_view, UserEntry*, NSquemot::Crc64KeyHash, std::equal_to<>>;
  // The block comes from calloc: fresh pages arrive zeroed, so a load does
  // not write tens of megabytes of zeros before the driver fills them.
  struct FreeBlock {
    void operator()(uint8_t* block) const noexcept { std::free(block); }
  };

  UserTextLengths lengths_;
  std::size_t block_size_ = 0;
  std::unique_ptr<uint8_t[], FreeBlock> block_;
  UserColumns columns_;
  std::vector<bool> excluded_;
  std::unordered_map<int64_t, std::unique_ptr<UserEntry>> by_key_;  // owns the entries
  LoginMap by_login_name_;
};

// Whether a user qualifies for a message cache: (msg_all, or the live
// right) and (a key other than 0, or msg_avoid_zero off).
bool QualifiesForMessages(const UserContext& context, const UserEntry& entry);

}  // namespace vantorel
