#pragma once
// The converter that runs the program: one thread takes the jobs in the
// order they were queued and runs /usr/bin/wkhtmltopdf for each, one at a
// time; each caller sleeps until its own job is done. Jobs queued before the
// start or once the stop has begun, and jobs still queued at the stop, are
// answered false at once; the stop also kills a running conversion.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "actions/pdf/pdf_converter.h"
#include "actions/pdf/pdf_work_folders.h"
#include "foundation/thread/thread_start.h"
#include "platform/pollable_event.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

// The converter's warnings and errors, as the program or the converter
// words them, reach a job's sink under this id.
inline constexpr uint32_t kMsgPdfError = 1000107;

// Logs one warning or error of a conversion into `sink` (none when null).
void ReportPdfError(NSquemot::GeneralLog* sink, const std::string& text);

// True when `output` is a whole PDF: "%PDF-" first and "%%EOF" last (line
// ends and blanks after it allowed).
bool IsWholePdf(std::string_view output);

class QueuedPdfConverter final : public PdfConverter {
 public:
  // Jobs keep their files in a folder of the converter's own below
  // `temporary_root`.
  explicit QueuedPdfConverter(std::string temporary_root);
  ~QueuedPdfConverter() override;
  QueuedPdfConverter(const QueuedPdfConverter&) = delete;
  QueuedPdfConverter& operator=(const QueuedPdfConverter&) = delete;

  // Removes the folders a converter of an ended process left, makes its own
  // and starts the thread. True when it runs (also when it ran already);
  // false when it was stopped before or could not start.
  [[nodiscard]] bool Start();
  // Ends the thread: queued jobs are answered false, a running conversion is
  // killed. Returns once the thread has ended and the folder is gone.
  void Stop();

  [[nodiscard]] bool QueuePdfJob(const PdfJob& job, std::string* pdf) override;

  // The converter's folder; empty when it does not run.
  std::string work_folder();
  // Jobs waiting for their turn (not the one being converted).
  std::size_t queued_jobs();

 private:
  struct QueuedJob;

  static uint32_t ThreadEntry(void* converter);
  void PdfConverterThread();
  void Convert(QueuedJob& queued);

  const std::string temporary_root_;
  std::mutex control_;             // Start and Stop one at a time; taken before lock_
  NSquemot::ThreadHandle thread_;  // guarded by control_
  PdfWorkFolder folder_;           // made and removed under control_ while the thread does not run

  std::mutex lock_;
  std::condition_variable work_;  // the thread waits for a job or the stop
  std::condition_variable done_;  // callers wait for their job
  QueuedJob* head_ = nullptr;     // guarded by lock_
  QueuedJob* tail_ = nullptr;     // guarded by lock_
  std::size_t count_ = 0;         // guarded by lock_
  bool running_ = false;          // guarded by lock_
  bool stopping_ = false;         // guarded by lock_
  bool stopped_ = false;          // guarded by control_
  // Set by the stop: ends the wait of a running conversion.
  NSquemot::PollableEvent stop_event_;
};

}  // namespace vantorel
