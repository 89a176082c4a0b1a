// save-file with file-type="pdf" through the dispatcher and the real
// converter program: the file on disk is a whole PDF holding the page's
// words, and a page that outlives the instance's time limit leaves an error
// reply and no file.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "actions/files/file_output_actions.h"
#include "actions/files/file_output_host.h"
#include "actions/pdf/pdf_child_run.h"
#include "actions/pdf/pdf_converter.h"
#include "actions/pdf/queued_pdf_converter.h"
#include "platform/child_process.h"
#include "read_file.h"
#include "support/action_fixture.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::TemporaryDirectory;

// The host of a plain instance whose converter is the real one.
class ConvertingFileOutputHost final : public FileOutputHost {
 public:
  ConvertingFileOutputHost(PdfConverter& converter, const std::string& save_folder)
      : converter_(converter), save_dir_(NSquemot::ToUtf16(save_folder + "/")) {}

  int32_t DefaultCodePage() const override { return 65001; }
  void FillRooms(FileOutputRooms& rooms) override { rooms.save_file_dir = save_dir_; }
  PdfConverter& Converter() override { return converter_; }
  uint32_t PdfTimeoutSeconds() const override { return pdf_timeout; }
  bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& /*holder*/, NSquemot::GeneralLog& /*log*/) override {
    return false;
  }
  int32_t DadUpdateTime() const override { return 0; }
  void RequestDefinitionUpdate(const DefinitionUpdateCountdown& /*countdown*/) override {}
  bool InstanceStopping() const override { return false; }
  void PauseForDefinitionUpdate() override {}

  uint32_t pdf_timeout = kDefaultPdfTimeoutSeconds;

 private:
  PdfConverter& converter_;
  std::u16string save_dir_;
};

class SaveFilePdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kPdfProgramPath, X_OK) != 0 || access("/usr/bin/pdftotext", X_OK) != 0) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") FAIL() << "wkhtmltopdf or poppler-utils missing";
      GTEST_SKIP() << "wkhtmltopdf or poppler-utils not installed";
    }
    std::filesystem::create_directories(save_folder_);
    ASSERT_TRUE(converter_.Start());
    ASSERT_TRUE(RegisterFileOutputActions(host_.registry, files_));
  }

  // Runs `element` as anna; the reply, the action's answer and the ids the
  // request logged.
  std::string Run(const std::string& element, bool& result, std::vector<uint32_t>& logged) {
    test_support::ActionCaller caller(host_, users_->FindByKey(test_support::kPlainUser));
    std::string reply = caller.Run(QString::fromUtf8(("<r>" + element + "</r>").c_str()));
    result = caller.result();
    logged = caller.log().ids;
    return reply;
  }

  // The files below the save folder, hidden and temporary names included.
  std::vector<std::string> SavedFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(save_folder_)) {
      if (!entry.is_directory()) names.push_back(std::filesystem::relative(entry.path(), save_folder_).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TemporaryDirectory work_;
  TemporaryDirectory base_;
  std::string save_folder_ = base_.path() + "/save";
  QueuedPdfConverter converter_{work_.path()};
  test_support::RecordingActionHost host_;
  std::unique_ptr<UserTable> users_ = test_support::ActionUsers();
  ConvertingFileOutputHost files_{converter_, save_folder_};
};

// The page is the element's markup; the saved file is the program's whole
// PDF, and its text holds the Czech words.
TEST_F(SaveFilePdfTest, SavedFileIsTheConvertedPage) {
  bool result = false;
  std::vector<uint32_t> logged;
  EXPECT_EQ(Run(R"(<save-file path="out" name="faktura.pdf" file-type="pdf" title="Faktura">)"
                R"(<html><body><h1>Faktura</h1><p>Příliš žluťoučký kůň úpěl ďábelské ódy</p></body></html>)"
                R"(</save-file>)",
                result, logged),
            R"(<save-file type="ok" name="faktura.pdf" path="out" orig-name="faktura.pdf"></save-file>)");
  EXPECT_TRUE(result);
  EXPECT_EQ(SavedFiles(), std::vector<std::string>{"out/faktura.pdf"});
  const std::string saved = save_folder_ + "/out/faktura.pdf";
  EXPECT_TRUE(IsWholePdf(test_support::ReadFile(saved)));
  std::string text;
  (void)NSquemot::RunChildProcess({"/usr/bin/pdftotext", "-q", saved, "-"}, text);
  EXPECT_NE(text.find("Příliš žluťoučký kůň úpěl ďábelské ódy"), std::string::npos) << text;
  EXPECT_TRUE(std::filesystem::is_empty(converter_.work_folder()));
}

// The instance's pdf_timeout reaches the job: an endless script is stopped
// after a second, the reply is the conversion error, the message is logged
// on the request, and nothing is written.
TEST_F(SaveFilePdfTest, PageOverTheTimeLimitWritesNothing) {
  files_.pdf_timeout = 1;
  bool result = true;
  std::vector<uint32_t> logged;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(R"(<save-file name="endless.pdf" file-type="pdf">)"
                R"(<html><body><p>x</p><script>while(true){}</script></body></html></save-file>)",
                result, logged),
            R"(<save-file type="error" descr="Konverze do PDF se nezdarila" orig-name="endless.pdf"></save-file>)");
  // Well under the default limit of 120 s, so the setting was taken.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_FALSE(result);
  EXPECT_NE(std::find(logged.begin(), logged.end(), kMsgPdfError), logged.end());
  EXPECT_TRUE(SavedFiles().empty());
  EXPECT_TRUE(std::filesystem::is_empty(converter_.work_folder()));
}

}  // namespace
}  // namespace vantorel
