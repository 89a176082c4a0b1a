#pragma once
// A file-output host for the dispatcher's benchmarks and fuzz targets: UTF-8,
// no file rooms and no database, so that an answer asked into a file fails
// without touching the disk.
#include <cstdint>
#include <memory>

#include "actions/files/file_output_host.h"
#include "actions/pdf/pdf_converter.h"

namespace vantorel::test_support {

class QuietFileOutputHost final : public FileOutputHost {
 public:
  int32_t DefaultCodePage() const override { return 65001; }
  uint32_t PdfTimeoutSeconds() const override { return 1; }
  void FillRooms(FileOutputRooms& /*rooms*/) override {}
  PdfConverter& Converter() override { return ProcessPdfConverter(); }
  bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& /*holder*/, NSquemot::GeneralLog& /*log*/) override {
    return false;
  }
  int32_t DadUpdateTime() const override { return 0; }
  void RequestDefinitionUpdate(const DefinitionUpdateCountdown& /*countdown*/) override {}
  bool InstanceStopping() const override { return false; }
  void PauseForDefinitionUpdate() override {}
};

}  // namespace vantorel::test_support
