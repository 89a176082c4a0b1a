#pragma once
// Reader/writer lock words. Readers add 2 to the reader counter; a writer
// makes it odd (subtracts 1), so -1 means write-held with no readers and 0
// means free. The guard holds the writer's recursion count in its low 23 bits
// plus kUpgradeBias for each announced upgrade of a read hold. The owner is the
// write holder's thread id. Every wait spins with SpinPause; nothing times out.
//
// Two forms share the words: the cache form (LockWords, reader-preferring
// LockWrite) and the entry form (EntryLockWords, writer-preferring, plus a pin
// count that only the entry's users change).
#include <atomic>
#include <cstdint>

namespace NSquemot {

inline constexpr int32_t kUpgradeBias = 0x800000;
inline constexpr int32_t kRecursionMask = 0x7FFFFF;

// The reader counter alone: what a Buffer segment needs to keep and drop a
// read hold on the object whose bytes it references.
class ReadHoldable {
 public:
  ReadHoldable() = default;
  ReadHoldable(const ReadHoldable&) = delete;
  ReadHoldable& operator=(const ReadHoldable&) = delete;

  // Blocks while a writer holds the words or waits for them (odd counter).
  void LockRead();
  // One try; false when a writer holds or waits.
  [[nodiscard]] bool TryLockRead();
  void UnlockRead();
  // One more read hold for a caller that already holds one. It never waits:
  // a writer cannot complete while the caller's first hold exists, so backing
  // off here would only wait for itself.
  void AddReadHold() { reader_counter_.fetch_add(2); }

  int32_t ReaderCounter() const { return reader_counter_.load(std::memory_order_acquire); }

 protected:
  ~ReadHoldable() = default;

  std::atomic<int32_t> reader_counter_{0};
};

// Reader counter, guard and owner with the algorithms both forms share.
class WriterLockWords : public ReadHoldable {
 public:
  int32_t Guard() const { return guard_.load(std::memory_order_acquire); }
  uint32_t Owner() const { return owner_.load(std::memory_order_relaxed); }

 protected:
  ~WriterLockWords() = default;

  // Adds a recursion level when the caller already owns the write hold.
  [[nodiscard]] bool ReenterIfOwner(uint32_t me);
  void TakeGuard();
  // Writer-preferring write hold; true when newly acquired.
  bool LockWriteWriterPreferring();
  // Reader-preferring write hold: readers keep entering while it waits.
  void LockWriteReaderPreferring();
  // Try-form; *newHold (when given) is false on re-entry.
  [[nodiscard]] bool TryLockWriteOnce(bool* new_hold);
  // True when the outermost hold was released.
  bool ReleaseWrite();
  // True when the outermost write hold became a read hold.
  bool ReleaseWriteToRead();
  [[nodiscard]] bool UpgradeReadHold();
  [[nodiscard]] bool TryUpgradeReadHold();

  // Changed with atomic read-modify-write only.
  std::atomic<int32_t> guard_{0};
  // Stored only by the thread that holds the guard (or gives it up).
  std::atomic<uint32_t> owner_{0};
};

// Cache form: the lock words of every cache and of the objects locked like a
// cache (application context, store manager, service registry, ...).
class LockWords : public WriterLockWords {
 public:
  // Reader-preferring, re-entrant by the owner.
  void LockWrite();
  // Writer-preferring, re-entrant by the owner.
  void LockWritePreferred();
  // True when held (new or re-entered).
  [[nodiscard]] bool TryLockWrite();
  void UnlockWrite();
  void DowngradeToRead();
  // Upgrades the caller's read hold; false at once when another upgrade is
  // pending (the caller's read hold stays).
  [[nodiscard]] bool UpgradeToWrite();
  [[nodiscard]] bool TryUpgradeToWrite();

 protected:
  ~LockWords() = default;
};

// A read hold on cache-form lock words for a scope; with `adopt`, the scope
// takes over a hold the caller already has.
class ScopedReadHold {
 public:
  explicit ScopedReadHold(LockWords& words, bool adopt = false) : words_(words) {
    if (!adopt) words_.LockRead();
  }
  ~ScopedReadHold() { words_.UnlockRead(); }
  ScopedReadHold(const ScopedReadHold&) = delete;
  ScopedReadHold& operator=(const ScopedReadHold&) = delete;

 private:
  LockWords& words_;
};

// The write lock of cache-form lock words for a scope, reader-preferring or,
// with `preferred`, writer-preferring (a stream of readers cannot keep the
// writer out).
class ScopedWriteHold {
 public:
  explicit ScopedWriteHold(LockWords& words, bool preferred = false) : words_(words) {
    if (preferred) {
      words_.LockWritePreferred();
    } else {
      words_.LockWrite();
    }
  }
  ~ScopedWriteHold() { words_.UnlockWrite(); }
  ScopedWriteHold(const ScopedWriteHold&) = delete;
  ScopedWriteHold& operator=(const ScopedWriteHold&) = delete;

 private:
  LockWords& words_;
};

// Entry form: the lock words of every cache entry and of the objects locked
// like one (document items, jobs, SMS folders, ...).
class EntryLockWords : public WriterLockWords {
 public:
  // Writer-preferring; true when newly acquired, false on re-entry.
  bool LockWrite();
  // True when held (new or re-entered); *newHold is false on re-entry.
  [[nodiscard]] bool TryLockWrite(bool* new_hold = nullptr);
  // True when the outermost hold was released.
  bool UnlockWrite();
  // True when the outermost write hold became a read hold.
  bool DowngradeToRead();
  [[nodiscard]] bool UpgradeToWrite();
  // True when the caller was the only reader and now holds the write lock.
  [[nodiscard]] bool UpgradeToWriteIfSole();
  [[nodiscard]] bool TryUpgradeToWrite();
  bool IsWriteLockedByMe() const;
  // Idle: no reader, no pin and no writer (the owner word is not looked at).
  bool CanDelete() const;

  int32_t PinCount() const { return pin_count_.load(std::memory_order_acquire); }
  void Pin() { pin_count_.fetch_add(1); }
  void Unpin() { pin_count_.fetch_sub(1); }

 protected:
  ~EntryLockWords() = default;

  // Maintained by the users of an entry; an entry with pins is not idle.
  std::atomic<int32_t> pin_count_{0};
};

// The thread registry's words: a guard and a reader counter, no owner and no
// re-entry. Read holds come from ReadHoldable.
class ThreadRegistryLockWords : public ReadHoldable {
 public:
  // Must not be called by a thread that already holds the registry.
  void LockWrite();
  // One try without waiting; true when the write hold was taken. The crash
  // path's form: a crashed thread may hold the registry.
  [[nodiscard]] bool TryLockWrite();
  void UnlockWrite();

 private:
  std::atomic<int32_t> guard_{0};
};

}  // namespace NSquemot
