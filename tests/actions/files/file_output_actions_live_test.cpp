// save-file and save-files attaching files to a store on the private
// PostgreSQL cluster, through the dispatcher: both records of each attached
// file, a batch mixing a plain and an attached file, a commit that fails and
// leaves nothing, and an outgoing request's answer attached as a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "actions/files/answer_file_output.h"
#include "actions/files/file_output_actions.h"
#include "actions/pdf/pdf_converter.h"
#include "captured_log.h"
#include "database/server_database.h"
#include "filestores/store_manager.h"
#include "foundation/text/utf.h"
#include "live_file_output_host.h"
#include "read_file.h"
#include "server_core/net/http_client_message.h"
#include "support/action_fixture.h"
#include "system_procedure_live_fixture.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::ReadFile;

class LiveFileOutputActions : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    if (HasFatalFailure()) return;
    for (const char* folder : {"store", "uploads", "save"}) std::filesystem::create_directories(folders_ / folder);
    Run(db_,
        (u"INSERT INTO tblstores (sid, name, path, crdt, chdt, prior, reserve) VALUES (0, 'S0', '" +
         NSquemot::ToUtf16(folders_ / "store") + u"/', LOCALTIMESTAMP, LOCALTIMESTAMP, (-9223372036854775807 - 1), 0)")
            .c_str());
    std::string path = "files/";
    ASSERT_TRUE(stores_.LoadStores(db_, path, &log_)) << Joined(log_);
    files_.save_dir = NSquemot::ToUtf16(folders_ / "save/");
    files_.stores = &stores_;
    files_.upload_root = folders_ / "uploads";
    files_.params = &scratch_params_;
    files_.database_name = name_;
    ASSERT_TRUE(RegisterFileOutputActions(host_.registry, files_));
    host_.users = users_.get();
  }

  std::string Request(const std::string& element, bool* result) {
    test_support::ActionCaller caller(host_, users_->FindByKey(test_support::kPlainUser));
    std::string reply = caller.Run(QString::fromUtf8(("<r>" + element + "</r>").c_str()));
    *result = caller.result();
    return reply;
  }

  long Count(const char16_t* table) {
    return test_support::LiveConnection::QueryInt(db_,
                                                  (std::u16string(u"SELECT count(*)::integer FROM ") + table).c_str());
  }
  // The file name the caller's record of the stored file `stored` holds.
  std::string RecordedName(const std::string& store_path) {
    return test_support::LiveConnection::QueryText(
        db_, u"SELECT filename FROM tblfiles WHERE name = '" + NSquemot::ToUtf16(store_path.substr(6)) + u"'");
  }
  // The store path named in a reply's path attribute after `after`.
  static std::string PathIn(const std::string& reply, std::size_t after = 0) {
    const std::size_t at = reply.find("path=\"files/", after);
    if (at == std::string::npos) return {};
    return reply.substr(at + 6, reply.find('"', at + 6) - at - 6);
  }

  test_support::TemporaryDirectory folders_;
  NumberedStoreManager stores_{u"files/", &log_};
  test_support::LiveFileOutputHost files_;
  test_support::RecordingActionHost host_;
  std::unique_ptr<UserTable> users_ = test_support::ActionUsers();
};

TEST_F(LiveFileOutputActions, AnAttachedSaveFileHasBothRecords) {
  bool result = false;
  const std::string reply = Request(R"(<save-file name="zpr&#xE1;va.txt" attach="true">obsah</save-file>)", &result);
  EXPECT_TRUE(result);
  ASSERT_TRUE(reply.starts_with("<save-file type=\"ok\" name=\"")) << reply;
  EXPECT_TRUE(reply.ends_with("\" orig-name=\"zpr\u00e1va.txt\"></save-file>")) << reply;
  const std::string path = PathIn(reply);
  ASSERT_FALSE(path.empty()) << reply;
  EXPECT_EQ(ReadFile(folders_ / ("store/" + path.substr(6))), "obsah");
  EXPECT_EQ(Count(u"tblfilestat"), 1);
  EXPECT_EQ(RecordedName(path), "zpr\u00e1va.txt");
  EXPECT_TRUE(std::filesystem::is_empty(folders_ / "uploads"));
}

TEST_F(LiveFileOutputActions, ABatchOfAPlainAndAnAttachedFileCommitsBoth) {
  bool result = false;
  const std::string reply = Request(
      R"(<save-files id="9"><file name="p.txt">plain</file><file name="s.txt" attach="true">stored</file></save-files>)",
      &result);
  EXPECT_TRUE(result);
  ASSERT_TRUE(reply.starts_with(
      R"(<save-files type="ok" count="2" id="9"><file name="p.txt" path="" orig-name="p.txt"/><file name=")"))
      << reply;
  EXPECT_TRUE(reply.ends_with("\" orig-name=\"s.txt\"/></save-files>")) << reply;
  EXPECT_EQ(ReadFile(folders_ / "save/p.txt"), "plain");
  const std::string path = PathIn(reply);
  EXPECT_EQ(ReadFile(folders_ / ("store/" + path.substr(6))), "stored");
  EXPECT_EQ(Count(u"tblfilestat"), 1);
  EXPECT_EQ(RecordedName(path), "s.txt");
}

TEST_F(LiveFileOutputActions, AFailedCommitLeavesNothing) {
  std::filesystem::create_directories(folders_ / "save");
  std::ofstream(folders_ / "save/p.txt") << "old";
  // The caller's file record cannot be written: the commit fails.
  Run(db_, u"ALTER TABLE tblfiles RENAME TO tblfiles_gone");
  bool result = true;
  const std::string reply =
      Request(R"(<save-files><file name="p.txt">new</file><file name="s.txt" attach="true">stored</file></save-files>)",
              &result);
  EXPECT_FALSE(result);
  EXPECT_EQ(reply, R"(<save-files type="error" descr="Transakci se nepodarilo potvrdit" count="2"></save-files>)");
  EXPECT_EQ(ReadFile(folders_ / "save/p.txt"), "old");
  Run(db_, u"ALTER TABLE tblfiles_gone RENAME TO tblfiles");
  EXPECT_EQ(Count(u"tblfilestat"), 0);
  EXPECT_EQ(Count(u"tblfiles"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(folders_ / "uploads"));
  // Folders of the store's layout may stay; no file does.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folders_ / "store")) {
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
}

TEST_F(LiveFileOutputActions, AnAnswerIsAttachedAsAFile) {
  QDomDocument document;
  ASSERT_TRUE(document.setContent(QStringLiteral(R"(<send-request attach="true" file-type="base64"/>)")));
  test_support::ActionCaller caller(host_, users_->FindByKey(test_support::kPlainUser));
  NSquemot::Buffer saved;
  AnswerFileOutput output(files_, caller.frame(), document.documentElement(), users_->FindByKey(2), saved);
  bool success = true;
  const HttpFileContext context{&output, &success};
  HttpClientMessage message(0, 0, nullptr);
  message.file_name = u"answer.bin";
  message.body.AppendText("YWJj");
  NSquemot::Buffer out;
  EXPECT_TRUE(message.ConvertBody(out, kAnswerFile, true, 200, &context));
  EXPECT_TRUE(success);
  std::string text;
  saved.MoveToStdString(text);
  ASSERT_TRUE(text.starts_with("<attached name=\"")) << text;
  const std::string path = PathIn(text);
  EXPECT_EQ(ReadFile(folders_ / ("store/" + path.substr(6))), "abc");
  EXPECT_EQ(Count(u"tblfilestat"), 1);
  EXPECT_EQ(RecordedName(path), "answer.bin");
}

}  // namespace
}  // namespace vantorel
