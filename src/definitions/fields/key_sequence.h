#pragma once
// The number allocator of a key or identity field: a counter with start and
// step, and a list of free numbers before the counter that are handed out
// again unless the field is gappy. For an identity with condition it also
// keeps the condition and the value used otherwise.
//
// Every request thread shares the sequence, so each operation holds the
// sequence's spin word; the critical sections are a few list operations
// long, and a waiting thread yields instead of blocking. A load holds the
// word while it reads the free numbers from the database.
#include <atomic>
#include <cstdint>
#include <list>
#include <optional>

#include "definitions/values/parsed_value.h"

namespace vantorel {

class FieldDefinition;

class KeySequence {
 public:
  // The sequence of a pdk or psk: start 1, step 1.
  KeySequence() = default;
  // A sequence with the seed and step of identity=; none for a step of 0,
  // which has no grid.
  [[nodiscard]] static std::optional<KeySequence> Make(int64_t start, int16_t step);

  // Moves the settings and the free list; the moved-to word is free. Only
  // the reader moves sequences, before any thread uses them.
  KeySequence(KeySequence&& other) noexcept;
  KeySequence& operator=(KeySequence&& other) noexcept;
  KeySequence(const KeySequence&) = delete;
  KeySequence& operator=(const KeySequence&) = delete;
  ~KeySequence() = default;

  int64_t start() const { return start_; }
  int16_t step() const { return step_; }

  // Hands out a number: the first free one unless the field is gappy, else
  // the counter, which then moves on by the step.
  int64_t TakeNumber();
  // The counter less one, whatever the step (callers rely on that form).
  int64_t LastNumber();
  // Records that `value` is in use. A value off the grid changes nothing
  // (true). One before the counter leaves the free list (true), or is
  // false for a unique field when it was not free. One at or beyond the
  // counter moves the counter past it; unless the field is gappy the
  // numbers skipped become free, at most `free_limit` of them (0: the
  // default cap), the rest of the run stays a gap.
  bool RegisterNumber(int64_t value, bool unique, uint32_t free_limit);

  // A load of the counter and the free list from the database: holds the
  // word from construction to destruction.
  class Load {
   public:
    explicit Load(KeySequence& sequence);
    ~Load();
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

    // Empties the free list and sets the counter from the highest (for a
    // negative step the lowest) number in use, none when the table is
    // empty.
    void Reset(std::optional<int64_t> in_use);
    // Inserts a free number so that the list keeps its order.
    void AddFree(int64_t value);

   private:
    KeySequence& sequence_;
  };

  // Test and benchmark views, read under the word.
  int64_t NextForTest();
  std::list<int64_t> FreeForTest();

  // The run of free numbers one RegisterNumber appends when no limit is
  // configured.
  static constexpr uint32_t kDefaultRegisterCap = 10000;

  bool gappy = false;
  // An identity with condition only.
  bool owns_condition_text = false;
  int64_t otherwise_value = 0;  // the default= text as an integer
  std::optional<ParsedValue> condition_value;
  FieldDefinition* condition_field = nullptr;

 private:
  KeySequence(int64_t start, int16_t step) : start_(start), next_(start), step_(step) {}

  void Acquire();
  void Release();
  // Whether `value` comes before `other` in the step's direction.
  bool Before(int64_t value, int64_t other) const { return step_ > 0 ? value < other : value > other; }
  void InsertOrdered(int64_t value);

  int64_t start_ = 1;
  int64_t next_ = 1;
  int16_t step_ = 1;
  std::atomic<int32_t> lock_{0};
  // In the step's direction: ascending for a positive step.
  std::list<int64_t> free_;
};

}  // namespace vantorel
