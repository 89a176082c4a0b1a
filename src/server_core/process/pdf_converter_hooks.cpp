#include "server_core/process/pdf_converter_hooks.h"

namespace vantorel {
namespace {

// Written once by the program before any other thread starts.
PdfConverterHooks& ConverterHooks() {
  static PdfConverterHooks hooks;
  return hooks;
}

}  // namespace

void InstallPdfConverterHooks(const PdfConverterHooks& hooks) { ConverterHooks() = hooks; }

const PdfConverterHooks& InstalledPdfConverterHooks() { return ConverterHooks(); }

}  // namespace vantorel
