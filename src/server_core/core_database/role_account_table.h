#pragma once
// The process's table of role accounts: one database login per role number,
// named "r" and five digits, with a password the server made itself.
//
// Readers (GetRoleAccount, the role-account lookup, the fast path of
// EnsureRoleAccounts) take no lock, so a record never changes once it is
// published: records live in chunks of 81 that never move, the count is
// stored with release once the records below it are whole, and a record that
// must change is written into a copy of its chunk, which then takes the old
// chunk's place while the old one stays allocated for the table's life. A
// pointer handed out therefore always reads one whole, unchanged record.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vantorel {

inline constexpr int kRoleAccountNameSize = 7;       // "r%.5hu" and its terminating zero
inline constexpr int kRoleAccountPasswordSize = 17;  // at most 16 characters and a terminating zero
inline constexpr int kRoleAccountMaxPasswordLength = 16;
// The capacity of the table is always a whole multiple of this.
inline constexpr uint32_t kRoleAccountChunk = 81;

// One record: 25 wide characters.
struct RoleAccount {
  char16_t name[kRoleAccountNameSize];
  char16_t password[kRoleAccountPasswordSize];
  uint8_t password_length;
  uint8_t reserved;
};
static_assert(sizeof(RoleAccount) == 25 * sizeof(char16_t));

// The capacity for `count` accounts: count / 81 * 81 + 81.
constexpr uint32_t RoleAccountCapacityFor(uint32_t count) {
  return count / kRoleAccountChunk * kRoleAccountChunk + kRoleAccountChunk;
}

class RoleAccountTable {
 public:
  RoleAccountTable() = default;
  ~RoleAccountTable();
  RoleAccountTable(const RoleAccountTable&) = delete;
  RoleAccountTable& operator=(const RoleAccountTable&) = delete;

  // Lock-free: the record of a 1-based role number, or null for 0 or a number
  // above the count.
  const RoleAccount* Get(uint16_t role_number) const {
    const uint32_t count = count_.load(std::memory_order_acquire);
    if (role_number == 0 || role_number > count) return nullptr;
    const uint32_t index = role_number - 1u;
    const Chunk* chunk = chunks_[index / kRoleAccountChunk].load(std::memory_order_acquire);
    return &chunk->records[index % kRoleAccountChunk];
  }

  uint16_t count() const { return count_.load(std::memory_order_acquire); }
  uint32_t capacity() const { return capacity_.load(std::memory_order_acquire); }

  // The writers below run one at a time (the process table's writers hold
  // LockInstanceTable).

  // Makes room for `capacity` records (a multiple of 81) when that is more
  // than the present capacity.
  void Grow(uint32_t capacity);
  // Publishes `record` as the account of role count + 1.
  void Append(const RoleAccount& record);
  // Makes the table hold `records` (the account of role n at n - 1; zero
  // records where an account is missing): the count becomes their number,
  // the capacity that of the count, and a published record that differs is
  // replaced by a new one.
  void Replace(const std::vector<RoleAccount>& records);
  // Count and capacity 0; every record handed out stays readable.
  void Clear();

 private:
  struct Chunk {
    RoleAccount records[kRoleAccountChunk] = {};
  };
  static constexpr uint32_t kMaxChunks = (UINT16_MAX + kRoleAccountChunk) / kRoleAccountChunk;

  // The chunk that holds `index`, made when missing.
  Chunk& ChunkAt(uint32_t index);
  // Writes one chunk's share of `records` (positions [first, end)): in place
  // where no reader can have seen a record, otherwise into a copy that
  // replaces the chunk.
  void WriteChunk(uint32_t chunk_index, const RoleAccount* records, uint32_t first, uint32_t end);

  std::array<std::atomic<Chunk*>, kMaxChunks> chunks_ = {};
  std::atomic<uint32_t> count_{0};
  std::atomic<uint32_t> capacity_{0};
  // Writers only: the highest count ever published (records below it may be
  // held by readers) and the chunks that were replaced.
  uint32_t published_high_ = 0;
  std::vector<std::unique_ptr<Chunk>> retired_;
};

// The process's table. Never destroyed: records stay valid for the life of
// the process.
RoleAccountTable& ProcessRoleAccounts();

// The record of a 1-based role number in the process's table, or null for 0
// or a number above the count.
inline const RoleAccount* GetRoleAccount(uint16_t role_number) { return ProcessRoleAccounts().Get(role_number); }

// The number of accounts present (role numbers 1 to the count) and the
// table's capacity, in the process's table.
inline uint16_t RoleAccountCount() { return ProcessRoleAccounts().count(); }
inline uint32_t RoleAccountCapacity() { return ProcessRoleAccounts().capacity(); }

// The role-account lookup of the database layer (grants to role accounts)
// answering from the process's table; installed once at process start.
void InstallProcessRoleAccountLookup();

}  // namespace vantorel
