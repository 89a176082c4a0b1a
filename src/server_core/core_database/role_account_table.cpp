/*
 * Keeps the role accounts in chunks that lock-free readers may look into while one writer at a
 * time changes the table. Append and Replace first make room through Grow, then hand the records
 * to WriteChunk, and store the count last, so that a reader who sees the count also finds the
 * records below it. What readers may have seen is tracked by published_high_, which does not go
 * down when the count does.
 */
#include "server_core/core_database/role_account_table.h"

#include <algorithm>
#include <cstring>

#include "database/sync/role_account_lookup.h"

namespace vantorel {
namespace {

// The bytes after a terminator and the reserved byte count too. The record has no padding, as its
// asserted size is exactly that of its fields.
bool SameRecord(const RoleAccount& a, const RoleAccount& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const char16_t* ProcessRoleAccountName(uint16_t role_number) {
  const RoleAccount* account = GetRoleAccount(role_number);
  // A zero record stands for a missing account, so it is answered like an unknown role number.
  return account != nullptr && account->name[0] != u'\0' ? account->name : nullptr;
}

}  // namespace

RoleAccountTable::~RoleAccountTable() {
  // Chunks that were replaced are no longer in chunks_; retired_ frees those.
  for (std::atomic<Chunk*>& chunk : chunks_) delete chunk.load(std::memory_order_relaxed);
}

RoleAccountTable::Chunk& RoleAccountTable::ChunkAt(uint32_t index) {
  std::atomic<Chunk*>& slot = chunks_[index / kRoleAccountChunk];
  Chunk* chunk = slot.load(std::memory_order_relaxed);
  if (chunk == nullptr) {
    chunk = new Chunk();
    // Release pairs with the acquire load in Get, so a reader that sees the pointer also sees the
    // chunk's contents. The load above can be relaxed because only writers store here.
    slot.store(chunk, std::memory_order_release);
  }
  return *chunk;
}

void RoleAccountTable::Grow(uint32_t capacity) {
  capacity = std::min(capacity, kMaxChunks * kRoleAccountChunk);
  if (capacity <= capacity_.load(std::memory_order_relaxed)) return;
  // Starts at 0 because Clear lowers the capacity without freeing chunks; ChunkAt returns those
  // that are already there.
  for (uint32_t index = 0; index < capacity; index += kRoleAccountChunk) (void)ChunkAt(index);
  capacity_.store(capacity, std::memory_order_release);
}

void RoleAccountTable::WriteChunk(uint32_t chunk_index, const RoleAccount* records, uint32_t first, uint32_t end) {
  Chunk& current = ChunkAt(first);
  const uint32_t base = chunk_index * kRoleAccountChunk;
  bool seen_record_changes = false;
  // `records` begins at position `first`, the chunk at `base`, hence the two different offsets.
  // Only positions below published_high_ can be in a reader's hands.
  for (uint32_t index = first; index < end && index < published_high_; ++index) {
    if (!SameRecord(current.records[index - base], records[index - first])) seen_record_changes = true;
  }
  if (!seen_record_changes) {
    // Every position written is above what any reader was ever shown.
    for (uint32_t index = std::max(first, published_high_); index < end; ++index) {
      current.records[index - base] = records[index - first];
    }
    return;
  }
  // Copies the whole chunk, so records outside [first, end) are carried over. The old chunk goes
  // to retired_ instead of being freed, since readers may still hold pointers into it.
  auto copy = std::make_unique<Chunk>(current);
  for (uint32_t index = first; index < end; ++index) copy->records[index - base] = records[index - first];
  chunks_[chunk_index].store(copy.release(), std::memory_order_release);
  retired_.emplace_back(&current);
}

void RoleAccountTable::Append(const RoleAccount& record) {
  const uint32_t index = count_.load(std::memory_order_relaxed);
  // Role numbers have 16 bits, so with 65535 accounts present nothing more is added.
  if (index >= UINT16_MAX) return;
  Grow(RoleAccountCapacityFor(index + 1));
  WriteChunk(index / kRoleAccountChunk, &record, index, index + 1);
  published_high_ = std::max(published_high_, index + 1);
  count_.store(index + 1, std::memory_order_release);
}

void RoleAccountTable::Replace(const std::vector<RoleAccount>& records) {
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(records.size(), UINT16_MAX));
  Grow(RoleAccountCapacityFor(count));
  for (uint32_t first = 0; first < count;) {
    const uint32_t chunk_index = first / kRoleAccountChunk;
    // With 100 records the rounds cover [0, 81) and [81, 100).
    const uint32_t end = std::min(count, (chunk_index + 1) * kRoleAccountChunk);
    WriteChunk(chunk_index, &records[first], first, end);
    first = end;
  }
  published_high_ = std::max(published_high_, count);
  count_.store(count, std::memory_order_release);
  // Grow only raises the capacity; this store also lowers it when the new set is smaller.
  capacity_.store(RoleAccountCapacityFor(count), std::memory_order_release);
}

void RoleAccountTable::Clear() {
  // published_high_ stays as it is, so later writes still treat the records handed out earlier as
  // seen and copy their chunk before changing them.
  count_.store(0, std::memory_order_release);
  capacity_.store(0, std::memory_order_release);
}

RoleAccountTable& ProcessRoleAccounts() {
  static RoleAccountTable* const table = new RoleAccountTable();
  return *table;
}

void InstallProcessRoleAccountLookup() { InstallRoleAccountLookup(ProcessRoleAccountName); }

}  // namespace vantorel
