#pragma once
// Which certificate configuration serves which host name: exact names,
// wildcard names ("*" and a suffix beginning with "."), the "*" entry and the
// nameless default entry. Guarded by the listener registry's lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/listeners/certificate_config.h"

namespace vantorel {

struct HostContextEntry {
  CertificateConfig* configuration = nullptr;  // owned by the registry
  uint16_t count = 0;                          // how many site hosts use the entry
};

// An open-addressing table of one cache line per slot, probed by groups of
// sixteen control bytes: one vector compare finds the slots of a group whose
// hash fragment matches, so a lookup branches the same way for any name and
// reads one slot line on a hit and none on most misses, however many hosts
// the map holds. A key of up to kInlineKey bytes sits in the slot itself. An
// entry pointer stays valid until the next Set, Erase or Clear.
class HostContextMap {
 public:
  // The entry of exactly `name` (null: the nameless entry), or null.
  HostContextEntry* Find(const char* name);
  // Inserts or overwrites the entry of `name` (null: the nameless entry).
  void Set(const char* name, HostContextEntry entry);
  void Erase(const char* name);
  bool Empty() const { return size_ == 0 && !nameless_; }
  void Clear();

  // The configuration that serves a handshake for `name`, in this order:
  // the exact name; the one wildcard entry that can match ("*" and the name
  // from its first "."); the nameless entry, else "*". Without a name: the
  // nameless entry, else "*", else the first entry in the map's order.
  // Null when nothing serves. Costs the same for any number of hosts.
  CertificateConfig* Resolve(const char* name) const;

 private:
  static constexpr std::size_t kSlotBytes = 64;
  static constexpr std::size_t kInlineKey = kSlotBytes - 8 - sizeof(HostContextEntry) - 4 - 4;
  static constexpr std::size_t kGroupWidth = 16;
  struct alignas(kSlotBytes) Slot {
    uint64_t hash = 0;
    HostContextEntry entry;
    uint32_t pool_offset = 0;  // where a key longer than kInlineKey starts in pool_
    uint32_t length = 0;
    char inline_key[kInlineKey] = {};
  };
  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

  std::string_view KeyOf(const Slot& slot) const;
  // The index of the used slot holding `name`, or kNotFound.
  std::size_t Locate(std::string_view name, uint64_t hash) const;
  const HostContextEntry* FindNamed(std::string_view name) const;
  CertificateConfig* Fallback() const;
  void Place(std::string_view name, uint64_t hash, HostContextEntry entry);
  // Rebuilds the table with `capacity` slots (a power of two, at least one
  // group), dropping the erased slots and the pool's dead keys.
  void Rehash(std::size_t capacity);

  // One byte per slot: kControlEmpty, kControlErased, or the low seven bits
  // of the used slot's hash.
  std::vector<int8_t> control_;
  std::vector<Slot> slots_;
  std::string pool_;
  std::size_t size_ = 0;
  std::size_t erased_ = 0;
  std::optional<HostContextEntry> nameless_;
};

}  // namespace vantorel
