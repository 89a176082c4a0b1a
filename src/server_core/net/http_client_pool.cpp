#include "server_core/net/http_client_pool.h"

#include "foundation/crypto/string_key_hash.h"
#include "foundation/text/ascii.h"

namespace vantorel {

std::size_t HttpClientPool::NoCaseHash::operator()(const std::string& name) const {
  return static_cast<std::size_t>(NSquemot::HashKeyNoCase(std::string_view(name)));
}

bool HttpClientPool::NoCaseEqual::operator()(const std::string& left, const std::string& right) const {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (NSquemot::ToLowerAscii(left[i]) != NSquemot::ToLowerAscii(right[i])) return false;
  }
  return true;
}

uint32_t HttpClientPool::FindHostAddress(std::string_view name) {
  // The key is copied before the hold so that no allocation runs under it.
  const std::string key(name);
  lock_words_.LockRead();
  const auto found = host_names_.find(key);
  const uint32_t address = found == host_names_.end() ? 0 : found->second;
  lock_words_.UnlockRead();
  return address;
}

uint32_t HttpClientPool::AddHostAddress(std::string_view name, uint32_t address) {
  std::string key(name);
  lock_words_.LockWrite();
  const auto entry = host_names_.try_emplace(std::move(key), address).first;
  const uint32_t kept = entry->second;
  lock_words_.UnlockWrite();
  return kept;
}

std::size_t HttpClientPool::HostNameCount() {
  lock_words_.LockRead();
  const std::size_t count = host_names_.size();
  lock_words_.UnlockRead();
  return count;
}

}  // namespace vantorel
