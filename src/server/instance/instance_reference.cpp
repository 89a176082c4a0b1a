/*
 * Turns raw pointers in the instance table into counted references. Finding an instance and
 * raising its count happen under one lock, which UnlistInstance also takes, so a slot cannot be
 * emptied between the two steps.
 */
#include "server/instance/instance_reference.h"

#include <mutex>

namespace vantorel {
namespace {

// Held while a reader takes a reference and while a slot is emptied.
std::mutex& ReferenceLock() {
  // One lock serves every table passed in.
  static std::mutex lock;
  return lock;
}

bool IsListed(const InstanceTable& table, const ServerInstance* candidate) {
  for (uint16_t i = 0; i < table.count(); ++i) {
    if (table.slot(i).instance.load(std::memory_order_acquire) == candidate) return true;
  }
  return false;
}

}  // namespace

InstanceReference ReferenceListedInstance(const InstanceTable& table, ServerInstance* candidate) {
  if (candidate == nullptr) return {};
  const std::lock_guard<std::mutex> lock(ReferenceLock());
  // The candidate may already be destroyed, so its address is compared before AddReference()
  // touches it.
  if (!IsListed(table, candidate)) return {};
  candidate->AddReference();
  return InstanceReference(candidate);
}

InstanceReference FindInstanceReference(const InstanceTable& table, const char* name) {
  const std::lock_guard<std::mutex> lock(ReferenceLock());
  // The name lookup must stay under the lock too, since the pointer it returns is not yet held.
  ServerInstance* instance = table.FindInstanceByName(name);
  if (instance == nullptr) return {};
  instance->AddReference();
  return InstanceReference(instance);
}

std::vector<InstanceReference> ReferenceListedInstances(const InstanceTable& table) {
  std::vector<InstanceReference> references;
  const std::lock_guard<std::mutex> lock(ReferenceLock());
  for (uint16_t i = 0; i < table.count(); ++i) {
    ServerInstance* instance = table.slot(i).instance.load(std::memory_order_acquire);
    // Empty slots are skipped, so an index in the result need not match the slot's number.
    if (instance == nullptr) continue;
    instance->AddReference();
    references.emplace_back(instance);
  }
  return references;
}

// References taken earlier stay valid; the instance's thread must call this before it drops its
// own.
void UnlistInstance(InstanceTable& table, const ServerInstance* instance) {
  const std::lock_guard<std::mutex> lock(ReferenceLock());
  table.ReleaseInstanceSlot(instance);
}

}  // namespace vantorel
