#pragma once
// The instance side of the file output actions for tests on the private
// PostgreSQL cluster: the test's scratch database, its store, an upload and
// a save folder, the file layer's calls and a PDF converter of the test's
// choice.
#include <memory>
#include <string>

#include "actions/files/file_output_host.h"
#include "actions/pdf/pdf_converter.h"
#include "database/server_database.h"
#include "filestores/store_manager.h"

namespace vantorel::test_support {

// The instance side over the test's scratch database, its one store and an
// upload folder.
class LiveFileOutputHost final : public FileOutputHost {
 public:
  int32_t DefaultCodePage() const override { return 65001; }
  void FillRooms(FileOutputRooms& rooms) override {
    rooms.save_file_dir = save_dir;
    rooms.attach.stores = stores;
    rooms.attach.upload_root = upload_root;
    rooms.save.calls = calls;
    rooms.attach.calls = calls;
  }
  PdfConverter& Converter() override { return converter != nullptr ? *converter : ProcessPdfConverter(); }
  bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) override {
    if (holder != nullptr) return true;
    holder = std::make_unique<ServerDatabase>(*params, database_name.c_str(), nullptr, nullptr, 0, nullptr, 0,
                                              ProcessOdbcEnvironment(), &log);
    return holder->IsConnected();
  }
  int32_t DadUpdateTime() const override { return 0; }
  void RequestDefinitionUpdate(const DefinitionUpdateCountdown& /*countdown*/) override {}
  bool InstanceStopping() const override { return false; }
  void PauseForDefinitionUpdate() override {}

  std::u16string save_dir;
  NumberedStoreManager* stores = nullptr;
  std::string upload_root;
  DbConnectParams* params = nullptr;
  std::u16string database_name;
  const NSquemot::FileMoveCalls* calls = &NSquemot::SystemFileMoveCalls();
  PdfConverter* converter = nullptr;  // none: the process's
};

}  // namespace vantorel::test_support
