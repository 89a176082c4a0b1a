#pragma once
// One run of /usr/bin/wkhtmltopdf for one job: started without a shell from a
// fixed argument vector, in a process group of its own that dies with the
// thread that started it, with an environment of three variables. It reads
// its arguments from the one line sent on its standard input and writes the
// PDF to its standard output. The run ends when the program has ended and
// both outputs are closed, or earlier at the time limit, the size limit or
// the stop, when the whole group is killed; the child is always reaped.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "actions/pdf/pdf_error_lines.h"

namespace vantorel {

class PdfJobFolder;

inline constexpr const char* kPdfProgramPath = "/usr/bin/wkhtmltopdf";
// The largest PDF taken back, as large as a request body may be.
inline constexpr std::size_t kMaxPdfBytes = std::size_t{100} * 1024 * 1024;

enum class PdfChildEnd : uint8_t {
  kExited,      // ended by itself; `code` holds its exit code
  kSignalled,   // killed by a signal it was not sent by the run; `code` holds it
  kTimedOut,    // killed at the time limit
  kTooLarge,    // killed when its output passed kMaxPdfBytes
  kStopped,     // killed because the converter stops
  kNotStarted,  // not started, or could not be watched; `code` holds the error number
};

struct PdfChildOutcome {
  PdfChildEnd end = PdfChildEnd::kNotStarted;
  int code = 0;
};

struct PdfChildRun {
  std::string_view switch_line;  // ends in "\n"
  const PdfJobFolder* folder = nullptr;
  std::chrono::milliseconds time_limit{0};
  int stop_descriptor = -1;  // readable once the converter stops
};

// Runs the program; its standard output goes into `pdf` (replaced), its
// standard error into `errors`.
PdfChildOutcome RunPdfChild(const PdfChildRun& run, std::string& pdf, PdfErrorLines& errors);

}  // namespace vantorel
