#pragma once
// The archive calls of a table's rows, on a thread of their own, so that
// the archive's round trip for one row overlaps the main database's for the
// next. A row is queued only after its main call succeeded, and the rows
// run in the order queued on the archive connection, which nothing else
// uses while the queue lives. The thread waits until a batch of rows is
// queued (or the owner drains the queue) and takes every row waiting, so
// that the calls go out together and the thread is woken once a batch. The
// queue is bounded: queueing waits for a free row. The first call that
// fails stops the queue; the rows queued after it are dropped and nothing
// more is taken.
//
// The thread's log messages are kept and handed on by Drain, on the owning
// thread, since a job's log is written from one thread only.
#include <sql.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "database/routines/routine_call.h"
#include "foundation/log/general_log.h"

namespace vantorel {

// The bytes the driver reads for a value of C type `c_type`; 0 for the
// types whose length is their indicator (texts, binaries) and for the
// unset type, whose value's indicator holds its size.
size_t FixedValueSize(int16_t c_type);

// One row waiting for its archive call: copies of its values' parameters,
// where it stands in its file, and how its call ended.
class ForceImportArchiveRow {
 public:
  // Copies what each of `arguments` points at (a value's buffer and
  // length), so that the row's values may change before the call runs.
  void CopyArguments(std::span<const RoutineArgument> arguments);
  // The copied parameters; a call appends its own after them.
  std::vector<RoutineArgument>& arguments() { return arguments_; }
  // Drops what a call appended after the copied parameters.
  void KeepValues() { arguments_.resize(value_count_); }

  uint32_t index = 0;
  bool new_row = false;
  std::u16string key_cell;
  // Set by the call: it failed (reported by the connection), or the
  // routine's result.
  bool call_failed = false;
  int32_t status = 0;
  // The history id the root's archive routine hands back.
  int64_t history_id = 0;
  SQLLEN history_id_indicator = 0;

 private:
  std::vector<uint64_t> bytes_;  // 8-byte aligned copies of the buffers
  std::vector<SQLLEN> indicators_;
  std::vector<RoutineArgument> arguments_;
  size_t value_count_ = 0;
};

// Messages logged on the queue's thread, kept for the owning thread.
class ForceImportKeptLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* text) override;
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return messages_.size(); }
  // Logs the kept messages to `log` in their order and forgets them.
  void HandOn(NSquemot::GeneralLog& log);

 private:
  std::vector<std::pair<uint32_t, std::optional<std::string>>> messages_;
};

class ForceImportArchiveQueue {
 public:
  // Runs the archive calls of `rows`, in their order, on the queue's
  // thread, logging to `log`, up to the first row that fails
  // (`call_failed` or a `status` other than 0); how many rows succeeded.
  using Call = std::function<size_t(std::span<ForceImportArchiveRow* const> rows, NSquemot::GeneralLog& log)>;

  // At most `capacity` rows wait at once; the thread starts on the rows once
  // `batch` of them wait (at most `capacity`), or at the drain.
  ForceImportArchiveQueue(Call call, size_t capacity, size_t batch = 1);
  // Starts the thread; false when the system gives none.
  [[nodiscard]] bool Start();
  // Drops what still waits, lets a running call end and joins the thread.
  ~ForceImportArchiveQueue();
  ForceImportArchiveQueue(const ForceImportArchiveQueue&) = delete;
  ForceImportArchiveQueue& operator=(const ForceImportArchiveQueue&) = delete;

  // A row to fill, once one is free; null when a call has failed.
  [[nodiscard]] ForceImportArchiveRow* Take();
  // Queues the row Take gave; once a call has failed, drops it.
  void Push(ForceImportArchiveRow* row);
  // Gives back a row Take gave without queueing it.
  void GiveBack(ForceImportArchiveRow* row);
  // Waits until every queued row ran, hands the thread's messages to
  // `log`; the row whose call failed, or null.
  [[nodiscard]] const ForceImportArchiveRow* Drain(NSquemot::GeneralLog& log);
  // A call has failed; the next row should not go out.
  [[nodiscard]] bool failed();

 private:
  void Work();

  const Call call_;
  const size_t capacity_;
  const size_t batch_;
  std::mutex mutex_;
  std::condition_variable queued_;   // a batch was queued, or the drain or the stop asked
  std::condition_variable settled_;  // a row ran or was dropped
  // Guarded by mutex_: the rows, those waiting in order, those free,
  // whether a call runs, the failed row, the drain and the stop.
  std::vector<std::unique_ptr<ForceImportArchiveRow>> rows_;
  std::deque<ForceImportArchiveRow*> waiting_;
  std::vector<ForceImportArchiveRow*> free_;
  bool running_ = false;
  ForceImportArchiveRow* failed_ = nullptr;
  bool draining_ = false;
  bool stop_ = false;
  // Written by the thread while a call runs; read by Drain once none runs.
  ForceImportKeptLog kept_;
  // Joined before the rest goes.
  std::thread thread_;
};

}  // namespace vantorel
