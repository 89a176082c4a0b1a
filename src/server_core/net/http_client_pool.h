#pragma once
// The process-wide pool of the outgoing HTTP client, as far as the host-name
// cache needs it: the pool's cache lock words and its map from host name to
// IPv4 address. Entries are never removed or refreshed: a name keeps the
// first address resolved for it for the life of the pool. The connection
// maps come with the HTTP client.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/sync/lock_words.h"

namespace vantorel {

class HttpClientPool {
 public:
  HttpClientPool() = default;
  HttpClientPool(const HttpClientPool&) = delete;
  HttpClientPool& operator=(const HttpClientPool&) = delete;

  // The cached address of `name` (letter case ignored), 0 when none; takes
  // the read lock.
  uint32_t FindHostAddress(std::string_view name);
  // Stores `address` under `name` unless the name is present by now; takes
  // the write lock. Answers the address the map holds afterwards.
  uint32_t AddHostAddress(std::string_view name, uint32_t address);
  // Number of cached names (read lock).
  std::size_t HostNameCount();

 private:
  struct NoCaseHash {
    std::size_t operator()(const std::string& name) const;
  };
  struct NoCaseEqual {
    bool operator()(const std::string& left, const std::string& right) const;
  };
  class PoolLockWords final : public NSquemot::LockWords {};

  PoolLockWords lock_words_;
  std::unordered_map<std::string, uint32_t, NoCaseHash, NoCaseEqual> host_names_{8};
};

}  // namespace vantorel
