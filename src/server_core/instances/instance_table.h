#pragma once
// The process-wide table of instances: one slot per name of the instances
// file, in file order, and a last unnamed slot for the default instance.
// The slots are made once at start, before any instance thread runs; after
// that each instance writes only the instance pointer of the slot it claimed,
// and readers take the pointers without a lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "server_core/instances/instance_names.h"

namespace vantorel {

class ServerInstance;

struct InstanceSlot {
  std::optional<std::string> name;  // none for the default instance
  std::atomic<ServerInstance*> instance{nullptr};
};

// The product word that prefixes every service name ("vantorel_<name>").
inline constexpr const char* kProductWord = "vantorel";

class InstanceTable {
 public:
  // Makes the slots: one per name, then the default slot when `names` keeps
  // it. Called while no instance holds a slot.
  void Assign(const InstanceNames& names);
  // Frees every slot; the count becomes 0.
  void Clear();

  uint16_t count() const { return count_; }
  const InstanceSlot& slot(uint16_t index) const { return slots_[index]; }
  bool HasDefaultSlot() const;
  // True while any slot holds an instance.
  bool AnyInstance() const;

  // Claims the slot of the instance named by `service_name`: with more than
  // eight characters the name after "vantorel_" and its named slot, else the
  // default slot. Fails when the slot is taken or there is none.
  [[nodiscard]] bool ClaimInstanceSlot(ServerInstance* instance, const char* service_name);
  // Empties the slot that holds `instance`, if any.
  void ReleaseInstanceSlot(const ServerInstance* instance);

  // The slot's name, the product word for the default slot, or null when the
  // instance holds no slot.
  const char* GetInstanceName(const ServerInstance* instance) const;
  // By name ignoring case; a null or empty name finds the default instance.
  ServerInstance* FindInstanceByName(const char* name) const;
  // "vantorel_<name>_<suffix>" finds <name>; a null name or one with fewer
  // than two underscores finds the default instance.
  ServerInstance* FindInstanceOfService(const char* service_name) const;

 private:
  std::unique_ptr<InstanceSlot[]> slots_;
  uint16_t count_ = 0;
};

// The table of this process.
InstanceTable& ProcessInstanceTable();

// The lookups of the process's table.
inline const char* GetInstanceName(const ServerInstance* instance) {
  return ProcessInstanceTable().GetInstanceName(instance);
}
inline ServerInstance* FindInstanceByName(const char* name) { return ProcessInstanceTable().FindInstanceByName(name); }
inline ServerInstance* FindInstanceOfService(const char* service_name) {
  return ProcessInstanceTable().FindInstanceOfService(service_name);
}

// Serialises the one-time loads of starting instances and the housekeeping
// loop: a spin word taken by compare-and-swap from 0 to 1, released by
// storing 0.
std::atomic<uint32_t>& InstanceTableLockWord();
void LockInstanceTable();
inline void UnlockInstanceTable() { InstanceTableLockWord().store(0, std::memory_order_release); }

}  // namespace vantorel
