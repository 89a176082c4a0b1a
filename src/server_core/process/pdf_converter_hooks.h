#pragma once
// How process start-up and the stop reach the process's HTML-to-PDF
// converter, which lives above this layer: the program installs the hooks
// before InitializeProcess; without them there is no converter to start or
// stop.
namespace vantorel {

struct PdfConverterHooks {
  // Starts the converter's thread; false when it could not be started.
  bool (*start)() = nullptr;
  // Ends it: queued jobs are refused, a running conversion is killed.
  void (*stop)() = nullptr;
};

void InstallPdfConverterHooks(const PdfConverterHooks& hooks);
const PdfConverterHooks& InstalledPdfConverterHooks();

}  // namespace vantorel
