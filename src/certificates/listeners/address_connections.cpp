/*
 * Counts served connections per peer address under one lock, so no other thread can slip between
 * the limit check and the increment in TryAdd.
 */
#include "certificates/listeners/address_connections.h"

namespace vantorel {

bool AddressConnections::TryAdd(uint32_t address, uint32_t limit) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (limit != 0) {
    const auto found = counts_.find(address);
    // With a limit of 2 the third connection is refused uncounted, so its caller must not call
    // Remove.
    if (found != counts_.end() && found->second >= limit) return false;
  }
  ++counts_[address];
  return true;
}

void AddressConnections::Remove(uint32_t address) {
  const std::lock_guard<std::mutex> hold(lock_);
  const auto found = counts_.find(address);
  if (found == counts_.end()) return;
  if (--found->second == 0) counts_.erase(found);
}

uint32_t AddressConnections::CountOf(uint32_t address) const {
  const std::lock_guard<std::mutex> hold(lock_);
  const auto found = counts_.find(address);
  return found == counts_.end() ? 0 : found->second;
}

}  // namespace vantorel
