// A save-files request killed with SIGKILL at every call of the file layer:
// a PDF (from a converter that answers at once), a plain file replacing an
// existing one and an attached file. After each kill the next start's store
// recovery runs and the folders the request wrote into are swept: each
// target holds its old content or its whole new one, and the attached file
// is stored with both records or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "actions/files/file_output_actions.h"
#include "actions/files/staged_file.h"
#include "filestores/file_move_journal.h"
#include "filestores/store_manager.h"
#include "foundation/text/utf.h"
#include "live_file_output_host.h"
#include "platform/open_beneath.h"
#include "platform/owned_descriptor.h"
#include "read_file.h"
#include "scripted_file_calls.h"
#include "support/action_fixture.h"
#include "system_procedure_live_fixture.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::ChildEnd;
using test_support::ReadFile;

constexpr const char* kOldOutputContent = "the old content";
constexpr const char* kConvertedPdf = "%PDF-1.4 converted %%EOF";
// The order matters: Contents fills its list in this order, and the lists of old and new contents
// are compared with it by index.
const char* const kOutputTargets[] = {"old.txt", "report.pdf"};

// Answers inside the call with a fixed text, so report.pdf can be compared byte for byte with the
// result of the undisturbed run.
class ImmediatePdfConverter final : public PdfConverter {
 public:
  bool QueuePdfJob(const PdfJob& /*job*/, std::string* pdf) override {
    *pdf = kConvertedPdf;
    return true;
  }
};

// One round is FreshWorld, KilledRequest, Restart, Disagreement, in that order. The folders and
// the database belong to the test process and outlive the child, which is what lets the later
// steps look at the state that a kill leaves behind.
class LiveFileOutputCrash : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    // A skip or a fatal failure in the base only returns from the base's own SetUp, so it has to
    // be asked for here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    if (HasFatalFailure()) return;
    // The store's path needs its closing slash. The lowest 64-bit number is written as a
    // subtraction because the minus sign is not part of a literal, and the positive number alone
    // would not fit a bigint.
    Run(db_,
        (u"INSERT INTO tblstores (sid, name, path, crdt, chdt, prior, reserve) VALUES (0, 'S0', '" +
         NSquemot::ToUtf16(folders_ / "store") + u"/', LOCALTIMESTAMP, LOCALTIMESTAMP, (-9223372036854775807 - 1), 0)")
            .c_str());
    files_.save_dir = NSquemot::ToUtf16(folders_ / "save/");
    files_.upload_root = folders_ / "uploads";
    files_.params = &scratch_params_;
    files_.database_name = name_;
    files_.converter = &converter_;
    ASSERT_TRUE(RegisterFileOutputActions(host_.registry, files_));
    host_.users = users_.get();
  }

  // Rows committed by an earlier child stay in the database, so both tables are emptied along with
  // the folders. Otherwise a file stored in one round would be counted in the next.
  void FreshWorld() {
    for (const char* folder : {"save", "store", "uploads"}) {
      std::filesystem::remove_all(folders_ / folder);
      std::filesystem::create_directories(folders_ / folder);
    }
    folders_.Write("save/old.txt", kOldOutputContent);
    Run(db_, u"DELETE FROM tblfiles");
    Run(db_, u"DELETE FROM tblfilestat");
  }

  // The request in a child with connections of its own.
  ChildEnd KilledRequest(const NSquemot::FileMoveCalls& calls) {
    return test_support::RunInChild([&] {
      test_support::CapturedLog log;
      NumberedStoreManager stores(u"files/", &log);
      {
        // Closed at the end of the block, before the request runs; it is only needed to load the
        // stores.
        Database main;
        std::string prefix = "files/";
        if (!main.Connect(scratch_params_, name_.c_str()) || !stores.LoadStores(main, prefix, &log)) return false;
      }
      // Points at objects on the child's stack. The assignment changes only the child's copy of
      // files_, so nothing is left dangling in the test process.
      files_.stores = &stores;
      files_.calls = &calls;
      test_support::ActionCaller caller(host_, users_->FindByKey(test_support::kPlainUser));
      const std::string reply = caller.Run(
          QStringLiteral(R"(<r><save-files><file name="report.pdf" file-type="pdf">&lt;p&gt;report&lt;/p&gt;</file>)"
                         R"(<file name="old.txt">the new content of the old file</file>)"
                         R"(<file name="stored.txt" attach="true">stored</file></save-files></r>)"));
      // A request that answers with an error has neither died nor finished properly. Returning
      // false keeps it apart from both, and the text on stderr tells why.
      if (!reply.starts_with("<save-files type=\"ok\"")) {
        std::fprintf(stderr, "%s\n", reply.c_str());
        return false;
      }
      return true;
    });
  }

  // A missing file gets a mark of its own, so an empty file is not taken for a missing one: it
  // counts as neither old nor new.
  std::vector<std::string> Contents() {
    std::vector<std::string> contents;
    for (const char* target : kOutputTargets) {
      const std::string path = folders_ / ("save/" + std::string(target));
      contents.push_back(std::filesystem::exists(path) ? ReadFile(path) : "(absent)");
    }
    return contents;
  }

  // The next start: the store recovery, then the sweep of the folders the
  // request writes into.
  void Restart() {
    // A new manager with nothing in memory, as after a real start: what it recovers can come only
    // from the database and the disk.
    NumberedStoreManager stores(u"files/", &log_);
    std::string prefix = "files/";
    ASSERT_TRUE(stores.LoadStores(db_, prefix, &log_)) << test_support::Joined(log_);
    ASSERT_TRUE(stores.RecoverFileMoves(db_, folders_ / "uploads", &log_)) << test_support::Joined(log_);
    for (const char* folder : {"save", "uploads"}) {
      const NSquemot::OwnedDescriptor swept(NSquemot::OpenFolder(folders_ / folder));
      // Runs after the recovery and only for the save and upload folders; the store is left to the
      // recovery.
      if (swept.valid()) SweepStagedLeftovers(swept.get());
    }
  }

  // "" when the folders and records agree with a request that died anywhere.
  std::string Disagreement(const std::vector<std::string>& whole) {
    std::string problems;
    const std::vector<std::string> now = Contents();
    // What FreshWorld sets up: old.txt with its old content and no report.pdf. The targets are
    // judged one by one, so a new PDF beside an old text file is accepted.
    const std::vector<std::string> before = {kOldOutputContent, "(absent)"};
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (now[i] != before[i] && now[i] != whole[i])
        problems += std::string(kOutputTargets[i]) + " neither old nor new; ";
    }
    for (const char* folder : {"save", "uploads"}) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(folders_ / folder)) {
        if (entry.path().filename().string().front() == '.') problems += "hidden file " + entry.path().string() + "; ";
      }
    }
    const long stored = Count(u"tblfilestat");
    const long recorded = Count(u"tblfiles");
    // The request attaches one file, so the counts may be 0 and 0 or 1 and 1. Any difference means
    // that only one of the two records was committed.
    if (stored != recorded || stored > 1) {
      problems += "records " + std::to_string(stored) + " stored, " + std::to_string(recorded) + " of users; ";
    }
    std::size_t store_files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folders_ / "store")) {
      // Anything directly inside the journal folder is an unfinished move that the recovery should
      // have settled. The empty folder itself may stay.
      if (entry.path().parent_path().filename() == kJournalFolder) {
        problems += "journal left; ";
      } else if (entry.is_regular_file()) {
        ++store_files;
        if (ReadFile(entry.path().string()) != "stored") problems += "stored content differs; ";
      }
    }
    // Together with the check above this leaves two states: no file and no records, or one file
    // with both.
    if (static_cast<long>(store_files) != stored) problems += "unrecorded or missing files in the store; ";
    return problems;
  }

  long Count(const char16_t* table) {
    // count(*) yields a bigint in PostgreSQL; the cast brings it down to the integer that is read
    // here.
    return test_support::LiveConnection::QueryInt(db_,
                                                  (std::u16string(u"SELECT count(*)::integer FROM ") + table).c_str());
  }

  test_support::TemporaryDirectory folders_;
  ImmediatePdfConverter converter_;
  test_support::LiveFileOutputHost files_;
  test_support::RecordingActionHost host_;
  std::unique_ptr<UserTable> users_ = test_support::ActionUsers();
};

TEST_F(LiveFileOutputCrash, EveryTargetIsOldOrWholeAfterAKillAnywhere) {
  FreshWorld();
  // An undisturbed run first. It supplies the new contents for the comparison and shows that the
  // request succeeds at all.
  ASSERT_EQ(KilledRequest(NSquemot::SystemFileMoveCalls()), ChildEnd::kFinished);
  const std::vector<std::string> whole = Contents();
  ASSERT_EQ(whole, (std::vector<std::string>{"the new content of the old file", kConvertedPdf}));
  // Checked without a restart, so a request that finishes must itself leave no hidden file and no
  // journal.
  ASSERT_EQ(Disagreement(whole), "");
  ASSERT_EQ(Count(u"tblfiles"), 1);

  bool finished = false;
  long kills = 0;
  // The child dies at file call n. If the request made 60 calls, rounds 1 to 60 would be killed,
  // round 61 would finish and end the loop, and kills would be 60. The limit only keeps a request
  // that never finishes from looping for ever.
  for (long n = 1; n < 400 && !finished; ++n) {
    SCOPED_TRACE("killed at file call " + std::to_string(n));
    FreshWorld();
    const test_support::ScriptedFileCalls calls(n);
    const ChildEnd end = KilledRequest(calls);
    ASSERT_NE(end, ChildEnd::kFailed);
    finished = end == ChildEnd::kFinished;
    if (!finished) ++kills;
    // The finished round is restarted and checked too, so recovery must also leave a completed
    // request alone.
    Restart();
    EXPECT_EQ(Disagreement(whole), "");
  }
  EXPECT_TRUE(finished) << "the request still made file calls after 400";
  // Each file is written, flushed and put in place: many calls to die at.
  EXPECT_GT(kills, 10);
}

}  // namespace
}  // namespace vantorel
