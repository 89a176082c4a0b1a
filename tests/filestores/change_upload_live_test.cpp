// A change XML whose file field names an upload, applied and saved through
// the real save transaction on the private PostgreSQL cluster: the stored
// file's record and the document's row after the commit, and a refused link
// that fails the change with nothing stored.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "captured_log.h"
#include "database/statements/transaction_scope.h"
#include "definitions/rights/rights_bitmap.h"
#include "documents/change/change_transaction.h"
#include "filestores/save_transaction_uploads.h"
#include "read_file.h"
#include "save_transaction_live_fixture.h"

namespace vantorel {
namespace {

using test_support::LiveSaveTransaction;
using test_support::SaveJournalWorld;

// A test calls Place first, because the change is applied as role 1 and needs its paths and
// rights, then ApplySaveCommit, and reads the result back with Select from either database.
class ChangeUploadLiveTest : public LiveSaveTransaction {
 protected:
  // Role 1 writes the title, the rows and their file field.
  void Place() {
    // The root's path is empty because its element is the document element itself. A row is found
    // two levels down, as `item` within `items`, matching the XML of the test.
    Show(*documents_.root, {});
    Show(*documents_.items, {"items", "item"});
    Show(FieldNamed(*documents_.root, u"pdk"), {"pdk"});
    Show(*documents_.title, {"title"});
    Show(FieldNamed(*documents_.items, u"psk"), {"psk"});
    Show(*scan_, {"scan"});
  }
  template <typename Definition>
  static void Show(Definition& definition, std::initializer_list<const char*> names) {
    // Place runs once per case on the same definitions. Without the clear, the second run would
    // append to the first and give a row the path items, item, items, item.
    definition.element_path.clear();
    for (const char* name : names) definition.element_path.push_back(QString::fromLatin1(name));
    definition.rights.Reset(1);
    // Index 0 in the bitmap stands for role 1, the role set in the change arguments.
    definition.rights.Set(0, kRightCurrentView);
    definition.rights.Set(0, kRightThird);
  }

  // Both stay false until their step succeeds, so a refused change reports committed as false
  // without a commit being tried.
  struct Outcome {
    bool applied = false;
    bool committed = false;
  };

  // Applies `xml` to a new document through a save transaction that knows
  // the link "-a.txt" for the file value "a.txt", then saves and commits.
  Outcome ApplySaveCommit(const SaveJournalWorld& world, const std::string& xml, const UploadCaller& caller,
                          NSquemot::GeneralLog& request_log) {
    Outcome outcome;
    NumberedStoreManager stores(u"files/", &log_);
    std::string path = "files/";
    EXPECT_TRUE(stores.LoadStores(db_, path, &log_));
    // One scope for each database, both handed to the commit below, since the row has to arrive in
    // the main and the archive tables alike.
    TransactionScope main_scope(db_, &log_, true);
    TransactionScope archive_scope(archive_, &log_, true);
    SaveTransactionSetup setup;
    setup.stores = &stores;
    setup.upload_root = world.uploads();
    setup.instance_log = &log_;
    StoreSaveTransaction files(setup);
    files.AddAttachedFileLink(QStringLiteral("-a.txt"), QStringLiteral("a.txt"), 0).flags = kAttachedLinkAccepted;
    // Connects the change to the file transaction: an upload named in the XML goes through this
    // object into `files`, and the later files.Commit completes that same transaction. The
    // caller's right to upload is carried here as well.
    SaveTransactionUploads uploads(files, caller, db_);

    Document& document = Document::CreateNew(*cache_);
    DocumentItem& item = *document.current_item();
    QDomDocument dom;
    (void)dom.setContent(QString::fromStdString(xml));
    SaveOutputs outputs;
    ChangeTransaction transaction(outputs, &uploads);
    ChangeRequestEffects effects;
    ChangeArguments arguments{transaction, effects};
    arguments.role = 1;
    // Taken from the caller so that the change and the upload act for the same user.
    arguments.user_key = caller.user_key;
    arguments.main = &db_;
    arguments.archive = &archive_;
    arguments.log = &request_log;
    // A refused upload link makes the whole change fail here, and neither the save nor the commit
    // is reached.
    outcome.applied = item.root_record().ApplyChangeXml(dom.documentElement(), arguments, nullptr);
    if (outcome.applied) {
      EXPECT_TRUE(item.Save(db_, archive_, &log_, SaveCaller{1, 0, std::nullopt, nullptr}, outputs, {}, false))
          << test_support::Joined(log_);
      ConnectionSaveCommit real(stores, db_, main_scope, &archive_scope, &log_);
      // Only a commit of everything counts; any other outcome is reported as not committed.
      outcome.committed = files.Commit(real) == SaveCommitOutcome::kAllCommitted;
    }
    (void)item.UnlockWrite();
    (void)document.UnlockWrite();
    // Reached whether or not the change was applied, so the document is given back in both cases.
    // The pin goes after the locks.
    document.Unpin();
    return outcome;
  }

  // The rows of `query`, NULL read as "NULL".
  std::vector<std::vector<std::string>> Select(Database& database, const char16_t* query) {
    // Copies the rows into strings before the statement is reset, so a result stays usable when
    // the next query runs on the connection. A row holding NULL and 5 becomes {"NULL", "5"}.
    std::vector<std::vector<std::string>> rows;
    EXPECT_TRUE(database.ExecDirect(&log_, query)) << test_support::Joined(log_);
    for (const test_support::Row& row : test_support::ReadRows(database)) {
      std::vector<std::string>& texts = rows.emplace_back();
      for (const test_support::Value& value : row) texts.push_back(value.value_or("NULL"));
    }
    (void)database.ResetStatement(&log_, false);
    return rows;
  }
  std::vector<std::vector<std::string>> StoredRecords() {
    return Select(db_, u"SELECT name, size FROM tblfilestat ORDER BY name");
  }
};

TEST_F(ChangeUploadLiveTest, AFileFieldNamingAnUploadIsStoredThroughTheSaveTransaction) {
  // The link is written '-A.TXT' while the transaction knows "-a.txt", so the successful case also
  // shows that letter case does not matter in finding it.
  const std::string xml =
      "<orders><title changed='true'>scanned</title><items>"
      "<item psk='#1'><scan changed='true' source='-A.TXT'>a.txt</scan></item></items></orders>";
  const struct {
    const char* what;
    UploadCaller caller;
    bool stored;
  } cases[] = {
      {"a user with the files right", UploadCaller{1, true}, true},
      {"a user without it", UploadCaller{1, false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases share one pair of databases. Dropping earlier saves and using a new store keeps
    // the first case's file and row from being counted in the second, which expects none.
    ForgetSaves();
    const SaveJournalWorld world(false, 16);
    UseStore(world.store());
    Place();
    // Separate from the fixture's log, so the refusal is looked for among the messages of the
    // change request itself.
    test_support::CapturedLog request_log;
    const Outcome outcome = ApplySaveCommit(world, xml, c.caller, request_log);
    EXPECT_EQ(outcome.applied, c.stored);
    EXPECT_EQ(outcome.committed, c.stored);
    // Read after the commit: a stored upload has left the upload directory, a refused one must
    // still be there.
    const bool upload_left = std::filesystem::exists(std::filesystem::path(world.uploads()) / "a.txt");
    if (c.stored) {
      // The row names the stored file, whose record holds the upload's size.
      const std::vector<std::vector<std::string>> records = StoredRecords();
      // Has to stop the test on a mismatch, because the checks below index the first record.
      ASSERT_EQ(records.size(), 1U);
      // The upload's content is "alpha", five bytes, which is compared again below with the stored
      // file.
      EXPECT_EQ(records[0][1], "5");
      EXPECT_EQ(Select(db_, u"SELECT scan FROM rt_orders_items"),
                (std::vector<std::vector<std::string>>{{"files/" + records[0][0]}}));
      // The archive row must name the same stored file as the main row: the store's path "files/"
      // followed by the name from the file record.
      EXPECT_EQ(Select(archive_, u"SELECT scan FROM rt_orders_items"),
                (std::vector<std::vector<std::string>>{{"files/" + records[0][0]}}));
      EXPECT_EQ(test_support::ReadFile(world.store() + "/" + records[0][0]), "alpha");
      EXPECT_FALSE(upload_left);
    } else {
      // The refusal is reported to the requester and leaves no trace: no file record, no document
      // row, and the upload remains where it was.
      EXPECT_FALSE(request_log.Texts(kMsgUploadRightMissing).empty());
      EXPECT_TRUE(StoredRecords().empty());
      EXPECT_TRUE(Select(db_, u"SELECT pdk FROM rt_orders").empty());
      EXPECT_TRUE(upload_left);
      EXPECT_EQ(world.Snapshot().size(), world.files().size()) << "nothing staged in the store";
    }
  }
}

}  // namespace
}  // namespace vantorel
