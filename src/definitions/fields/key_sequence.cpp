/*
 * Hands out numbers on a grid that begins at start and advances by step, using up known gaps first
 * unless the sequence is gappy. A spin lock guards the counter next_ and the ordered free list;
 * TakeNumber and RegisterNumber hold it for one operation, a Load for its whole life.
 * RegisterNumber takes a given number out of the supply, while a Load replaces the counter and the
 * gaps with what the database reports.
 */
#include "definitions/fields/key_sequence.h"

#include <thread>
#include <utility>

namespace vantorel {

std::optional<KeySequence> KeySequence::Make(int64_t start, int16_t step) {
  // A step of 0 would hand out the same number again and again, and RegisterNumber would divide by
  // zero.
  if (step == 0) return std::nullopt;
  return KeySequence(start, step);
}

KeySequence::KeySequence(KeySequence&& other) noexcept
    : gappy(other.gappy),
      owns_condition_text(other.owns_condition_text),
      otherwise_value(other.otherwise_value),
      condition_value(std::move(other.condition_value)),
      condition_field(other.condition_field),
      start_(other.start_),
      next_(other.next_),
      step_(other.step_),
      free_(std::move(other.free_)) {}

KeySequence& KeySequence::operator=(KeySequence&& other) noexcept {
  // Neither side is locked during a move, so it belongs to the time before other threads can reach
  // either sequence.
  if (this == &other) return *this;
  gappy = other.gappy;
  owns_condition_text = other.owns_condition_text;
  otherwise_value = other.otherwise_value;
  condition_value = std::move(other.condition_value);
  condition_field = other.condition_field;
  start_ = other.start_;
  next_ = other.next_;
  step_ = other.step_;
  free_ = std::move(other.free_);
  lock_.store(0, std::memory_order_relaxed);
  return *this;
}

void KeySequence::Acquire() {
  int32_t expected = 0;
  while (!lock_.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    // A failed exchange stores the value it found in expected; without the reset the next try
    // could match a held lock. The lock is not recursive: a thread that already holds it would
    // wait here forever.
    expected = 0;
    std::this_thread::yield();
  }
}

void KeySequence::Release() { lock_.fetch_sub(1, std::memory_order_release); }

int64_t KeySequence::TakeNumber() {
  Acquire();
  int64_t number = 0;
  // A gappy sequence leaves its free list unused and only moves the counter forward.
  if (!gappy && !free_.empty()) {
    number = free_.front();
    free_.pop_front();
  } else {
    number = next_;
    next_ += step_;
  }
  Release();
  return number;
}

int64_t KeySequence::LastNumber() {
  Acquire();
  const int64_t last = next_ - 1;
  Release();
  return last;
}

bool KeySequence::RegisterNumber(int64_t value, bool unique, uint32_t free_limit) {
  // The grid test needs no lock: start and step never change once the
  // sequence is shared.
  if (Before(value, start_)) return true;
  // Unsigned distance: the difference of two far apart numbers would
  // overflow a signed one.
  const uint64_t distance = step_ > 0 ? static_cast<uint64_t>(value) - static_cast<uint64_t>(start_)
                                      : static_cast<uint64_t>(start_) - static_cast<uint64_t>(value);
  const uint64_t stride = step_ > 0 ? static_cast<uint64_t>(step_) : static_cast<uint64_t>(-int64_t{step_});
  // A number off the grid can never be handed out here, so it needs no record: with start 1 and
  // step 10, 11 goes on and 15 returns at once.
  if (distance % stride != 0) return true;

  Acquire();
  bool result = true;
  if (Before(value, next_)) {
    bool found = false;
    for (auto entry = free_.begin(); entry != free_.end(); ++entry) {
      if (*entry == value) {
        free_.erase(entry);
        found = true;
        break;
      }
      // The list is ordered, so nothing further on can match.
      if (Before(value, *entry)) break;
    }
    // The counter has already passed this number. If it is not listed as free it counts as taken,
    // which is refused only for a unique field.
    result = found || !unique;
  } else {
    if (!gappy) {
      // One far outside value must not allocate without bound: the run is
      // cut at the limit and the rest stays a gap.
      const uint64_t cap = free_limit != 0 ? free_limit : kDefaultRegisterCap;
      // The run is the count of grid numbers skipped. With next_ 10, step 5 and value 25 it is 3:
      // 10, 15 and 20 become free and the counter moves to 30. With a limit of 2 only 10 and 15
      // are listed.
      const uint64_t run = (step_ > 0 ? static_cast<uint64_t>(value) - static_cast<uint64_t>(next_)
                                      : static_cast<uint64_t>(next_) - static_cast<uint64_t>(value)) /
                           stride;
      const uint64_t count = run < cap ? run : cap;
      int64_t number = next_;
      for (uint64_t i = 0; i < count; ++i) {
        free_.push_back(number);
        number += step_;
      }
    }
    next_ = value + step_;
  }
  Release();
  return result;
}

void KeySequence::InsertOrdered(int64_t value) {
  // Loads deliver the numbers against the list's order, so the search
  // starts at the front.
  auto position = free_.begin();
  while (position != free_.end() && Before(*position, value)) ++position;
  free_.insert(position, value);
}

// Holding the lock from here to the destructor keeps other threads from drawing on a half-loaded
// list. The loading thread must not call the sequence's own locking operations meanwhile.
KeySequence::Load::Load(KeySequence& sequence) : sequence_(sequence) { sequence_.Acquire(); }

KeySequence::Load::~Load() { sequence_.Release(); }

void KeySequence::Load::Reset(std::optional<int64_t> in_use) {
  sequence_.free_.clear();
  // With start 1000 and step 1, a number in use of 40 or none at all gives 1000 next, and 1040
  // gives 1041.
  if (!in_use || sequence_.Before(*in_use, sequence_.start_)) {
    sequence_.next_ = sequence_.start_;
  } else {
    sequence_.next_ = *in_use + sequence_.step_;
  }
}

void KeySequence::Load::AddFree(int64_t value) { sequence_.InsertOrdered(value); }

int64_t KeySequence::NextForTest() {
  Acquire();
  const int64_t next = next_;
  Release();
  return next;
}

std::list<int64_t> KeySequence::FreeForTest() {
  Acquire();
  std::list<int64_t> copy = free_;
  Release();
  return copy;
}

}  // namespace vantorel
