#pragma once
// A reference to an instance found in the instance table. Taking one and
// emptying a slot exclude each other, and an instance's own thread drops its
// reference only after it emptied its slot, so an instance that is still
// listed can always be held; a reader then asks IsStopping() before it uses
// what it holds.
#include <utility>
#include <vector>

#include "server/instance/server_instance.h"
#include "server_core/instances/instance_table.h"

namespace vantorel {

class InstanceReference {
 public:
  InstanceReference() = default;
  // Adopts a reference already taken.
  explicit InstanceReference(ServerInstance* instance) : instance_(instance) {}
  InstanceReference(const InstanceReference&) = delete;
  InstanceReference& operator=(const InstanceReference&) = delete;
  InstanceReference(InstanceReference&& other) noexcept : instance_(std::exchange(other.instance_, nullptr)) {}
  InstanceReference& operator=(InstanceReference&& other) noexcept {
    if (this != &other) {
      Reset();
      instance_ = std::exchange(other.instance_, nullptr);
    }
    return *this;
  }
  ~InstanceReference() { Reset(); }

  void Reset() {
    if (instance_ != nullptr) std::exchange(instance_, nullptr)->ReleaseReference();
  }
  ServerInstance* get() const { return instance_; }
  ServerInstance* operator->() const { return instance_; }
  explicit operator bool() const { return instance_ != nullptr; }

 private:
  ServerInstance* instance_ = nullptr;
};

// A reference to `candidate` when a slot of `table` still holds it; none
// otherwise. The pointer is only compared, never followed, until it is held.
InstanceReference ReferenceListedInstance(const InstanceTable& table, ServerInstance* candidate);
// FindInstanceByName of `table`, held.
InstanceReference FindInstanceReference(const InstanceTable& table, const char* name);
// Every instance that a slot of `table` holds, in slot order.
std::vector<InstanceReference> ReferenceListedInstances(const InstanceTable& table);
// Empties the slot of `instance` so that no further reference can be taken.
void UnlistInstance(InstanceTable& table, const ServerInstance* instance);

}  // namespace vantorel
