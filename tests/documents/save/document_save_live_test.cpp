// Documents saved through the generated save routines on the private
// PostgreSQL cluster: the rows each save leaves in the main and the archive
// database, the history row and the version it files, and the failures a
// refusing routine and a lost connection give.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arrays/row_routines_live_fixture.h"
#include "database/statements/transaction_scope.h"
#include "definitions/fields/key_sequence.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/field_value.h"
#include "documents/history/history_stamp.h"
#include "documents/node_record.h"
#include "documents/save/change_notification.h"
#include "documents/save/save_caller.h"
#include "documents/save/save_outputs.h"
#include "documents/typed_field_value.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

class DocumentSaveLiveTest : public test_support::LiveRowRoutines {
 protected:
  // The columns a save fills, on the root; numbering on every key.
  void AddSaveColumns() {
    auth_->option_flags = option_flag::kNullable | option_flag::kAuthor;
    last_author_ = &model_.Add(*model_.root, u"xc_lauth", data_type::kNumKey);
    last_author_->system_flags = system_flag::kLastAuthor;
    division_ =
        &model_.Add(*model_.root, u"xc_div", data_type::kNumKey, 0, option_flag::kNullable, 0, role_flag::kDivision);
    for (DataFieldDefinition* field : {last_author_, division_}) Present(field->settings->current_presence, {1});
    for (ArrayDefinition* array : {model_.root, model_.items, notes_}) array->key_field->value_spec = KeySequence{};
    cache_ = std::make_unique<DocumentCache>(model_.root->document_type());
  }
  // A file field on the root, a messenger on the items, and the user the
  // root's fdk1 links, shown by an attached node whose login follows the
  // user's.
  void AddLinkedFields() {
    scan_ = &model_.Add(*model_.root, u"scan", data_type::kFile, data_type::kReferenceLength);
    owner_ = &model_.Add(*model_.items, u"owner", data_type::kNumKey);
    owner_->field_flags |= field_flag::kMessenger;
    fdk1_ =
        &model_.Add(*model_.root, u"fdk1", data_type::kNumKey, 0, option_flag::kNullable, 0, role_flag::kForeignKey);
    fdk1_->join_target = users_->key_field;
    for (DataFieldDefinition* field : {scan_, owner_, fdk1_}) Present(field->settings->current_presence, {1});
    user_node_ = &model_.builder.Attached(*model_.root, 20);
    user_node_->target = users_;
    user_node_->key_owner = model_.root;
    user_node_->key_field = fdk1_;
    FieldDefinition& login = Field(*users_, u"login");
    login.dependents.push_back(&model_.builder.AttachedField(*user_node_, 900, login));
    users_->key_field->value_spec = KeySequence{};
    users_cache_ = std::make_unique<DocumentCache>(users_->document_type());
  }
  // The schema, and the saving user the author columns refer to.
  void Install() {
    ASSERT_TRUE(Pass().installed) << test_support::Joined(log_);
    Run(db_, u"INSERT INTO rt_users (pdk, login) VALUES (31, 'saver')");
  }

  ItemRecord& AddRow(DocumentItem& item, NodeRecord& parent, const NodeDefinition& node) {
    auto row = std::make_unique<ItemRecord>(&item, node, &parent, ItemRecord::WithValues{});
    ItemRecord& added = *row;
    parent.ChildSetOf(node).Add(*added.Key(), std::move(row));
    // The owner keys the change XML gives a new row.
    auto& array = const_cast<ArrayDefinition&>(static_cast<const ArrayDefinition&>(node));
    added.Value(Field(array, u"tdk"))->SetInt64(*item.root_record().Key());
    added.Value(Field(array, u"tak"))->SetInt64(*parent.Key());
    return added;
  }

  static void Release(Document& document) {
    (void)document.current_item()->UnlockWrite();
    (void)document.UnlockWrite();
    document.Unpin();
  }

  test_support::Rows Query(Database& database, const std::u16string& query, std::size_t columns) {
    return Select(database, query, columns);
  }

  DataFieldDefinition* last_author_ = nullptr;
  DataFieldDefinition* division_ = nullptr;
  DataFieldDefinition* scan_ = nullptr;
  DataFieldDefinition* owner_ = nullptr;
  DataFieldDefinition* fdk1_ = nullptr;
  AttachedDocumentDefinition* user_node_ = nullptr;
  std::unique_ptr<DocumentCache> cache_;
  std::unique_ptr<DocumentCache> users_cache_;
  SaveCaller caller_{31, 5, std::nullopt, nullptr};
};

TEST_F(DocumentSaveLiveTest, SavesLeaveTheirRowsInBothDatabases) {
  AddSaveColumns();
  Install();
  if (HasFatalFailure()) return;
  Document& document = Document::CreateNew(*cache_);
  DocumentItem& item = *document.current_item();
  ItemRecord& root = item.root_record();
  root.Value(*model_.title)->SetString(u"first order");
  ItemRecord& first = AddRow(item, root, *model_.items);
  ItemRecord& second = AddRow(item, root, *model_.items);
  first.Value(*model_.qty)->SetDouble(1.5);
  second.Value(*model_.qty)->SetDouble(2);
  ItemRecord& note = AddRow(item, second, *notes_);
  note.Value(Field(*notes_, u"note"))->SetString(u"under two");
  const std::string dkey = std::to_string(document.dkey());

  struct Step {
    const char* name;
    ItemRecord* changed;  // the row whose quantity becomes 9, none for the first save
    HistoryAttributes attributes;
    std::vector<std::vector<std::string>> main_items;     // psk order, qty
    std::vector<std::vector<std::string>> archive_items;  // psk, qty of every version row
    std::vector<std::vector<std::string>> history;        // userid, label, numkey
  };
  const std::string a = std::to_string(*first.Key());
  const std::string b = std::to_string(*second.Key());
  HistoryAttributes labelled;
  labelled.label = u"checked";
  labelled.history_key = 4;
  const Step steps[] = {
      {"a new document", nullptr, {}, {{a, "1.50"}, {b, "2.00"}}, {{a, "1.50"}, {b, "2.00"}}, {{"31", "NULL", "NULL"}}},
      {"one changed row, with history options",
       &first,
       labelled,
       {{a, "9.00"}, {b, "2.00"}},
       {{a, "1.50"}, {a, "9.00"}, {b, "2.00"}},
       {{"31", "NULL", "NULL"}, {"31", "checked", "4"}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.changed != nullptr) step.changed->Value(*model_.qty)->SetDouble(9);
    SaveOutputs outputs;
    ASSERT_TRUE(item.Save(db_, archive_, &log_, caller_, outputs, step.attributes, false))
        << test_support::Joined(log_);
    EXPECT_EQ(Query(db_, u"SELECT pdk, title, xc_auth, xc_lauth, xc_div FROM rt_orders", 5),
              (test_support::Rows{{dkey, "first order", "31", "31", "5"}}));
    EXPECT_EQ(Query(db_, u"SELECT psk, qty FROM rt_orders_items ORDER BY psk", 2), step.main_items);
    EXPECT_EQ(Query(archive_, u"SELECT psk, qty FROM rt_orders_items ORDER BY psk, __histdt__, qty", 2),
              step.archive_items);
    EXPECT_EQ(Query(db_, u"SELECT note FROM rt_orders_items_notes", 1), (test_support::Rows{{"under two"}}));
    EXPECT_EQ(Query(archive_, u"SELECT userid, label, numkey FROM ht_orders ORDER BY __histid__", 3), step.history);
  }
  // Every save filed its version under the id the archive answered.
  const test_support::Rows ids = Query(archive_, u"SELECT __histid__ FROM ht_orders ORDER BY __histid__", 1);
  ASSERT_EQ(ids.size(), 2U);
  ASSERT_EQ(document.versions().size(), 2U);
  EXPECT_EQ(std::to_string(document.versions().begin()->first), ids[0][0]);
  EXPECT_EQ(std::to_string(document.versions().rbegin()->first), ids[1][0]);
  EXPECT_EQ(document.versions().rbegin()->second.details.label, u"checked");
  Release(document);
}

TEST_F(DocumentSaveLiveTest, LinkedDocumentsFilesAndMessengersSaveWithTheirDocument) {
  AddSaveColumns();
  AddLinkedFields();
  Install();
  if (HasFatalFailure()) return;
  // An order and the user it links, linking each other; the order holds a
  // stored file's name and a row whose messenger names user 31.
  Document& user = Document::CreateNew(*users_cache_);
  DocumentItem& user_item = *user.current_item();
  user_item.root_record().Value(Field(*users_, u"login"))->SetString(u"linked");
  Document& order = Document::CreateNew(*cache_);
  DocumentItem& item = *order.current_item();
  ItemRecord& root = item.root_record();
  root.Value(*model_.title)->SetString(u"with a file");
  root.Value(*scan_)->SetString(u"files/000000001/000000000/000000001.pdf");
  root.Value(*fdk1_)->SetInt64(user.dkey());
  ItemRecord& row = AddRow(item, root, *model_.items);
  row.Value(*model_.qty)->SetDouble(1);
  row.Value(*owner_)->SetInt64(31);
  item.LinkTo(&user_item);
  user_item.LinkFrom(&item);
  user_item.LinkTo(&item);
  item.LinkFrom(&user_item);
  const std::u16string order_key = NSquemot::ToUtf16(std::to_string(order.dkey()));
  const std::u16string user_key = NSquemot::ToUtf16(std::to_string(user.dkey()));

  // Options for this document only: the linked user is saved first, once,
  // without them.
  HistoryAttributes labelled;
  labelled.label = u"checked";
  SaveOutputs outputs;
  ASSERT_TRUE(item.Save(db_, archive_, &log_, caller_, outputs, labelled, true)) << test_support::Joined(log_);
  EXPECT_EQ(
      Query(db_, u"SELECT title, scan, fdk1 FROM rt_orders", 3),
      (test_support::Rows{{"with a file", "files/000000001/000000000/000000001.pdf", std::to_string(user.dkey())}}));
  EXPECT_EQ(Query(archive_, u"SELECT scan FROM rt_orders", 1),
            (test_support::Rows{{"files/000000001/000000000/000000001.pdf"}}));
  EXPECT_EQ(Query(db_, u"SELECT login FROM rt_users WHERE pdk = " + user_key, 1), (test_support::Rows{{"linked"}}));
  EXPECT_EQ(Query(archive_, u"SELECT label FROM ht_orders", 1), (test_support::Rows{{"checked"}}));
  EXPECT_EQ(Query(archive_, u"SELECT label FROM ht_users", 1), (test_support::Rows{{"NULL"}}));
  EXPECT_EQ(Query(archive_, u"SELECT count(*) FROM rt_users", 1), (test_support::Rows{{"1"}}));
  EXPECT_EQ(Query(db_, u"SELECT owner FROM rt_orders_items", 1), (test_support::Rows{{"31"}}));

  // The messenger's notice names the keys the rows were saved under: the
  // document's, and the row's, which the root's would not carry.
  row.Value(*owner_)->Typed()->QueueChangeNotification(5, outputs.notifications);
  ASSERT_EQ(outputs.notifications[31].size(), 1U);
  const ChangeNotification& notice = outputs.notifications[31][0];
  ASSERT_TRUE(notice.data && !notice.data->empty());
  const std::string text(notice.data->begin(), notice.data->end() - 1);
  const test_support::Rows saved_row = Query(db_, u"SELECT psk FROM rt_orders_items", 1);
  ASSERT_EQ(saved_row.size(), 1U);
  EXPECT_EQ(text, "doc-type=\"orders\" d-key=\"" + std::to_string(order.dkey()) + "\" f-id=\"" +
                      std::to_string(owner_->id) + "\" s-key=\"" + saved_row[0][0] + "\"");

  // The user's login changes: the attached node showing it stamps the order
  // that links the user (pi_20) with the saving user and a new version.
  user_item.root_record().Value(Field(*users_, u"login"))->SetString(u"renamed");
  Run(db_, u"INSERT INTO rt_users (pdk, login) VALUES (32, 'other')");
  const SaveCaller other{32, 0, std::nullopt, nullptr};
  ASSERT_TRUE(user_item.Save(db_, archive_, &log_, other, outputs, {}, false)) << test_support::Joined(log_);
  EXPECT_EQ(Query(db_, u"SELECT xc_lauth FROM rt_orders WHERE pdk = " + order_key, 1), (test_support::Rows{{"32"}}));
  EXPECT_EQ(Query(archive_, u"SELECT count(*) FROM ht_orders", 1), (test_support::Rows{{"2"}}));
  Release(order);
  Release(user);
}

TEST_F(DocumentSaveLiveTest, FailuresAreReportedAndLeaveTheConnectionUsable) {
  AddSaveColumns();
  Install();
  if (HasFatalFailure()) return;
  struct Case {
    const char* name;
    bool refusing_archive;
    bool lost_main;
    bool killed_main;  // connected, then its server process ends
    std::uint32_t message;
    std::string detail;
  };
  const Case cases[] = {
      {"the archive routine answers 5", true, false, false, 1000083, "5"},
      {"the main connection was never made", false, true, false, 1000088, ""},
      {"the main connection is killed", false, true, true, 1000088, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The archive's ps_orders answers 5 when asked to.
    if (c.refusing_archive) {
      Run(archive_,
          u"DO $do$ BEGIN EXECUTE regexp_replace(pg_get_functiondef('ps_orders'::regproc), "
          u"'BEGIN', 'BEGIN return_status := 5; RETURN;'); END $do$");
    }
    Database lost;
    Database* main = &db_;
    if (c.lost_main) main = &lost;
    if (c.killed_main) {
      ASSERT_TRUE(lost.Connect(scratch_params_, name_.c_str()));
      const long backend = QueryInt(lost, u"SELECT pg_backend_pid()");
      // Waits until the process is gone, so the save meets a dead connection.
      Run(db_, (u"SELECT pg_terminate_backend(" + NSquemot::ToUtf16(std::to_string(backend)) + u", 60000)").c_str());
    }
    Document& document = Document::CreateNew(*cache_);
    test_support::CapturedLog log;
    SaveOutputs outputs;
    {
      // What the failed save wrote goes with the caller's rollback.
      TransactionScope main_transaction(db_, &log_, true);
      TransactionScope archive_transaction(archive_, &log_, true);
      EXPECT_FALSE(document.current_item()->Save(*main, archive_, &log, caller_, outputs, {}, false));
    }
    const std::vector<std::string> texts = log.Texts(c.message);
    ASSERT_FALSE(texts.empty()) << test_support::Joined(log);
    if (!c.detail.empty()) EXPECT_EQ(texts, std::vector<std::string>{c.detail});
    if (c.refusing_archive) {
      Run(archive_,
          u"DO $do$ BEGIN EXECUTE regexp_replace(pg_get_functiondef('ps_orders'::regproc), "
          u"'BEGIN return_status := 5; RETURN;', 'BEGIN'); END $do$");
    }
    // The same connections save the document now.
    ASSERT_TRUE(document.current_item()->Save(db_, archive_, &log_, caller_, outputs, {}, false))
        << test_support::Joined(log_);
    EXPECT_EQ(
        Query(db_, u"SELECT count(*) FROM rt_orders WHERE pdk = " + NSquemot::ToUtf16(std::to_string(document.dkey())),
              1),
        (test_support::Rows{{"1"}}));
    Release(document);
  }
}

}  // namespace
}  // namespace vantorel
