#pragma once
// The owned object lists of the caches (the release list of a sized cache,
// the object list of an unsized one) and the purge pass over them. Nothing
// that another thread still holds is ever deleted: a purge of all objects
// waits a bounded time for held ones and leaves the rest on the list.
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <thread>

#include "foundation/sync/basic_lock.h"

namespace NSquemot {

// How long a purge of all objects (and so a cache's destructor) waits for
// objects that other threads still hold.
inline constexpr std::chrono::milliseconds kHeldObjectWait{2000};

// Counts an object left behind by a destroyed cache.
void CountAbandonedCacheEntry();

template <typename Object>
class CacheList {
 public:
  CacheList() = default;
  CacheList(const CacheList&) = delete;
  CacheList& operator=(const CacheList&) = delete;
  // Objects still held after the bounded wait are left to their holders.
  ~CacheList() {
    Purge(true, [](Object&) {});
    for (std::unique_ptr<Object>& object : objects_) {
      // NOLINTNEXTLINE(bugprone-unused-return-value): leaked on purpose
      object.release();  // still held by another thread: never freed under it
      CountAbandonedCacheEntry();
    }
  }

  void Add(std::unique_ptr<Object> object) {
    object->SetListed();
    ListSpinHold hold(word_);
    objects_.push_back(std::move(object));
  }

  // Deletes every idle object (CanDelete), calling `on_delete` just before.
  // With `all`, waits up to kHeldObjectWait for held objects to become idle.
  // True when the list is empty afterwards.
  template <typename OnDelete>
  bool Purge(bool all, OnDelete on_delete) {
    const auto deadline = std::chrono::steady_clock::now() + kHeldObjectWait;
    for (;;) {
      bool held = false;
      {
        ListSpinHold hold(word_);
        for (auto it = objects_.begin(); it != objects_.end();) {
          if ((*it)->CanDelete()) {
            on_delete(**it);
            it = objects_.erase(it);
          } else {
            held = true;
            ++it;
          }
        }
      }
      if (!all || !held || std::chrono::steady_clock::now() >= deadline) return !held;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  template <typename Visit>
  void ForEach(Visit visit) {
    ListSpinHold hold(word_);
    for (std::unique_ptr<Object>& object : objects_) visit(*object);
  }

  uint64_t Count() {
    ListSpinHold hold(word_);
    return objects_.size();
  }

  ListSpinWord& Word() { return word_; }

 private:
  ListSpinWord word_;
  std::list<std::unique_ptr<Object>> objects_;  // guarded by word_
};

}  // namespace NSquemot
