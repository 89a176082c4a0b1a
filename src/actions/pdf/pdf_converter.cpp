#include "actions/pdf/pdf_converter.h"

namespace vantorel {
namespace {

// Stands in until the converter thread exists: no job is ever converted.
class StoppedPdfConverter final : public PdfConverter {
 public:
  [[nodiscard]] bool QueuePdfJob(const PdfJob&, std::string*) override { return false; }
};

}  // namespace

PdfConverter& ProcessPdfConverter() {
  static StoppedPdfConverter converter;
  return converter;
}

}  // namespace vantorel
