/*
 * Maps instance names to the running instances, one slot each, where a slot without a name belongs
 * to the default instance. Assign lays out the slots; instances then enter and leave them through
 * ClaimInstanceSlot and ReleaseInstanceSlot, and the lookups search by name, service name or
 * pointer. The instance pointers are atomic, but slots_ and count_ are plain members, so replacing
 * the slots must not overlap with other use of the table.
 */
#include "server_core/instances/instance_table.h"

#include <sched.h>
#include <strings.h>

#include <cstring>
#include <string_view>

namespace vantorel {
namespace {

// The longest instance name FindInstanceOfService extracts.
constexpr std::size_t kMaxServiceInstanceName = 127;

}  // namespace

void InstanceTable::Assign(const InstanceNames& names) {
  const std::size_t count = names.names.size() + (names.default_instance ? 1 : 0);
  // Names fill the slots from the front, which leaves the default instance the last one, with no
  // name. An empty list without a default still gets one unnamed slot.
  auto slots = std::make_unique<InstanceSlot[]>(count == 0 ? 1 : count);
  for (std::size_t i = 0; i < names.names.size(); ++i) slots[i].name = names.names[i];
  slots_ = std::move(slots);
  count_ = static_cast<uint16_t>(count == 0 ? 1 : count);
}

void InstanceTable::Clear() {
  slots_.reset();
  count_ = 0;
}

bool InstanceTable::HasDefaultSlot() const {
  for (uint16_t i = 0; i < count_; ++i) {
    if (!slots_[i].name) return true;
  }
  return false;
}

bool InstanceTable::AnyInstance() const {
  for (uint16_t i = 0; i < count_; ++i) {
    if (slots_[i].instance.load(std::memory_order_acquire) != nullptr) return true;
  }
  return false;
}

bool InstanceTable::ClaimInstanceSlot(ServerInstance* instance, const char* service_name) {
  if (service_name != nullptr && std::strlen(service_name) > 8) {
    // The instance name starts after eight characters and a separator: "abcdefgh_one" gives "one".
    // A service name of eight characters or fewer claims the unnamed slot below.
    const char* name = service_name + 9;
    for (uint16_t i = 0; i < count_; ++i) {
      InstanceSlot& slot = slots_[i];
      if (!slot.name || strcasecmp(slot.name->c_str(), name) != 0) continue;
      ServerInstance* expected = nullptr;
      // The exchange succeeds only on an empty slot, so of two instances claiming the same name
      // one gets it and the other is told false.
      return slot.instance.compare_exchange_strong(expected, instance, std::memory_order_acq_rel);
    }
    return false;
  }
  InstanceSlot* free_slot = nullptr;
  for (uint16_t i = 0; i < count_; ++i) {
    InstanceSlot& slot = slots_[i];
    if (slot.name) continue;
    // An unnamed slot already in use refuses the claim; a second default instance is not admitted.
    if (slot.instance.load(std::memory_order_acquire) != nullptr) return false;
    free_slot = &slot;
  }
  ServerInstance* expected = nullptr;
  // The slot may have been taken since the loop looked at it, so the exchange checks for null once
  // more.
  return free_slot != nullptr &&
         free_slot->instance.compare_exchange_strong(expected, instance, std::memory_order_acq_rel);
}

void InstanceTable::ReleaseInstanceSlot(const ServerInstance* instance) {
  for (uint16_t i = 0; i < count_; ++i) {
    if (slots_[i].instance.load(std::memory_order_acquire) == instance) {
      slots_[i].instance.store(nullptr, std::memory_order_release);
      return;
    }
  }
}

const char* InstanceTable::GetInstanceName(const ServerInstance* instance) const {
  for (uint16_t i = 0; i < count_; ++i) {
    const InstanceSlot& slot = slots_[i];
    if (slot.instance.load(std::memory_order_acquire) != instance) continue;
    // The text belongs to the slot, so the pointer lasts only until Assign or Clear drops the
    // slots. The default instance answers with kProductWord, an unknown one with null.
    return slot.name ? slot.name->c_str() : kProductWord;
  }
  return nullptr;
}

ServerInstance* InstanceTable::FindInstanceByName(const char* name) const {
  const bool by_name = name != nullptr && *name != '\0';
  for (uint16_t i = 0; i < count_; ++i) {
    const InstanceSlot& slot = slots_[i];
    ServerInstance* instance = slot.instance.load(std::memory_order_acquire);
    if (by_name) {
      // A matching name ends the search even when its slot is empty, so null means either an
      // unknown name or an instance that is not there.
      if (slot.name && strcasecmp(slot.name->c_str(), name) == 0) return instance;
    } else if (!slot.name && instance != nullptr) {
      return instance;
    }
  }
  return nullptr;
}

ServerInstance* InstanceTable::FindInstanceOfService(const char* service_name) const {
  if (service_name == nullptr) return FindInstanceByName(nullptr);
  const std::string_view service(service_name);
  const std::size_t first = service.find('_');
  const std::size_t last = service.rfind('_');
  // Fewer than two underscores means that no instance name is enclosed, and the default instance
  // is looked up.
  if (first == std::string_view::npos || first == last) return FindInstanceByName(nullptr);
  // Takes what lies between the first and the last underscore: "x_one_y" gives "one" and "x_a_b_y"
  // gives "a_b". An empty middle, as in "x__y", also leads to the default instance.
  std::string name(service.substr(first + 1, last - first - 1));
  if (name.size() > kMaxServiceInstanceName) name.resize(kMaxServiceInstanceName);
  return FindInstanceByName(name.c_str());
}

InstanceTable& ProcessInstanceTable() {
  static InstanceTable table;
  return table;
}

std::atomic<uint32_t>& InstanceTableLockWord() {
  static std::atomic<uint32_t> word{0};
  return word;
}

// Spins until the word goes from 0 (free) to 1 (held), yielding the processor between tries. The
// lock keeps no owner, so a thread that takes it twice waits for itself forever.
void LockInstanceTable() {
  std::atomic<uint32_t>& word = InstanceTableLockWord();
  uint32_t expected = 0;
  while (!word.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    // A failed exchange stores the value it found in `expected`. Left at 1, the next try would
    // match a held lock and enter.
    expected = 0;
    sched_yield();
  }
}

}  // namespace vantorel
