#include "certificates/listeners/host_context_map.h"

#include <cstring>

#include "foundation/crypto/string_key_hash.h"
#include "server_core/web_site/host_table.h"

namespace vantorel {
namespace {

// Room for "*" and the longest host name a client can send.
constexpr std::size_t kWildcardKeyRoom = 1 + 255;
constexpr std::size_t kMinimumSlots = 16;

}  // namespace

std::string_view HostContextMap::KeyOf(const Slot& slot) const {
  if (slot.length <= kInlineKey) return std::string_view(slot.inline_key, slot.length);
  return std::string_view(pool_).substr(slot.pool_offset, slot.length);
}

std::size_t HostContextMap::Locate(std::string_view name, uint64_t hash) const {
  if (slots_.empty()) return kNotFound;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t index = hash & mask;; index = (index + 1) & mask) {
    const Slot& slot = slots_[index];
    if (slot.state == kEmpty) return kNotFound;
    if (slot.state == kUsed && slot.hash == hash && slot.length == name.size() &&
        NSquemot::NoCaseKeyEqual()(KeyOf(slot), name)) {
      return index;
    }
  }
}

HostContextEntry* HostContextMap::Find(const char* name) {
  if (name == nullptr) return nameless_ ? &*nameless_ : nullptr;
  const std::string_view key(name);
  const std::size_t index = Locate(key, NSquemot::HashKeyNoCase(key));
  return index != kNotFound ? &slots_[index].entry : nullptr;
}

void HostContextMap::Set(const char* name, HostContextEntry entry) {
  if (name == nullptr) {
    nameless_ = entry;
    return;
  }
  const std::string_view key(name);
  const uint64_t hash = NSquemot::HashKeyNoCase(key);
  if (const std::size_t index = Locate(key, hash); index != kNotFound) {
    slots_[index].entry = entry;
    return;
  }
  // At most 70 % of the slots in use or erased, so that probes stay short
  // and always meet an empty slot; a rebuilt table starts at most a third
  // full, so growth doubles.
  if ((size_ + erased_ + 1) * 10 > slots_.size() * 7) {
    std::size_t capacity = kMinimumSlots;
    while (capacity < (size_ + 1) * 3) capacity *= 2;
    Rehash(capacity);
  }
  Place(key, hash, entry);
}

void HostContextMap::Place(std::string_view name, uint64_t hash, HostContextEntry entry) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t index = hash & mask;
  while (slots_[index].state == kUsed) index = (index + 1) & mask;
  Slot& slot = slots_[index];
  if (slot.state == kErased) --erased_;
  slot.hash = hash;
  slot.entry = entry;
  slot.length = static_cast<uint32_t>(name.size());
  slot.state = kUsed;
  if (name.size() <= kInlineKey) {
    name.copy(slot.inline_key, name.size());
  } else {
    slot.pool_offset = static_cast<uint32_t>(pool_.size());
    pool_.append(name);
  }
  ++size_;
}

void HostContextMap::Rehash(std::size_t capacity) {
  std::vector<Slot> old_slots(capacity);
  old_slots.swap(slots_);
  std::string old_pool;
  old_pool.swap(pool_);
  size_ = 0;
  erased_ = 0;
  for (const Slot& slot : old_slots) {
    if (slot.state != kUsed) continue;
    const std::string_view key = slot.length <= kInlineKey
                                     ? std::string_view(slot.inline_key, slot.length)
                                     : std::string_view(old_pool).substr(slot.pool_offset, slot.length);
    Place(key, slot.hash, slot.entry);
  }
}

void HostContextMap::Erase(const char* name) {
  if (name == nullptr) {
    nameless_.reset();
    return;
  }
  const std::string_view key(name);
  const std::size_t index = Locate(key, NSquemot::HashKeyNoCase(key));
  if (index == kNotFound) return;
  slots_[index].state = kErased;
  --size_;
  ++erased_;
}

void HostContextMap::Clear() {
  slots_.clear();
  pool_.clear();
  size_ = 0;
  erased_ = 0;
  nameless_.reset();
}

const HostContextEntry* HostContextMap::FindNamed(std::string_view name) const {
  const std::size_t index = Locate(name, NSquemot::HashKeyNoCase(name));
  return index != kNotFound ? &slots_[index].entry : nullptr;
}

CertificateConfig* HostContextMap::Fallback() const {
  if (nameless_) return nameless_->configuration;
  const HostContextEntry* any = FindNamed(kAnyHost);
  return any != nullptr ? any->configuration : nullptr;
}

CertificateConfig* HostContextMap::Resolve(const char* name) const {
  if (name == nullptr) {
    if (CertificateConfig* fallback = Fallback()) return fallback;
    for (const Slot& slot : slots_) {
      if (slot.state == kUsed) return slot.entry.configuration;
    }
    return nullptr;
  }
  const std::string_view requested(name);
  if (const HostContextEntry* exact = FindNamed(requested)) return exact->configuration;
  // A wildcard's suffix begins with its only "." that a matching name's label
  // lacks, so the one candidate is "*" followed by the name from its first ".".
  const std::size_t dot = requested.find('.');
  if (dot != std::string_view::npos) {
    const std::string_view suffix = requested.substr(dot);
    const HostContextEntry* wildcard = nullptr;
    if (suffix.size() < kWildcardKeyRoom) {
      char key[kWildcardKeyRoom];
      key[0] = '*';
      std::memcpy(key + 1, suffix.data(), suffix.size());
      wildcard = FindNamed(std::string_view(key, suffix.size() + 1));
    } else {
      wildcard = FindNamed("*" + std::string(suffix));
    }
    if (wildcard != nullptr) return wildcard->configuration;
  }
  return Fallback();
}

}  // namespace vantorel
