#include "actions/pdf/pdf_converter.h"

#include <cstdlib>
#include <string>

#include "actions/pdf/queued_pdf_converter.h"
#include "server_core/process/pdf_converter_hooks.h"

namespace vantorel {
namespace {

// The process's temporary folder: $TMPDIR when set, else /tmp.
std::string ProcessTemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder == '/' ? std::string(folder) : std::string("/tmp");
}

// The one converter of the process, shared by every instance (the queue is
// process-wide by design); started and stopped through the process hooks.
QueuedPdfConverter& ProcessConverter() {
  static QueuedPdfConverter converter(ProcessTemporaryFolder());
  return converter;
}

bool StartProcessConverter() { return ProcessConverter().Start(); }
void StopProcessConverter() { ProcessConverter().Stop(); }

}  // namespace

PdfConverter& ProcessPdfConverter() { return ProcessConverter(); }

void InstallProcessPdfConverter() { InstallPdfConverterHooks({StartProcessConverter, StopProcessConverter}); }

}  // namespace vantorel
