#pragma once
// The two plain spin locks: BasicLock on a 16-bit word, not re-entrant, and
// the 32-bit spin word that guards the entry lists of the caches. Neither has
// a time-out; holds are meant to last a few instructions.
#include <atomic>
#include <cstdint>

namespace NSquemot {

class BasicLock {
 public:
  BasicLock() = default;
  BasicLock(const BasicLock&) = delete;
  BasicLock& operator=(const BasicLock&) = delete;

  void Lock();
  // One try; true when the lock was free and is now held.
  [[nodiscard]] bool TryLock();
  void Unlock();
  // Returns once the lock was free at some moment (takes and drops it).
  void Wait();

 private:
  std::atomic<uint16_t> word_{0};  // 0 free, 1 held
};

class ListSpinWord {
 public:
  ListSpinWord() = default;
  ListSpinWord(const ListSpinWord&) = delete;
  ListSpinWord& operator=(const ListSpinWord&) = delete;

  void Lock();
  void Unlock();

 private:
  std::atomic<uint32_t> word_{0};  // 0 free, 1 held
};

// Holds a ListSpinWord for one scope.
class ListSpinHold {
 public:
  explicit ListSpinHold(ListSpinWord& word) : word_(word) { word_.Lock(); }
  ~ListSpinHold() { word_.Unlock(); }
  ListSpinHold(const ListSpinHold&) = delete;
  ListSpinHold& operator=(const ListSpinHold&) = delete;

 private:
  ListSpinWord& word_;
};

}  // namespace NSquemot
