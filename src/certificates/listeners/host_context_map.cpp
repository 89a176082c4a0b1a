#include "certificates/listeners/host_context_map.h"

#include <bit>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/crypto/string_key_hash.h"
#include "server_core/web_site/host_table.h"

namespace vantorel {
namespace {

// Room for "*" and the longest host name a client can send.
constexpr std::size_t kWildcardKeyRoom = 1 + 255;
constexpr int8_t kControlEmpty = INT8_MIN;
constexpr int8_t kControlErased = -2;

// The control byte of a used slot: the hash's low seven bits. The group
// search starts from the other bits.
int8_t Fragment(uint64_t hash) { return static_cast<int8_t>(hash & 0x7F); }

// One bit per byte of the group at `group` that equals `value`.
uint32_t MatchMask(const int8_t* group, int8_t value) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(value))));
#else
  uint32_t mask = 0;
  for (std::size_t i = 0; i < 16; ++i) mask |= static_cast<uint32_t>(group[i] == value) << i;
  return mask;
#endif
}

}  // namespace

std::string_view HostContextMap::KeyOf(const Slot& slot) const {
  if (slot.length <= kInlineKey) return std::string_view(slot.inline_key, slot.length);
  return std::string_view(pool_).substr(slot.pool_offset, slot.length);
}

std::size_t HostContextMap::Locate(std::string_view name, uint64_t hash) const {
  if (slots_.empty()) return kNotFound;
  const int8_t fragment = Fragment(hash);
  const std::size_t group_mask = slots_.size() / kGroupWidth - 1;
  // Triangular steps over a power-of-two number of groups visit every group,
  // and the table always keeps an empty slot, so the search ends.
  for (std::size_t group = (hash >> 7) & group_mask, step = 1;; group = (group + step++) & group_mask) {
    const std::size_t first = group * kGroupWidth;
    for (uint32_t match = MatchMask(&control_[first], fragment); match != 0; match &= match - 1) {
      const std::size_t index = first + static_cast<std::size_t>(std::countr_zero(match));
      const Slot& slot = slots_[index];
      if (slot.hash == hash && slot.length == name.size() && NSquemot::NoCaseKeyEqual()(KeyOf(slot), name)) {
        return index;
      }
    }
    if (MatchMask(&control_[first], kControlEmpty) != 0) return kNotFound;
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
  // At most 70 % of the slots in use or erased, so that groups keep empty
  // slots to end the searches; a rebuilt table starts at most half full, so
  // growth doubles while a large listener's table stays small enough for a
  // core's own cache.
  if ((size_ + erased_ + 1) * 10 > slots_.size() * 7) {
    std::size_t capacity = kGroupWidth;
    while (capacity < (size_ + 1) * 2) capacity *= 2;
    Rehash(capacity);
  }
  Place(key, hash, entry);
}

void HostContextMap::Place(std::string_view name, uint64_t hash, HostContextEntry entry) {
  const std::size_t group_mask = slots_.size() / kGroupWidth - 1;
  std::size_t index = kNotFound;
  for (std::size_t group = (hash >> 7) & group_mask, step = 1; index == kNotFound;
       group = (group + step++) & group_mask) {
    const std::size_t first = group * kGroupWidth;
    const uint32_t free = MatchMask(&control_[first], kControlEmpty) | MatchMask(&control_[first], kControlErased);
    if (free != 0) index = first + static_cast<std::size_t>(std::countr_zero(free));
  }
  if (control_[index] == kControlErased) --erased_;
  control_[index] = Fragment(hash);
  Slot& slot = slots_[index];
  slot.hash = hash;
  slot.entry = entry;
  slot.length = static_cast<uint32_t>(name.size());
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
  std::vector<int8_t> old_control(capacity, kControlEmpty);
  old_control.swap(control_);
  std::string old_pool;
  old_pool.swap(pool_);
  size_ = 0;
  erased_ = 0;
  for (std::size_t index = 0; index < old_slots.size(); ++index) {
    if (old_control[index] < 0) continue;
    const Slot& slot = old_slots[index];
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
  --size_;
  // A group with an empty slot ends every search that reaches it, so the
  // slot can be empty again; otherwise it must keep later searches going.
  const std::size_t first = index - index % kGroupWidth;
  if (MatchMask(&control_[first], kControlEmpty) != 0) {
    control_[index] = kControlEmpty;
  } else {
    control_[index] = kControlErased;
    ++erased_;
  }
}

void HostContextMap::Clear() {
  control_.clear();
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
    for (std::size_t index = 0; index < control_.size(); ++index) {
      if (control_[index] >= 0) return slots_[index].entry.configuration;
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
