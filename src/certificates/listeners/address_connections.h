#pragma once
// Connections being served per peer address, for the per-address limit of
// the connection workers. One table per listener registry; every member takes
// the table's own lock, held only for the count.
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace vantorel {

class AddressConnections {
 public:
  // Counts one more connection from `address` (IPv4, network order) unless
  // `limit` (0: none) of them are served already. Whether it was counted.
  [[nodiscard]] bool TryAdd(uint32_t address, uint32_t limit);
  // Takes back a connection TryAdd counted.
  void Remove(uint32_t address);
  uint32_t CountOf(uint32_t address) const;

 private:
  mutable std::mutex lock_;
  std::unordered_map<uint32_t, uint32_t> counts_;  // guarded by lock_; no zero entries
};

}  // namespace vantorel
