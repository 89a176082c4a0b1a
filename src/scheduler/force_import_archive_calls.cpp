/*
 * Copies rows of bound parameters and runs their archive calls on a second thread. A row
 * circulates: Take hands out a free one, the owner fills it through CopyArguments and pushes it,
 * Work runs it in a batch and frees it for reuse. One mutex guards the lists and flags, but not
 * the call itself. Start must succeed before rows are queued, or Drain would wait for them without
 * end.
 */
#include "scheduler/force_import_archive_calls.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace vantorel {

size_t FixedValueSize(int16_t c_type) {
  switch (c_type) {
    case SQL_C_SBIGINT:
    case SQL_C_DOUBLE:
      return 8;
    case SQL_C_SLONG:
      return 4;
    case SQL_C_SSHORT:
      return 2;
    case SQL_C_TYPE_DATE:
      return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TYPE_TIMESTAMP:
      return sizeof(SQL_TIMESTAMP_STRUCT);
    case SQL_C_BIT:
      return 1;
    default:
      return 0;
  }
}

namespace {

size_t CopiedSize(const RoutineArgument& argument) {
  const size_t fixed = FixedValueSize(argument.c_type);
  if (fixed != 0) return fixed;
  const SQLLEN length = argument.indicator != nullptr ? *argument.indicator : 0;
  const size_t bytes = length > 0 ? static_cast<size_t>(length) : 0;
  // A text keeps its terminator.
  return argument.c_type == SQL_C_WCHAR ? bytes + sizeof(char16_t) : bytes;
}

// Rounds up to whole 8-byte words: 9 bytes take 2 words, 0 bytes take none.
size_t Words(size_t bytes) { return (bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t); }

}  // namespace

void ForceImportArchiveRow::CopyArguments(std::span<const RoutineArgument> arguments) {
  size_t words = 0;
  // The spare word gives even an empty value a valid address in the buffer. A text of 10 bytes
  // needs 12 with its terminator, so 2 words plus 1. The total is sized up front because growing
  // bytes_ later would move buffers already pointed at.
  for (const RoutineArgument& argument : arguments) words += Words(CopiedSize(argument)) + 1;
  bytes_.assign(words, 0);
  indicators_.assign(arguments.size(), 0);
  arguments_.clear();
  arguments_.reserve(arguments.size() + 8);
  size_t at = 0;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const RoutineArgument& argument = arguments[i];
    const size_t size = CopiedSize(argument);
    const size_t fixed = FixedValueSize(argument.c_type);
    const SQLLEN length = argument.indicator != nullptr ? *argument.indicator : SQL_NULL_DATA;
    if (argument.buffer != nullptr) {
      const size_t source = fixed != 0 ? fixed : (length > 0 ? static_cast<size_t>(length) : 0);
      // Copies a text without its terminator; the zero fill above supplies it.
      std::memcpy(&bytes_[at], argument.buffer, source);
    }
    indicators_[i] = length;
    RoutineArgument& copy = arguments_.emplace_back(argument);
    copy.buffer = &bytes_[at];
    copy.indicator = &indicators_[i];
    at += Words(size) + 1;
  }
  value_count_ = arguments_.size();
}

uint32_t ForceImportKeptLog::LogText(uint32_t id, const char* text) {
  // A null text is kept apart from an empty one, so HandOn can pass null on again.
  messages_.emplace_back(id, text != nullptr ? std::optional<std::string>(text) : std::nullopt);
  return id;
}

void ForceImportKeptLog::HandOn(NSquemot::GeneralLog& log) {
  for (const auto& [id, text] : messages_) (void)log.LogText(id, text ? text->c_str() : nullptr);
  messages_.clear();
}

// A batch larger than the capacity could never fill, and Take would block for good; capacity 4
// with batch 10 gives batch 4.
ForceImportArchiveQueue::ForceImportArchiveQueue(Call call, size_t capacity, size_t batch)
    : call_(std::move(call)),
      capacity_(capacity == 0 ? 1 : capacity),
      batch_(std::clamp<size_t>(batch, 1, capacity_)) {}

bool ForceImportArchiveQueue::Start() {
  try {
    thread_ = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

ForceImportArchiveQueue::~ForceImportArchiveQueue() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the mutex, so the thread cannot miss it between testing its condition and going to
    // sleep.
    stop_ = true;
  }
  queued_.notify_all();
  if (thread_.joinable()) thread_.join();
}

ForceImportArchiveRow* ForceImportArchiveQueue::Take() {
  std::unique_lock lock(mutex_);
  // Rows are created on demand up to the capacity; after that Take waits for one to be freed.
  if (free_.empty() && rows_.size() < capacity_) {
    rows_.push_back(std::make_unique<ForceImportArchiveRow>());
    free_.push_back(rows_.back().get());
  }
  settled_.wait(lock, [&] { return failed_ != nullptr || !free_.empty(); });
  if (failed_ != nullptr) return nullptr;
  ForceImportArchiveRow* row = free_.back();
  free_.pop_back();
  row->call_failed = false;
  row->status = 0;
  return row;
}

void ForceImportArchiveQueue::Push(ForceImportArchiveRow* row) {
  {
    const std::lock_guard lock(mutex_);
    // A row taken before a call failed goes no further than one queued
    // then.
    if (failed_ != nullptr) {
      free_.push_back(row);
      return;
    }
    waiting_.push_back(row);
    // The thread is woken once a batch.
    if (waiting_.size() != batch_) return;
  }
  queued_.notify_one();
}

void ForceImportArchiveQueue::GiveBack(ForceImportArchiveRow* row) {
  {
    const std::lock_guard lock(mutex_);
    free_.push_back(row);
  }
  settled_.notify_all();
}

const ForceImportArchiveRow* ForceImportArchiveQueue::Drain(NSquemot::GeneralLog& log) {
  std::unique_lock lock(mutex_);
  // Lets Work take a batch that is not full.
  draining_ = true;
  queued_.notify_one();
  settled_.wait(lock, [&] { return waiting_.empty() && !running_; });
  draining_ = false;
  kept_.HandOn(log);
  // The row stays valid until the queue is destroyed, because rows_ owns it and Work keeps it out
  // of free_.
  return failed_;
}

bool ForceImportArchiveQueue::failed() {
  const std::lock_guard lock(mutex_);
  return failed_ != nullptr;
}

void ForceImportArchiveQueue::Work() {
  std::vector<ForceImportArchiveRow*> batch;  // the thread's own
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [&] { return stop_ || waiting_.size() >= batch_ || (draining_ && !waiting_.empty()); });
    if (stop_) return;
    batch.assign(waiting_.begin(), waiting_.end());
    waiting_.clear();
    running_ = true;
    // Released during the call so that the owner can go on taking and queueing rows; running_
    // tells Drain to leave kept_ alone meanwhile.
    lock.unlock();
    const size_t done = std::min(call_(batch, kept_), batch.size());
    lock.lock();
    running_ = false;
    for (size_t i = 0; i < done; ++i) free_.push_back(batch[i]);
    if (done < batch.size()) {
      // If the third of five rows fails, done is 2: rows 0 and 1 were freed above, row 2 is held
      // for Drain, and 3 and 4 are freed without a call.
      failed_ = batch[done];
      // Nothing after a failed row goes out.
      for (size_t i = done + 1; i < batch.size(); ++i) free_.push_back(batch[i]);
      // These were queued while the call ran. Emptying waiting_ also lets a waiting Drain finish.
      for (ForceImportArchiveRow* dropped : waiting_) free_.push_back(dropped);
      waiting_.clear();
    }
    settled_.notify_all();
  }
}

}  // namespace vantorel
