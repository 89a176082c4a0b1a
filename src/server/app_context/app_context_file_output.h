#pragma once
// The instance behind save-file, save-files and update-dad: its codepage and
// dad_update_time settings, its save roots, file stores and upload folder,
// the process's PDF converter, its main database and its definition-update
// state.
#include "actions/files/file_output_host.h"

namespace vantorel {

class AppContext;

class AppContextFileOutput final : public FileOutputHost {
 public:
  explicit AppContextFileOutput(AppContext& context) : context_(context) {}

  int32_t DefaultCodePage() const override;
  uint32_t PdfTimeoutSeconds() const override;
  void FillRooms(FileOutputRooms& rooms) override;
  PdfConverter& Converter() override;
  [[nodiscard]] bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) override;
  int32_t DadUpdateTime() const override;
  void RequestDefinitionUpdate(const DefinitionUpdateCountdown& countdown) override;
  bool InstanceStopping() const override;
  void PauseForDefinitionUpdate() override;

 private:
  AppContext& context_;
};

}  // namespace vantorel
