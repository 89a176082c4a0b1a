#pragma once
// The question every object on a cache list answers: may it be deleted now?
#include <atomic>

namespace NSquemot {

class DeleteAbility {
 public:
  DeleteAbility() = default;
  DeleteAbility(const DeleteAbility&) = delete;
  DeleteAbility& operator=(const DeleteAbility&) = delete;
  virtual ~DeleteAbility() = default;

  virtual bool CanDelete() const = 0;

  // Set when the object is put on a cache list; a lookup that finds a listed
  // entry treats it as retired.
  bool IsListed() const { return listed_.load(std::memory_order_acquire); }
  void SetListed() { listed_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> listed_{false};
};

}  // namespace NSquemot
