// A transactional save-document of two new invoices with three uploads,
// run through the context of a prepared instance in a forked child that is
// killed with SIGKILL at every call of the file layer, at the trigger step,
// before the main commit and between the two commits. After each kill the
// start's recovery of the file moves runs, and either both invoices are in
// main (and, unless the kill fell between the commits, in the archive) with
// their three stored files recorded, or nothing is stored and the uploads
// are whole; no journal or stray file is left, and a fresh process reads
// the invoices main holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "actions/documents/document_save.h"
#include "filestores/file_move_journal.h"
#include "filestores/store_manager.h"
#include "instance_preparation_live.h"
#include "scripted_file_calls.h"
#include "server/instance/instance_store_upgrade_host.h"

namespace vantorel {
namespace {

using test_support::ChildEnd;
using test_support::RunInChild;
using test_support::ScriptedFileCalls;

const std::map<std::string, std::string> kUploads = {
    {"up1.txt", "first upload"}, {"up2.txt", std::string(70000, 'b')}, {"up3.txt", "third"}};

std::string WholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Where the next child dies: at a counted call of the file layer, or at a
// step of the save.
struct KillPlan {
  std::unique_ptr<ScriptedFileCalls> calls;
  std::optional<SaveStep> step;
};

class SaveDocumentCrash : public InstancePreparationLive {
 protected:
  void SetUp() override {
    InstancePreparationLive::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* folder : {"store", "uploads"}) std::filesystem::create_directories(folders_ / folder);
    more_config_ = "filesroot = " + folders_.path() + "/store/\nextfilesroot = " + folders_.path() + "/uploads/\n";
    store_manager_ = [](ServerInstance& instance) -> std::unique_ptr<StoreManager> {
      return MakeInstanceStoreManager(instance);
    };
    app_context_seams_ = [this] {
      AppContextSeams seams = StandInAppContextSeams();
      seams.save_step = [this](SaveStep step) {
        if (plan_.step == step) ::raise(SIGKILL);
      };
      seams.save_file_calls = [this]() -> const NSquemot::FileMoveCalls* { return plan_.calls.get(); };
      return seams;
    };
  }

  void WriteUploads() {
    for (const auto& [name, content] : kUploads) (void)folders_.Write("uploads/" + name, content);
  }

  // The save in a child; its result is the request's.
  ChildEnd KilledSave(AppContext& context, const test_support::CapturedLog& instance_log) {
    return RunInChild([&] {
      std::string reply;
      std::string messages;
      // Storing one's own uploads takes the administrator's (or the files')
      // right.
      const bool saved = RunDocumentRequest(
          context, 1, true,
          "<save-document transactional='true'><invoice dkey='#1'><note changed='true'>one</note><files>"
          "<file skey='#a'><document changed='true' source='-up1.txt'>a</document></file>"
          "<file skey='#b'><document changed='true' source='-up2.txt'>b</document></file></files></invoice>"
          "<invoice dkey='#2'><note changed='true'>two</note><files>"
          "<file skey='#c'><document changed='true' source='-up3.txt'>c</document></file></files></invoice>"
          "</save-document>",
          reply, &messages);
      if (!saved) {
        std::fprintf(stderr, "%s\n%s\n%s\n", reply.c_str(), messages.c_str(), Lines(instance_log).c_str());
      }
      return saved;
    });
  }

  // What the databases, the store and the uploads disagree with: "" when
  // both invoices are saved with their files (their history too when
  // `archived`), or when nothing is.
  std::string Disagreement(Database& main, Database& archive, NumberedStoreManager& stores, bool archived_allowed,
                           bool& saved) {
    std::string problems;
    const long invoices = QueryInt(main, u"SELECT count(*) FROM rt_invoice");
    saved = invoices != 0;
    if (invoices != 0 && invoices != 2) problems += "one invoice of two; ";
    const long rows = QueryInt(main, u"SELECT count(*) FROM rt_invoice_files");
    const long records = QueryInt(main, u"SELECT count(*) FROM tblfilestat");
    if (rows != (saved ? 3 : 0) || records != rows) problems += "file rows or records; ";
    const long history = QueryInt(archive, u"SELECT count(*) FROM rt_invoice");
    if (history != (saved ? 2 : 0) && !(saved && archived_allowed && history == 0)) problems += "archive rows; ";
    const std::string root = NSquemot::ToUtf8(stores.GetStore(stores.default_store_id())->root());
    // Every recorded file is in the store with its size, its content one of
    // the uploads'.
    std::vector<std::string> contents;
    for (const std::string& line :
         Split(QueryText(main,
                         u"SELECT coalesce(string_agg(name || '|' || size, ',' ORDER BY name), '') "
                         u"FROM tblfilestat"))) {
      const std::string name = line.substr(0, line.find('|'));
      const std::string content = WholeFile(std::string(root).append("/").append(name));
      if (std::to_string(content.size()) != line.substr(line.find('|') + 1)) problems += "size of " + name + "; ";
      contents.push_back(content);
    }
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.path().parent_path().filename() == kJournalFolder) problems += "journal left; ";
      if (entry.is_regular_file() && entry.path().parent_path().filename() != kJournalFolder) ++files;
    }
    if (files != contents.size()) problems += "unrecorded or missing files in the store; ";
    for (const auto& [name, content] : kUploads) {
      const std::string upload = folders_.path() + "/uploads/" + name;
      if (saved) {
        if (std::filesystem::exists(upload)) problems += "upload left " + name + "; ";
        if (std::find(contents.begin(), contents.end(), content) == contents.end()) problems += "lost " + name + "; ";
      } else if (!std::filesystem::exists(upload) || WholeFile(upload) != content) {
        problems += "upload not whole " + name + "; ";
      }
    }
    return problems;
  }

  static std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from < text.size()) {
      const std::size_t comma = text.find(',', from);
      parts.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    return parts;
  }

  // A process of its own reads every invoice main holds with its note.
  static bool AFreshProcessReads(AppContext& context, Database& main) {
    const std::vector<std::string> keys = Split(
        QueryText(main, u"SELECT coalesce(string_agg(pdk || '|' || note, ',' ORDER BY pdk), '') FROM rt_invoice"));
    return RunInChild([&] {
             DocumentType* type = context.FindDocumentType(u"invoice");
             if (type == nullptr) return false;
             (void)type->documents->Clear();
             for (const std::string& key : keys) {
               std::string read;
               if (!RunDocumentRequest(context, 1, false,
                                       "<get-document><document dkey='" + key.substr(0, key.find('|')) +
                                           "' type='invoice'/></get-document>",
                                       read) ||
                   read.find("<note>" + key.substr(key.find('|') + 1) + "</note>") == std::string::npos) {
                 return false;
               }
             }
             return true;
           }) == ChildEnd::kFinished;
  }

  // Back to no invoice, no stored file and whole uploads.
  void Forget(Database& main, Database& archive, const std::string& store_root) {
    for (Database* database : {&main, &archive}) {
      for (const char16_t* sql : {u"DELETE FROM rt_invoice_files", u"DELETE FROM rt_invoice"}) {
        ASSERT_TRUE(database->ExecDirect(nullptr, sql));
        ASSERT_TRUE(database->ResetStatement(nullptr, false));
      }
    }
    for (const char16_t* sql : {u"DELETE FROM ht_invoice"}) {
      ASSERT_TRUE(archive.ExecDirect(nullptr, sql));
      ASSERT_TRUE(archive.ResetStatement(nullptr, false));
    }
    ASSERT_TRUE(main.ExecDirect(nullptr, u"DELETE FROM tblfilestat"));
    ASSERT_TRUE(main.ResetStatement(nullptr, false));
    // The store's folders stay: the store made them when it was loaded.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store_root)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    for (const std::filesystem::path& file : files) std::filesystem::remove(file);
    WriteUploads();
  }

  test_support::TemporaryDirectory folders_;
  KillPlan plan_;
};

TEST_F(SaveDocumentCrash, AKillAnywhereLeavesBothInvoicesWithTheirFilesOrNothing) {
  test_support::InstanceWorld world{{"Alpha"}};
  bool ran = false;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    auto* stores = dynamic_cast<NumberedStoreManager*>(instance.store_manager());
    ASSERT_NE(stores, nullptr);
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    const std::string store_root = NSquemot::ToUtf8(stores->GetStore(stores->default_store_id())->root());
    const std::string uploads = folders_.path() + "/uploads/";
    Forget(*main, *archive, store_root);
    ASSERT_FALSE(HasFatalFailure());
    // The start's recovery, the checks, and back to nothing; answers
    // whether the invoices were saved.
    const auto recover_and_check = [&](bool archived_allowed) {
      test_support::CapturedLog log;
      EXPECT_TRUE(stores->RecoverFileMoves(*main, uploads, &log)) << Lines(log);
      bool saved = false;
      EXPECT_EQ(Disagreement(*main, *archive, *stores, archived_allowed, saved), "");
      EXPECT_TRUE(AFreshProcessReads(context, *main));
      Forget(*main, *archive, store_root);
      return saved;
    };
    const struct {
      SaveStep step;
      bool saved;  // main decides once it has committed
    } steps[] = {{SaveStep::kTriggers, false}, {SaveStep::kMainCommit, false}, {SaveStep::kArchiveCommit, true}};
    for (const auto& c : steps) {
      SCOPED_TRACE("killed at step " + std::to_string(static_cast<int>(c.step)));
      plan_ = KillPlan{nullptr, c.step};
      EXPECT_EQ(KilledSave(context, world.log.captured), ChildEnd::kKilled);
      EXPECT_EQ(recover_and_check(c.saved), c.saved);
    }
    bool finished = false;
    for (long n = 1; n < 400 && !finished; ++n) {
      SCOPED_TRACE("killed at file call " + std::to_string(n));
      plan_ = KillPlan{std::make_unique<ScriptedFileCalls>(n), std::nullopt};
      const ChildEnd end = KilledSave(context, world.log.captured);
      ASSERT_NE(end, ChildEnd::kFailed);
      finished = end == ChildEnd::kFinished;
      // The journal's commit mark follows the main commit and comes before
      // the archive's: a kill there leaves the invoices without history.
      (void)recover_and_check(true);
      if (HasFailure()) break;
    }
    EXPECT_TRUE(finished);
    ran = true;
  })) << Lines(world.log.captured);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vantorel
