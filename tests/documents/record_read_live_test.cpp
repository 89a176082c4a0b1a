// Documents read through the tables' read routines on the private
// PostgreSQL cluster: a root row, an array of three rows (one deleted) in
// their stored order and a grandchild array, acquired through the cache.
#include <gtest/gtest.h>

#include <QString>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "arrays/row_routines_live_fixture.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_loader.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "documents/record_row_block.h"
#include "documents/typed_field_value.h"
#include "documents/visited_items.h"
#include "foundation/text/utf.h"
#include "item_graph_fixture.h"
#include "record_value_text.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

using test_support::RecordValueText;

// Reads through ItemRecord::ReadTree on one connection; counts the reads.
class RecordReadLiveLoader final : public DocumentLoader {
 public:
  explicit RecordReadLiveLoader(Database& main) : main_(main) {}

  Database* ReadConnection(std::unique_ptr<ServerDatabase>* /*holder*/, bool /*archive*/,
                           NSquemot::GeneralLog* /*sink*/) override {
    return &main_;
  }
  bool ReadVersions(Document& /*document*/, Database& /*connection*/, NSquemot::GeneralLog* /*sink*/) override {
    return false;
  }
  bool ReadTree(DocumentItem& item, std::int64_t dkey, Database& connection, bool& found, NSquemot::GeneralLog* sink,
                const NSquemot::DateTimeFields* at) override {
    return item.root_record().ReadTree(dkey, connection, found, sink, at);
  }
  bool ResolveNewKeys(DocumentItem& item, NSquemot::GeneralLog* sink) override {
    return item.root_record().ResolveNewKeys(sink, nullptr, nullptr);
  }
  void ReportError(Database& /*connection*/, NSquemot::GeneralLog& sink) override {
    (void)sink.LogText(1000088, "read");
  }
  NSquemot::GeneralLog* InstanceLog() override { return nullptr; }

 private:
  Database& main_;
};

// Reads each thread's documents on that thread's own connection, as the
// instance's per-request connections do.
class RecordReadThreadLoader final : public DocumentLoader {
 public:
  void Assign(Database& connection) {
    const std::lock_guard<std::mutex> lock(mutex_);
    connections_[std::this_thread::get_id()] = &connection;
  }
  Database* ReadConnection(std::unique_ptr<ServerDatabase>* /*holder*/, bool /*archive*/,
                           NSquemot::GeneralLog* /*sink*/) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = connections_.find(std::this_thread::get_id());
    return found != connections_.end() ? found->second : nullptr;
  }
  bool ReadVersions(Document& /*document*/, Database& /*connection*/, NSquemot::GeneralLog* /*sink*/) override {
    return false;
  }
  bool ReadTree(DocumentItem& item, std::int64_t dkey, Database& connection, bool& found, NSquemot::GeneralLog* sink,
                const NSquemot::DateTimeFields* at) override {
    tree_reads.fetch_add(1);
    return item.root_record().ReadTree(dkey, connection, found, sink, at);
  }
  bool ResolveNewKeys(DocumentItem& item, NSquemot::GeneralLog* sink) override {
    return item.root_record().ResolveNewKeys(sink, nullptr, nullptr);
  }
  void ReportError(Database& /*connection*/, NSquemot::GeneralLog& sink) override {
    (void)sink.LogText(1000088, "read");
  }
  NSquemot::GeneralLog* InstanceLog() override { return nullptr; }

  std::atomic<int> tree_reads{0};

 private:
  std::mutex mutex_;
  std::map<std::thread::id, Database*> connections_;
};

class RecordReadLiveTest : public test_support::LiveRowRoutines {
 protected:
  void Fill() {
    Run(db_, u"INSERT INTO rt_orders (pdk, title, due, xc_auth) VALUES (1, 'first order', '2026-03-01 08:00', 7)");
    Run(db_,
        u"INSERT INTO rt_orders_items (psk, tdk, tak, qty, __order__, __deleted__) VALUES "
        u"(11, 1, 1, 1.5, 3, false), (12, 1, 1, 2, 1, false), (13, 1, 1, 3.25, 2, true)");
    Run(db_,
        u"INSERT INTO rt_orders_items_notes (psk, tdk, tak, note, __order__, __deleted__) VALUES "
        u"(21, 1, 11, 'under eleven', 1, false)");
  }
  FieldDefinition& FieldOf(ArrayDefinition& array, std::u16string_view name) { return Field(array, name); }

  // Orders link a user through fdk1, shown by an attached node; the users
  // type gets a cache of its own that reads through the same loader.
  void AddUserLink() {
    fdk1_ =
        &model_.Add(*model_.root, u"fdk1", data_type::kNumKey, 0, option_flag::kNullable, 0, role_flag::kForeignKey);
    Present(fdk1_->settings->current_presence, {1});
    fdk1_->join_target = users_->key_field;
  }
  void AttachUser(DocumentLoader& loader) {
    user_node_ = &model_.builder.Attached(*model_.root, 20);
    user_node_->target = users_;
    user_node_->key_field = fdk1_;
    user_login_ = &model_.builder.AttachedField(*user_node_, 900, FieldOf(*users_, u"login"));
    auto users_cache = std::make_unique<DocumentCache>(users_->document_type());
    users_cache->set_loader(&loader);
    users_cache_ = users_cache.get();
    users_->document_type().documents = std::move(users_cache);
  }

  // Orders link another order through fdk1.
  void AddOrderLink() {
    fdk1_ =
        &model_.Add(*model_.root, u"fdk1", data_type::kNumKey, 0, option_flag::kNullable, 0, role_flag::kForeignKey);
    Present(fdk1_->settings->current_presence, {1});
    fdk1_->join_target = model_.root->key_field;
  }
  // Puts `seconds` of pg_sleep at the start of the read routine
  // `name`(bigint); RestoreRead takes it out again.
  void SlowRead(const std::u16string& name, int seconds) {
    EditRead(name, u"'BEGIN'", u"'BEGIN PERFORM pg_sleep(" + NSquemot::ToUtf16(std::to_string(seconds)) + u");'");
  }
  void RestoreRead(const std::u16string& name) { EditRead(name, u"'BEGIN PERFORM pg_sleep\\([0-9]+\\);'", u"'BEGIN'"); }
  // Replaces the first match of `pattern` in the routine's definition.
  void EditRead(const std::u16string& name, const std::u16string& pattern, const std::u16string& replacement) {
    Run(db_, (u"DO $do$ BEGIN EXECUTE regexp_replace(pg_get_functiondef('" + name + u"(bigint)'::regprocedure), " +
              pattern + u", " + replacement + u"); END $do$")
                 .c_str());
  }

  DataFieldDefinition* fdk1_ = nullptr;
  AttachedDocumentDefinition* user_node_ = nullptr;
  AttachedFieldDefinition* user_login_ = nullptr;
  DocumentCache* users_cache_ = nullptr;
};

TEST_F(RecordReadLiveTest, ADocumentIsReadWithItsRowsInOrder) {
  ASSERT_TRUE(Pass().installed) << test_support::Joined(log_);
  Fill();
  DocumentCache cache(model_.root->document_type());
  RecordReadLiveLoader loader(db_);
  cache.set_loader(&loader);

  DocumentItem* item = nullptr;
  ASSERT_TRUE(cache.Acquire(nullptr, 1, item, &log_)) << test_support::Joined(log_);
  ASSERT_NE(item, nullptr);
  ItemRecord& root = item->root_record();
  EXPECT_EQ(root.Key(), 1);
  EXPECT_EQ(RecordValueText(root, FieldOf(*model_.root, u"title")), "first order");
  EXPECT_EQ(RecordValueText(root, FieldOf(*model_.root, u"xc_auth")), "7");

  const ChildSet* items = root.FindChildSet(*model_.items);
  ASSERT_NE(items, nullptr);
  struct Row {
    std::int64_t key;
    std::string qty;
    bool deleted;
    std::size_t notes;
  };
  const Row expected[] = {{12, "2.00", false, 0}, {13, "3.25", true, 0}, {11, "1.50", false, 1}};
  ASSERT_EQ(items->records().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].key);
    const NodeRecord& row = *items->records()[i];
    EXPECT_EQ(row.Key(), expected[i].key);
    EXPECT_EQ(RecordValueText(row, *model_.qty), expected[i].qty);
    EXPECT_EQ(row.IsDeleted(), expected[i].deleted);
    const ChildSet* notes = row.FindChildSet(*notes_);
    EXPECT_EQ(notes != nullptr ? notes->records().size() : 0U, expected[i].notes);
    if (notes != nullptr) {
      EXPECT_EQ(RecordValueText(*notes->First(), FieldOf(*notes_, u"note")), "under eleven");
      EXPECT_FALSE(notes->First()->IsDeleted());
    }
  }
  EXPECT_FALSE(item->IsWriteLockedByMe()) << "the resolution turns the load's write hold into a read hold";
  item->ReleaseReadLockTree();

  DocumentItem* missing = nullptr;
  EXPECT_TRUE(cache.Acquire(nullptr, 2, missing, &log_));
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(cache.Find(2), nullptr);
  // The connection stays usable for the next read.
  DocumentItem* again = nullptr;
  ASSERT_TRUE(cache.Acquire(nullptr, 1, again, &log_));
  EXPECT_EQ(again, item);
  again->ReleaseReadLockTree();
}

// A first read makes a row's values, their text buffers among them, in one
// block the record owns; a record read again makes values of its own in
// place of those. The new values show, the list in column order holds only
// them, and the rows read again replace the old ones (ASan sees any use of
// a replaced value, or a block buffer freed as if it were the value's).
TEST_F(RecordReadLiveTest, ARecordReadAgainHoldsOnlyItsNewValues) {
  ASSERT_TRUE(Pass().installed) << test_support::Joined(log_);
  Fill();
  DocumentCache cache(model_.root->document_type());
  RecordReadLiveLoader loader(db_);
  cache.set_loader(&loader);
  DocumentItem* item = nullptr;
  ASSERT_TRUE(cache.Acquire(nullptr, 1, item, &log_)) << test_support::Joined(log_);
  ASSERT_NE(item, nullptr);
  ItemRecord& root = item->root_record();
  const std::size_t columns = root.ordered_values().size();
  ASSERT_GT(columns, 0U);
  EXPECT_EQ(RecordValueText(root, *model_.title), "first order");

  Run(db_, u"UPDATE rt_orders SET title = 'read again' WHERE pdk = 1");
  Run(db_, u"UPDATE rt_orders_items_notes SET note = 'noted again' WHERE psk = 21");
  bool found = false;
  ASSERT_TRUE(root.ReadTree(1, db_, found, &log_, nullptr)) << test_support::Joined(log_);
  EXPECT_TRUE(found);
  EXPECT_EQ(RecordValueText(root, *model_.title), "read again");
  ASSERT_EQ(root.ordered_values().size(), columns);
  for (FieldValue* value : root.ordered_values()) {
    const auto* typed = dynamic_cast<TypedFieldValue*>(value);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(root.Value(typed->field()), value) << "a listed value is no longer the record's";
  }
  EXPECT_EQ(root.Key(), 1);
  const ChildSet* items = root.FindChildSet(*model_.items);
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->records().size(), 3U);
  const NodeRecord* eleven = items->Find(11);
  ASSERT_NE(eleven, nullptr);
  const ChildSet* notes = eleven->FindChildSet(*notes_);
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(RecordValueText(*notes->First(), FieldOf(*notes_, u"note")), "noted again");
  item->ReleaseReadLockTree();
}

// Rows come a block at a time into buffers bound once per result: every row
// of a set that fills a block exactly, spills into the next one or spans
// several keeps its own key, number, null and deleted mark, and no value of
// an earlier block's row shows through in a later one.
TEST_F(RecordReadLiveTest, RowsFetchedInBlocksKeepTheirOwnValues) {
  ASSERT_TRUE(Pass().installed) << test_support::Joined(log_);
  struct Case {
    std::int64_t dkey;
    int rows;
  };
  const int block = static_cast<int>(kRecordBlockRows);
  const Case cases[] = {{1, 1}, {2, block}, {3, block + 1}, {4, 2 * block + 5}};
  for (const Case& c : cases) {
    const std::u16string dkey = NSquemot::ToUtf16(std::to_string(c.dkey));
    const std::u16string last = NSquemot::ToUtf16(std::to_string(c.rows - 1));
    Run(db_, (u"INSERT INTO rt_orders (pdk, title) VALUES (" + dkey + u", 'blocks')").c_str());
    // Row g: key dkey * 10000 + g, qty g + 0.25 (null every third row),
    // deleted every fifth, stored in reverse order.
    std::u16string rows = u"INSERT INTO rt_orders_items (psk, tdk, tak, qty, __order__, __deleted__) SELECT ";
    rows += dkey;
    rows += u" * 10000 + g, ";
    rows += dkey;
    rows += u", ";
    rows += dkey;
    rows += u", CASE WHEN g % 3 = 2 THEN NULL ELSE g + 0.25 END, ";
    rows += last;
    rows += u" - g, g % 5 = 4 FROM generate_series(0, ";
    rows += last;
    rows += u") g";
    Run(db_, rows.c_str());
  }
  DocumentCache cache(model_.root->document_type());
  RecordReadLiveLoader loader(db_);
  cache.set_loader(&loader);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    DocumentItem* item = nullptr;
    ASSERT_TRUE(cache.Acquire(nullptr, c.dkey, item, &log_)) << test_support::Joined(log_);
    ASSERT_NE(item, nullptr);
    const ChildSet* items = item->root_record().FindChildSet(*model_.items);
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->records().size(), static_cast<std::size_t>(c.rows));
    for (int i = 0; i < c.rows; ++i) {
      const int g = c.rows - 1 - i;  // read in stored order
      const NodeRecord& row = *items->records()[static_cast<std::size_t>(i)];
      ASSERT_EQ(row.Key(), c.dkey * 10000 + g) << "row " << i;
      const std::string qty = g % 3 == 2 ? "<null>" : std::to_string(g) + ".25";
      EXPECT_EQ(RecordValueText(row, *model_.qty), qty) << "row " << i;
      EXPECT_EQ(row.IsDeleted(), g % 5 == 4) << "row " << i;
    }
    item->ReleaseReadLockTree();
  }
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

TEST_F(RecordReadLiveTest, LinkedDocumentsAreReadAndShownByAttachedRecords) {
  AddUserLink();
  ASSERT_TRUE(Pass().installed) << test_support::Joined(log_);
  Run(db_, u"INSERT INTO rt_users (pdk, login) VALUES (5, 'ann')");
  // A link whose user is gone: only a database without its constraint holds one.
  Run(db_, u"ALTER TABLE rt_orders DROP CONSTRAINT fk_rt_orders_fdk1");
  Run(db_, u"INSERT INTO rt_orders (pdk, title, fdk1) VALUES (1, 'linked', 5), (2, 'dangling', 6), (3, 'none', NULL)");
  DocumentCache cache(model_.root->document_type());
  RecordReadLiveLoader loader(db_);
  cache.set_loader(&loader);
  AttachUser(loader);

  DocumentItem* item = nullptr;
  ASSERT_TRUE(cache.Acquire(nullptr, 1, item, &log_)) << test_support::Joined(log_);
  ASSERT_NE(item, nullptr);
  const ChildSet* users = item->root_record().FindChildSet(*user_node_);
  ASSERT_NE(users, nullptr);
  auto* user = static_cast<AttachedRecord*>(users->Find(5));
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(RecordValueText(*user, *user_login_), "ann");
  DocumentItem* linked = users_cache_->Find(5) != nullptr ? users_cache_->Find(5)->current_item() : nullptr;
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(user->resolved_target(), &linked->root_record());
  EXPECT_EQ(item->links_to().count(linked), 1U);
  EXPECT_EQ(linked->linked_by().count(item), 1U);
  // The load leaves the item and the linked item read-held once; releasing
  // the item's tree lets both go.
  for (DocumentItem* held : {item, linked}) {
    EXPECT_FALSE(held->IsWriteLockedByMe());
    EXPECT_EQ(held->ReaderCounter(), 2);
  }
  item->ReleaseReadLockTree();
  EXPECT_EQ(item->ReaderCounter(), 0);
  EXPECT_EQ(linked->ReaderCounter(), 0);

  // A link to a user that is not there fails the load and leaves nothing.
  DocumentItem* dangling = nullptr;
  EXPECT_FALSE(cache.Acquire(nullptr, 2, dangling, &log_));
  EXPECT_EQ(dangling, nullptr);
  EXPECT_EQ(cache.Find(2), nullptr);
  EXPECT_EQ(users_cache_->Find(6), nullptr);
  EXPECT_EQ(log_.Texts(1002015), std::vector<std::string>{"rt_orders->fdk1->6"}) << test_support::Joined(log_);

  // Without a link there is no attached record.
  DocumentItem* plain = nullptr;
  ASSERT_TRUE(cache.Acquire(nullptr, 3, plain, &log_)) << test_support::Joined(log_);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->root_record().FindChildSet(*user_node_), nullptr);
  EXPECT_TRUE(plain->links_to().empty());
  plain->ReleaseReadLockTree();
  // Unloading the user unloads the order linking it; both go together.
  (void)users_cache_->Clear();
  (void)cache.Clear();
}

TEST_F(RecordReadLiveTest, AReadOutlastingTheTimeOutFailsAndLeavesTheConnectionUsable) {
  ASSERT_TRUE(Pass().installed) << test_support::Joined(log_);
  Fill();
  SlowRead(u"pr_orders_items", 3);
  ASSERT_TRUE(db_.SetTimeout(&log_, 1)) << test_support::Joined(log_);
  DocumentCache cache(model_.root->document_type());
  RecordReadLiveLoader loader(db_);
  cache.set_loader(&loader);

  DocumentItem* item = nullptr;
  EXPECT_FALSE(cache.Acquire(nullptr, 1, item, &log_));
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(cache.Find(1), nullptr) << "nothing stays cached";
  const std::vector<std::string> reports = log_.Texts(1000080);
  ASSERT_FALSE(reports.empty()) << test_support::Joined(log_);
  EXPECT_NE(reports.front().find("57014"), std::string::npos) << test_support::Joined(log_);

  // The same connection, its time-out still set, reads the document once
  // the routine is quick again.
  RestoreRead(u"pr_orders_items");
  ASSERT_TRUE(cache.Acquire(nullptr, 1, item, &log_)) << test_support::Joined(log_);
  ASSERT_NE(item, nullptr);
  const ChildSet* items = item->root_record().FindChildSet(*model_.items);
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->records().size(), 3U);
  item->ReleaseReadLockTree();
  EXPECT_EQ(test_support::ItemWords::Of(*item), test_support::kIdleItem);
}

TEST_F(RecordReadLiveTest, TwoReadersOfDocumentsLinkingEachOtherBothEnd) {
  AddOrderLink();
  ASSERT_TRUE(Pass().installed) << test_support::Joined(log_);
  Run(db_, u"INSERT INTO rt_orders (pdk, title) VALUES (1, 'one'), (2, 'two')");
  Run(db_, u"UPDATE rt_orders SET fdk1 = 3 - pdk");
  // Each root read takes a second, so both readers hold their own document
  // when they reach the other's.
  SlowRead(u"pr_orders", 1);
  DocumentType& type = model_.root->document_type();
  test_support::LockTestContext context;
  RecordReadThreadLoader loader;
  auto owned = std::make_unique<DocumentCache>(type, &context);
  DocumentCache& cache = *owned;
  cache.set_loader(&loader);
  type.documents = std::move(owned);

  struct Reader {
    std::int64_t dkey;
    Database connection;
    test_support::CapturedLog log;
    bool answer = false;
    DocumentItem* item = nullptr;
  };
  Reader readers[2];
  readers[0].dkey = 1;
  readers[1].dkey = 2;
  for (Reader& reader : readers) ASSERT_TRUE(reader.connection.Connect(scratch_params_, name_.c_str()));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (Reader& reader : readers) {
    threads.emplace_back([&reader, &loader, &cache, &ready] {
      loader.Assign(reader.connection);
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      reader.answer = cache.Acquire(nullptr, reader.dkey, reader.item, &reader.log);
      // Let go on the reading thread, which holds what it got.
      if (reader.item != nullptr) {
        if (reader.item->IsWriteLockedByMe()) {
          ThreadVisitedItems visited;
          reader.item->ReleaseWriteLevelTree(*visited);
        } else {
          reader.item->ReleaseReadLockTree();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (Reader& reader : readers) {
    SCOPED_TRACE(reader.dkey);
    EXPECT_TRUE(reader.answer) << test_support::Joined(reader.log);
    ASSERT_NE(reader.item, nullptr);
    EXPECT_EQ(reader.item->links_to().size(), 1U);
    EXPECT_EQ(test_support::ItemWords::Of(*reader.item), test_support::kIdleItem);
    reader.connection.Disconnect();
  }
  // Two documents, three reads at least: the reader that gave way read its
  // document once in vain before the other reader loaded both.
  EXPECT_GE(loader.tree_reads.load(), 3);
  type.documents.reset();
  RestoreRead(u"pr_orders");
}

}  // namespace
}  // namespace vantorel
