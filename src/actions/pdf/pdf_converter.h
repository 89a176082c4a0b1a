#pragma once
// HTML to PDF for the file output. One converter serves the whole process:
// request threads queue their jobs and wait while it converts them in turn.
#include <cstdint>
#include <string>
#include <string_view>

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

// The conversion's time limit when the instance's `pdf_timeout` gives none.
inline constexpr uint32_t kDefaultPdfTimeoutSeconds = 120;

struct PdfJob {
  std::string_view html;                 // UTF-8
  std::string_view title;                // UTF-8; empty: the document has none
  std::u16string_view user_name;         // credentials for loading resources; empty: none
  std::u16string_view password;          // empty: none
  uint16_t javascript_delay = 0;         // milliseconds; 0: none
  NSquemot::GeneralLog* sink = nullptr;  // the converter's warnings and errors
  // The conversion is stopped after this long (the instance's `pdf_timeout`);
  // 0 takes the default.
  uint32_t timeout_seconds = kDefaultPdfTimeoutSeconds;
};

class PdfConverter {
 public:
  virtual ~PdfConverter() = default;
  // Waits until the job is done. True with the whole PDF in `pdf`; false when
  // the conversion failed or ran out of time, or the converter is not running.
  [[nodiscard]] virtual bool QueuePdfJob(const PdfJob& job, std::string* pdf) = 0;
};

// The process's converter; it answers false until it has been started.
PdfConverter& ProcessPdfConverter();

// Makes the process start its converter with the other process-wide threads
// in the running modes and stop it with the stop's wake. The program calls
// it once before the process is initialised.
void InstallProcessPdfConverter();

}  // namespace vantorel
