/*
 * Runs PDF conversions one at a time on a single thread. A request thread links a job from its own
 * stack into a queue and sleeps until the converter thread marks it done; it then logs the
 * collected lines itself. lock_ guards the queue, the flags running_ and stopping_ and each job's
 * done mark, and is released during a conversion. control_ serialises Start and Stop and is taken
 * before lock_. Stopping is final: a later Start answers false.
 */
#include "actions/pdf/queued_pdf_converter.h"

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstring>

#include "actions/pdf/pdf_child_run.h"
#include "actions/pdf/pdf_error_lines.h"
#include "actions/pdf/pdf_switches.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// Linux stacks are hard limits; the thread keeps its buffers on the heap.
constexpr std::size_t kConverterThreadStack = std::size_t{256} * 1024;

// Overwrites a copy of a secret before its memory is given back.
void WipeText(std::string& text) {
  // The compiler must keep writes through volatile; it could drop plain ones to text that is
  // cleared right after.
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

std::string ErrorText(std::string_view what, int error) {
  std::string text(what);
  text += ": ";
  text += std::strerror(error);
  return text;
}

// The converter's own words for a conversion that gave no PDF.
std::string FailureText(const PdfChildOutcome& outcome, uint32_t timeout_seconds) {
  switch (outcome.end) {
    case PdfChildEnd::kExited:
      // Also reached with exit code 0, when the output lacks the PDF's start or end mark.
      return "Program wkhtmltopdf skoncil s kodem " + std::to_string(outcome.code) + " bez uplneho PDF.";
    case PdfChildEnd::kSignalled:
      return "Program wkhtmltopdf byl ukoncen signalem " + std::to_string(outcome.code) + ".";
    case PdfChildEnd::kTimedOut:
      return "Konverze do PDF nestihla casovy limit " + std::to_string(timeout_seconds) + " s a byla ukoncena.";
    case PdfChildEnd::kTooLarge:
      return "PDF presahlo " + std::to_string(kMaxPdfBytes) + " bajtu; konverze byla ukoncena.";
    case PdfChildEnd::kStopped:
      return "Konverze do PDF byla prerusena ukoncenim serveru.";
    case PdfChildEnd::kNotStarted:
      return ErrorText("Program wkhtmltopdf se nepodarilo spustit", outcome.code);
  }
  return {};
}

constexpr const char* kNotRunningText = "Prevodnik do PDF nebezi.";

}  // namespace

// Lives on the caller's stack while it waits; the converter thread writes
// it only while it is unlinked from the queue and not done.
struct QueuedPdfConverter::QueuedJob {
  // Both pointers are borrowed; the caller stays blocked in QueuePdfJob while the converter thread
  // uses them.
  const PdfJob* job = nullptr;
  std::string* pdf = nullptr;
  std::string user_name;  // UTF-8 copies of the credentials
  std::string password;
  PdfErrorLines errors;
  QueuedJob* next = nullptr;
  bool done = false;
  bool success = false;
};

void ReportPdfError(NSquemot::GeneralLog* sink, const std::string& text) {
  if (sink != nullptr) (void)sink->LogText(kMsgPdfError, text.c_str());  // a lost line changes nothing
}

bool IsWholePdf(std::string_view output) {
  constexpr std::string_view kHead = "%PDF-";
  constexpr std::string_view kTail = "%%EOF";
  // White space after the end mark is allowed. For "%PDF-\n%%EOF\n" last is 10, so the tail is
  // compared from index 6. The length test keeps that start index from wrapping below zero on
  // short output.
  const std::size_t last = output.find_last_not_of(" \t\r\n");
  return output.substr(0, kHead.size()) == kHead && last != std::string_view::npos && last + 1 >= kTail.size() &&
         output.substr(last + 1 - kTail.size(), kTail.size()) == kTail;
}

QueuedPdfConverter::QueuedPdfConverter(std::string temporary_root) : temporary_root_(std::move(temporary_root)) {}

QueuedPdfConverter::~QueuedPdfConverter() { Stop(); }

bool QueuedPdfConverter::Start() {
  const std::lock_guard control(control_);
  // Starting a converter that already runs answers true and changes nothing.
  if (thread_ || stopped_) return thread_.IsValid() && !stopped_;
  if (!stop_event_.valid() || !folder_.Create(temporary_root_)) return false;
  {
    const std::lock_guard lock(lock_);
    running_ = true;
  }
  thread_ = NSquemot::StartThreadEx(kConverterThreadStack, ThreadEntry, this);
  if (!thread_) {
    const std::lock_guard lock(lock_);
    running_ = false;
    folder_.Remove();
    return false;
  }
  return true;
}

void QueuedPdfConverter::Stop() {
  const std::lock_guard control(control_);
  stopped_ = true;
  {
    const std::lock_guard lock(lock_);
    stopping_ = true;
  }
  // Both wakes are needed: work_ reaches a thread waiting for a job, while the event ends a
  // conversion that is waiting in poll.
  work_.notify_all();
  stop_event_.Set();
  // The join comes before the folder's removal, because Convert reads folder_ without a lock and
  // works inside that folder.
  if (thread_) thread_.Join();
  thread_ = NSquemot::ThreadHandle();
  folder_.Remove();
}

std::string QueuedPdfConverter::work_folder() {
  const std::lock_guard control(control_);
  return thread_ ? folder_.path() : std::string();
}

std::size_t QueuedPdfConverter::queued_jobs() {
  const std::lock_guard lock(lock_);
  return count_;
}

bool QueuedPdfConverter::QueuePdfJob(const PdfJob& job, std::string* pdf) {
  if (pdf == nullptr) return false;
  QueuedJob queued;
  queued.job = &job;
  queued.pdf = pdf;
  if (!job.user_name.empty()) queued.user_name = NSquemot::ToUtf8(job.user_name);
  if (!job.password.empty()) queued.password = NSquemot::ToUtf8(job.password);
  bool accepted = false;
  {
    std::unique_lock lock(lock_);
    if (running_ && !stopping_) {
      accepted = true;
      if (tail_ != nullptr) {
        tail_->next = &queued;
      } else {
        head_ = &queued;
      }
      tail_ = &queued;
      ++count_;
      work_.notify_one();
      // The wait gives up lock_ while sleeping. done_ is shared by all waiting callers, so each
      // must check its own mark after a wake meant for another.
      done_.wait(lock, [&queued] { return queued.done; });
    }
  }
  WipeText(queued.user_name);
  WipeText(queued.password);
  if (!accepted) queued.errors.AddOwn(kNotRunningText);
  // Logged on the caller's thread with lock_ released, so a slow log holds up neither the queue
  // nor the conversions.
  for (const std::string& line : queued.errors.lines()) ReportPdfError(job.sink, line);
  return queued.success;
}

uint32_t QueuedPdfConverter::ThreadEntry(void* converter) {
  static_cast<QueuedPdfConverter*>(converter)->PdfConverterThread();
  return 0;
}

void QueuedPdfConverter::PdfConverterThread() {
  // A program that stops reading its input must not end the server: the
  // write then fails with EPIPE instead.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  (void)pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // cannot fail with a valid set

  std::unique_lock lock(lock_);
  for (;;) {
    work_.wait(lock, [this] { return head_ != nullptr || stopping_; });
    // Stopping wins over waiting jobs; those still linked are failed after the loop.
    if (stopping_) break;
    QueuedJob* queued = head_;
    head_ = queued->next;
    if (head_ == nullptr) tail_ = nullptr;
    --count_;
    lock.unlock();
    Convert(*queued);
    lock.lock();
    // The last access to the job, made under lock_: once the lock is free its caller may return
    // and destroy it.
    queued->done = true;
    done_.notify_all();
  }
  // The woken callers cannot return before lock_ is released at the end of this function, so the
  // jobs stay valid throughout the loop.
  while (QueuedJob* queued = head_) {
    head_ = queued->next;
    queued->errors.AddOwn(kNotRunningText);
    queued->done = true;
  }
  tail_ = nullptr;
  count_ = 0;
  running_ = false;
  done_.notify_all();
}

void QueuedPdfConverter::Convert(QueuedJob& queued) {
  const PdfJob& job = *queued.job;
  std::string& pdf = *queued.pdf;
  pdf.clear();
  // Its destructor deletes the job's files on either return, after RunPdfChild has reaped the
  // program that used them.
  PdfJobFolder folder;
  if (const int error = folder.Create(folder_.path(), job.html); error != 0) {
    queued.errors.AddOwn(ErrorText("Soubor pro konverzi do PDF se nepodarilo zapsat", error));
    return;
  }
  std::string line = BuildPdfSwitchLine(job, queued.user_name, queued.password, folder.html_path());
  const uint32_t timeout_seconds = job.timeout_seconds != 0 ? job.timeout_seconds : kDefaultPdfTimeoutSeconds;
  // run only views line, so line must stay unchanged until RunPdfChild returns and can be wiped
  // only then.
  const PdfChildRun run{line, &folder, std::chrono::seconds(timeout_seconds), stop_event_.descriptor()};
  const PdfChildOutcome outcome = RunPdfChild(run, pdf, queued.errors);
  WipeText(line);
  // The exit code is not examined: a program that ends with code 1 but delivered a whole PDF still
  // succeeds.
  queued.success = outcome.end == PdfChildEnd::kExited && IsWholePdf(pdf);
  if (!queued.success) {
    queued.errors.AddOwn(FailureText(outcome, timeout_seconds));
    // Part of the output may already have arrived before a limit, signal or stop; a failed job
    // hands back an empty string instead.
    pdf.clear();
  }
}

}  // namespace vantorel
