#pragma once
// Which certificate configuration serves which host name: exact names,
// wildcard names ("*" and a suffix beginning with "."), the "*" entry and the
// nameless default entry. Guarded by the listener registry's lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "certificates/listeners/certificate_config.h"
#include "foundation/crypto/string_key_hash.h"

namespace vantorel {

struct HostContextEntry {
  CertificateConfig* configuration = nullptr;  // owned by the registry
  uint16_t count = 0;                          // how many site hosts use the entry
};

class HostContextMap {
 public:
  // The entry of exactly `name` (null: the nameless entry), or null.
  HostContextEntry* Find(const char* name);
  // Inserts or overwrites the entry of `name` (null: the nameless entry).
  void Set(const char* name, HostContextEntry entry);
  void Erase(const char* name);
  bool Empty() const { return named_.empty() && !nameless_; }
  void Clear();

  // The configuration that serves a handshake for `name`, in this order:
  // the exact name; the one wildcard entry that can match ("*" and the name
  // from its first "."); the nameless entry, else "*". Without a name: the
  // nameless entry, else "*", else the first entry in the map's order.
  // Null when nothing serves. Costs the same for any number of hosts.
  CertificateConfig* Resolve(const char* name) const;

 private:
  const HostContextEntry* FindNamed(std::string_view name) const;
  CertificateConfig* Fallback() const;

  std::unordered_map<std::string, HostContextEntry, NSquemot::Crc64NoCaseKeyHash, NSquemot::NoCaseKeyEqual> named_;
  std::optional<HostContextEntry> nameless_;
};

}  // namespace vantorel
