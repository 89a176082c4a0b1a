// A document read on SQL Server through the scripted driver: the read
// routines of the root and of its array are called with their own call
// texts, with the date-time as a second parameter when the read is as of a
// time, and the rows they answer fill the records.
#include <gtest/gtest.h>

#include <QString>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "arrays/array_model.h"
#include "definitions/arrays/row_procedures.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_loader.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "documents/visited_items.h"
#include "foundation/sync/lock_words.h"
#include "foundation/text/utf.h"
#include "scripted_database_test.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

using test_support::FakeResultSet;

// Reads on the scripted connection, as of `at` when set.
class SqlServerReadLoader final : public DocumentLoader {
 public:
  // Keeps only a reference, so the connection must outlive the loader and every cache that reads
  // through it.
  explicit SqlServerReadLoader(Database& connection) : connection_(connection) {}
  Database* ReadConnection(std::unique_ptr<ServerDatabase>* /*holder*/, bool /*archive*/,
                           NSquemot::GeneralLog* /*sink*/) override {
    return &connection_;
  }
  bool ReadVersions(Document& /*document*/, Database& /*connection*/, NSquemot::GeneralLog* /*sink*/) override {
    // Reports success and leaves the document's version list as it is. The tests using this loader
    // acquire without a version key.
    return true;
  }
  bool ReadTree(DocumentItem& item, std::int64_t dkey, Database& connection, bool& found, NSquemot::GeneralLog* sink,
                const NSquemot::DateTimeFields* /*at*/) override {
    // The parameter named at is commented out above, so at here is the member: the test's own time
    // wins over whatever the caller passes. An unset member gives a null pointer, which is the
    // read of the current version.
    return item.root_record().ReadTree(dkey, connection, found, sink, at ? &*at : nullptr);
  }
  bool ResolveNewKeys(DocumentItem& item, NSquemot::GeneralLog* sink) override {
    return item.root_record().ResolveNewKeys(sink, nullptr, nullptr);
  }
  // Adds nothing to the log, so the messages the tests compare come from the read itself.
  void ReportError(Database& /*connection*/, NSquemot::GeneralLog& /*sink*/) override {}
  NSquemot::GeneralLog* InstanceLog() override { return instance_log; }

  // Must be set before the acquisition. ReadTree hands out a pointer into this member, so it may
  // not change while a read is running.
  std::optional<NSquemot::DateTimeFields> at;
  // Borrowed, not owned. It stays null unless a test wants to see what goes to the instance's log.
  NSquemot::GeneralLog* instance_log = nullptr;

 private:
  Database& connection_;
};

class RecordReadSqlServer : public test_support::ScriptedDatabaseTest {};

// Gives role 1 every listed array and all their fields, which gives the
// read routines their columns.
void ShowEverythingToRoleOne(std::initializer_list<ArrayDefinition*> arrays) {
  for (ArrayDefinition* array : arrays) {
    // Leaves exactly one entry with the value 1, whatever the list held before. That fits the role
    // count of 1 the tests set.
    array->settings->current_presence.assign(1, 1);
    // The array's own presence is not enough: with the fields left out, the read routines have no
    // columns and an acquisition fails.
    for (auto& [id, field] : array->fields) field->settings->current_presence.assign(1, 1);
  }
}

// Gives each type a document cache that reads through `loader`.
void InstallReadCaches(DocumentLoader& loader, std::initializer_list<DocumentType*> types) {
  for (DocumentType* type : types) {
    auto cache = std::make_unique<DocumentCache>(*type);
    // The loader has to be set before the move below, after which the local pointer is empty. The
    // cache borrows the loader while the type owns the cache, so the type's cache must go before
    // the loader does.
    cache->set_loader(&loader);
    type->documents = std::move(cache);
  }
}

// Gives the same text for a field the record has no value for and for a value that is null, so a
// check for "<null>" does not tell the two apart.
std::string SqlServerText(const NodeRecord& record, const FieldDefinition& field) {
  const FieldValue* value = record.Value(field);
  if (value == nullptr || value->IsNull()) return "<null>";
  QString text;
  value->ToText(text);
  return text.toStdString();
}

// What the driver ran, one text a line, for failure messages.
std::string SqlServerCalls(test_support::FakeOdbcDriver& driver) {
  // Takes the driver's mutex, which is not recursive: a caller must not hold it already.
  const std::lock_guard<std::mutex> lock(driver.mutex);
  std::string lines;
  for (const std::u16string& text : driver.executed) lines += NSquemot::ToUtf8(text) + "\n";
  return lines;
}

// One row of `routine`'s result: the cells of the columns named in
// `cells`, NULL for the others.
std::vector<std::optional<std::u16string>> SqlServerRow(const RoutineDescriptor& routine,
                                                        const std::map<std::u16string, std::u16string>& cells) {
  std::vector<std::optional<std::u16string>> row;
  // Walks the routine's columns, not the given cells, so each cell lands at the position the
  // result set declares. With pdk and title given, a due column becomes NULL. A name the routine
  // has no column for is dropped silently, and the routine must have at least one result set.
  for (const ResultColumn& column : routine.result_sets.front().columns) {
    const auto found = cells.find(column.name);
    row.push_back(found != cells.end() ? std::optional<std::u16string>(found->second) : std::nullopt);
  }
  return row;
}

SQLSMALLINT SqlServerColumns(const RoutineDescriptor& routine) {
  // Counts the same list SqlServerRow walks, so the declared width of a scripted result and the
  // length of its rows agree.
  return static_cast<SQLSMALLINT>(routine.result_sets.front().columns.size());
}

TEST_F(RecordReadSqlServer, EachRoutineIsCalledWithItsOwnText) {
  struct Case {
    const char* name;
    bool as_of_time;
    std::vector<std::u16string> calls;
  };
  // The order within calls matters: entry 0 is the root's call and entry 1 the array's. The texts
  // serve both as the keys the answers are filed under and as the sequence expected from the
  // driver.
  const Case cases[] = {
      {"the current version", false, {u"{call pr_orders(?)}", u"{call pr_orders_items(?)}"}},
      {"as of a date-time", true, {u"{call pr_orders(?,?)}", u"{call pr_orders_items(?,?)}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ArrayModel model;
    // Role 1 has both arrays and every field, which gives the routines
    // their columns.
    model.test.context().set_role_count(1);
    ShowEverythingToRoleOne({model.root, model.items});
    DocumentCache cache(model.root->document_type());
    SqlServerReadLoader loader(db_);
    cache.set_loader(&loader);
    // Set before the acquisition and only in the second case; the first leaves it empty and so
    // reads the current version.
    if (c.as_of_time) loader.at = NSquemot::DateTimeFields{2026, 3, 14, 15, 9, 26, 535000000};
    // Asked for only after the fields were shown to role 1, because the columns of the scripted
    // rows below are taken from these descriptors.
    const RowRoutines orders = ArrayRowRoutines(*model.root);
    const RowRoutines items = ArrayRowRoutines(*model.items);
    // Both operands are members of the locals above, so this refers to them without a copy and
    // stays valid to the end of the loop body.
    const RoutineDescriptor& order_read = c.as_of_time ? orders.archive_read : orders.main_read;
    const RoutineDescriptor& item_read = c.as_of_time ? items.archive_read : items.main_read;
    {
      // The inner block ends the lock before the acquisition. SqlServerCalls in the failure
      // message locks the same mutex and would otherwise lock it twice on one thread.
      const std::lock_guard<std::mutex> lock(driver_.mutex);
      // The driver belongs to the fixture and outlives a case. If the records stayed, the first
      // case's two keys would be counted again in the second, giving 4 where 2 are expected.
      driver_.executed.clear();
      driver_.bound_parameters.clear();
      driver_.responses.clear();
      // The answer is filed under the exact call text, so the texts with one and with two
      // parameters have separate answers. The due cell is not given and therefore arrives as NULL,
      // which is checked further down.
      driver_.responses[c.calls[0]].sets = {FakeResultSet{
          SqlServerColumns(order_read), {SqlServerRow(order_read, {{u"pdk", u"7"}, {u"title", u"Order"}})}}};
      // Two rows in the routine's order (not the keys'), the second deleted.
      driver_.responses[c.calls[1]].sets = {FakeResultSet{
          SqlServerColumns(item_read),
          {SqlServerRow(item_read, {{u"psk", u"22"}, {u"tdk", u"7"}, {u"tak", u"7"}, {u"__deleted__", u"0"}}),
           SqlServerRow(item_read, {{u"psk", u"21"}, {u"tdk", u"7"}, {u"tak", u"7"}, {u"__deleted__", u"1"}})}}};
    }
    DocumentItem* item = nullptr;
    ASSERT_TRUE(cache.Acquire(nullptr, 7, item, &log_)) << test_support::Joined(log_) << SqlServerCalls(driver_);
    ASSERT_NE(item, nullptr);
    std::vector<std::string> calls;
    std::vector<test_support::FakeBoundParameter> parameters;
    {
      // Copies what is needed under the lock, so that the comparisons below run without it.
      const std::lock_guard<std::mutex> lock(driver_.mutex);
      for (const std::u16string& text : driver_.executed) {
        // Other statements the driver ran are left out of the comparison, but the length limit
        // below holds for them too.
        if (text.starts_with(u"{call ")) calls.push_back(NSquemot::ToUtf8(text));
        EXPECT_LE(text.size(), 145U);
      }
      parameters = driver_.bound_parameters;
    }
    std::vector<std::string> wanted;
    for (const std::u16string& text : c.calls) wanted.push_back(NSquemot::ToUtf8(text));
    // Comparing whole lists checks the order and the number at once: the root's routine first,
    // then the array's, and no call beyond these two.
    EXPECT_EQ(calls, wanted);
    // Every call binds the key as a big integer and, as of a time, the
    // date-time as a timestamp of 23 characters with 3 digits.
    std::size_t keys = 0;
    std::size_t times = 0;
    for (const test_support::FakeBoundParameter& parameter : parameters) {
      if (parameter.number == 1) {
        EXPECT_EQ(parameter.c_type, SQL_C_SBIGINT);
        EXPECT_EQ(parameter.sql_type, SQL_BIGINT);
        ++keys;
      } else if (parameter.number == 2) {
        EXPECT_EQ(parameter.c_type, SQL_C_TYPE_TIMESTAMP);
        EXPECT_EQ(parameter.sql_type, SQL_TYPE_TIMESTAMP);
        EXPECT_EQ(parameter.column_size, 23U);
        EXPECT_EQ(parameter.digits, 3);
        ++times;
      }
    }
    // The two calls bind 2 keys in either case, and 0 times for the current version or 2 as of a
    // time. The totals are needed because the checks in the loop would also pass if nothing had
    // been bound.
    EXPECT_EQ(keys, c.calls.size());
    EXPECT_EQ(times, c.as_of_time ? c.calls.size() : 0U);

    const ItemRecord& root = item->root_record();
    EXPECT_EQ(SqlServerText(root, *model.title), "Order");
    EXPECT_EQ(SqlServerText(root, *model.due), "<null>");
    const ChildSet* rows = root.FindChildSet(*model.items);
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->records().size(), 2U);
    // Key 22 comes before 21 just as the routine answered them; a load that sorted its rows by key
    // would fail here.
    EXPECT_EQ(rows->records()[0]->Key(), 22);
    EXPECT_FALSE(rows->records()[0]->IsDeleted());
    EXPECT_EQ(rows->records()[1]->Key(), 21);
    EXPECT_TRUE(rows->records()[1]->IsDeleted());
    // The caller may end up with a write hold or a read hold, and each has its own release call,
    // so the item is asked which one it is. The hold is let go before the cache is cleared.
    if (item->IsWriteLockedByMe()) {
      ThreadVisitedItems visited;
      item->ReleaseWriteLevelTree(*visited);
    } else {
      item->ReleaseReadLockTree();
    }
    (void)cache.Clear();
  }
}

// Routines built while no role had the type's fields give no columns: the
// read fails and says which routine it could not use, in the caller's log
// and the instance's, and nothing is called or cached.
TEST_F(RecordReadSqlServer, AReadRoutineWithoutColumnsFailsWithAMessage) {
  test_support::ArrayModel model;
  model.test.context().set_role_count(1);
  // Shows the arrays but none of their fields to role 1, which is the state that leaves a routine
  // without columns.
  for (ArrayDefinition* array : {model.root, model.items}) array->settings->current_presence.assign(1, 1);
  // Having no columns may mean no result set at all or a first one that is empty. The order of the
  // two tests matters, since front() must not be called on an empty list.
  ASSERT_TRUE(ArrayRowRoutines(*model.root).main_read.result_sets.empty() ||
              ArrayRowRoutines(*model.root).main_read.result_sets.front().columns.empty());
  DocumentCache cache(model.root->document_type());
  SqlServerReadLoader loader(db_);
  test_support::CapturedLog instance_log;
  loader.instance_log = &instance_log;
  cache.set_loader(&loader);
  {
    // Forgets what ran before this point, so the search at the end sees only what the acquisition
    // sent.
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    driver_.executed.clear();
  }
  DocumentItem* item = nullptr;
  // A failed read answers false. That differs from a document that does not exist, for which
  // Acquire answers true with a null item.
  EXPECT_FALSE(cache.Acquire(nullptr, 7, item, &log_));
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(cache.Find(7), nullptr);
  // The whole list is compared: one message, naming the root's routine. The array's routine is not
  // named, although it has no columns either.
  EXPECT_EQ(log_.Texts(1000993), std::vector<std::string>{"pr_orders"}) << test_support::Joined(log_);
  EXPECT_EQ(instance_log.Texts(1000993), std::vector<std::string>{"pr_orders"});
  EXPECT_EQ(SqlServerCalls(driver_).find("{call"), std::string::npos) << SqlServerCalls(driver_);
}

// A load calls one read routine for the root, one for each child array of
// every record that has child arrays (not one per row), and one for the
// root of each linked document; an acquisition of the cached document
// calls none.
TEST_F(RecordReadSqlServer, ALoadCallsOneRoutinePerRecordWithChildren) {
  test_support::ArrayModel model;
  model.test.context().set_role_count(1);
  // The notes hang below the items and the extras below the root. The number of notes calls
  // therefore grows with the item rows, while the extras take one call however many rows they
  // have.
  ArrayDefinition& notes = model.builder.Array(*model.items, 12, u"rt_orders_items_notes");
  ArrayDefinition& extras = model.builder.Array(*model.root, 13, u"rt_orders_extras");
  for (ArrayDefinition* array : {&notes, &extras}) {
    array->key_field = &model.Add(*array, u"psk", data_type::kNumKey, 0, 0, key_flag::kPrimaryKey);
    model.Add(*array, u"tdk", data_type::kNumKey, 0, 0, 0, role_flag::kOwnerKey);
    model.Add(*array, u"tak", data_type::kNumKey, 0, 0, 0, role_flag::kOwnerKey);
    model.Add(*array, u"label", data_type::kVarc, 20);
  }
  // Nullable, so the case without a link can leave the column NULL.
  DataFieldDefinition& user_link =
      model.Add(*model.root, u"fdk1", data_type::kNumKey, 0, option_flag::kNullable, 0, role_flag::kForeignKey);
  // Built on the same test model as the orders, so the role count of 1 set above holds for the
  // users too.
  test_support::ModelBuilder users(model.test, u"x_users");
  ArrayDefinition& user_root = users.Root(1, u"rt_users");
  DataFieldDefinition& user_key = users.Field(user_root, 90, u"pdk");
  user_key.data_type = data_type::kNumKey;
  user_key.key_flags = key_flag::kPrimaryKey;
  user_root.key_field = &user_key;
  users.Register();
  user_link.join_target = &user_key;
  // Has to come before the routines are asked for below, and has to name all five arrays: each
  // one's read routine takes part in the load.
  ShowEverythingToRoleOne({model.root, model.items, &notes, &extras, &user_root});
  SqlServerReadLoader loader(db_);
  DocumentType& orders_type = model.root->document_type();
  DocumentType& users_type = user_root.document_type();
  InstallReadCaches(loader, {&orders_type, &users_type});
  // The cast is right because InstallReadCaches has just put a DocumentCache into each type. The
  // references are good only until the types' caches are reset at the end.
  auto& orders = static_cast<DocumentCache&>(*orders_type.documents);
  auto& user_cache = static_cast<DocumentCache&>(*users_type.documents);
  // Copies, so the descriptors do not depend on the objects ArrayRowRoutines returned.
  const RoutineDescriptor order_read = ArrayRowRoutines(*model.root).main_read;
  const RoutineDescriptor item_read = ArrayRowRoutines(*model.items).main_read;
  const RoutineDescriptor note_read = ArrayRowRoutines(notes).main_read;
  const RoutineDescriptor extra_read = ArrayRowRoutines(extras).main_read;
  const RoutineDescriptor user_read = ArrayRowRoutines(user_root).main_read;

  using Cells = std::map<std::u16string, std::u16string>;
  struct Case {
    const char* name;
    std::int64_t dkey;
    std::vector<std::int64_t> items;  // one notes call each
    std::size_t extras;
    bool linked;
    std::map<std::string, int> calls;
  };
  // The first case adds up to 1 + 1 + 3 + 1 + 1 = 7 calls, the 3 being one notes call for each of
  // the items 21, 22 and 23. The second has 3: without item rows there is no record to read notes
  // for, and without a link no user. The maps are compared whole, so a routine left out here must
  // not be called at all.
  const Case cases[] = {
      {"three items, two extras and a linked user",
       1,
       {21, 22, 23},
       2,
       true,
       {{"{call pr_orders(?)}", 1},
        {"{call pr_orders_items(?)}", 1},
        {"{call pr_orders_items_notes(?)}", 3},
        {"{call pr_orders_extras(?)}", 1},
        {"{call pr_users(?)}", 1}}},
      {"empty arrays, no link",
       2,
       {},
       0,
       false,
       {{"{call pr_orders(?)}", 1}, {"{call pr_orders_items(?)}", 1}, {"{call pr_orders_extras(?)}", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string dkey = NSquemot::ToUtf16(std::to_string(c.dkey));
    {
      const std::lock_guard<std::mutex> lock(driver_.mutex);
      // Cleared once per case and not between the two rounds, because the second round relies on
      // the first one's calls still being counted.
      driver_.executed.clear();
      driver_.responses.clear();
      Cells root{{u"pdk", dkey}, {u"title", u"Order"}};
      // Without this cell SqlServerRow fills fdk1 with NULL, so the order links nobody.
      if (c.linked) root[u"fdk1"] = u"5";
      driver_.responses[u"{call pr_orders(?)}"].sets = {
          FakeResultSet{SqlServerColumns(order_read), {SqlServerRow(order_read, root)}}};
      FakeResultSet items{SqlServerColumns(item_read), {}};
      for (const std::int64_t key : c.items) {
        items.rows.push_back(SqlServerRow(item_read, {{u"psk", NSquemot::ToUtf16(std::to_string(key))},
                                                      {u"tdk", dkey},
                                                      {u"tak", dkey},
                                                      {u"__deleted__", u"0"}}));
      }
      driver_.responses[u"{call pr_orders_items(?)}"].sets = {items};
      // Every item gets the same empty answer. The notes calls are counted by their text, so they
      // need no rows.
      driver_.responses[u"{call pr_orders_items_notes(?)}"].sets = {FakeResultSet{SqlServerColumns(note_read), {}}};
      FakeResultSet extra_rows{SqlServerColumns(extra_read), {}};
      for (std::size_t i = 0; i < c.extras; ++i) {
        // The keys run on from 31, so two extras become 31 and 32.
        extra_rows.rows.push_back(SqlServerRow(extra_read, {{u"psk", NSquemot::ToUtf16(std::to_string(31 + i))},
                                                            {u"tdk", dkey},
                                                            {u"tak", dkey},
                                                            {u"__deleted__", u"0"}}));
      }
      driver_.responses[u"{call pr_orders_extras(?)}"].sets = {extra_rows};
      // Answered in the case without a link as well, so a needless read of the user would show up
      // as a wrong count.
      driver_.responses[u"{call pr_users(?)}"].sets = {
          FakeResultSet{SqlServerColumns(user_read), {SqlServerRow(user_read, {{u"pdk", u"5"}})}}};
    }
    // A text that never ran has no entry, which lets the result be compared directly with a case's
    // map. It locks the driver's mutex, so it must be called without that lock held.
    const auto count_calls = [this] {
      std::map<std::string, int> calls;
      const std::lock_guard<std::mutex> lock(driver_.mutex);
      for (const std::u16string& text : driver_.executed) {
        if (text.starts_with(u"{call ")) ++calls[NSquemot::ToUtf8(text)];
      }
      return calls;
    };

    // Both rounds expect the same totals. The driver's list is not cleared in between, so a single
    // routine called again for the cached document would turn its 1 into a 2.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "cold" : "cached");
      DocumentItem* item = nullptr;
      ASSERT_TRUE(orders.Acquire(nullptr, c.dkey, item, &log_))
          << test_support::Joined(log_) << SqlServerCalls(driver_);
      ASSERT_NE(item, nullptr);
      const ChildSet* rows = item->root_record().FindChildSet(*model.items);
      // An array without rows may have no child set at all, and that counts as 0 rows here.
      EXPECT_EQ(rows != nullptr ? rows->records().size() : 0U, c.items.size());
      const ChildSet* extra_set = item->root_record().FindChildSet(extras);
      EXPECT_EQ(extra_set != nullptr ? extra_set->records().size() : 0U, c.extras);
      // User 5 is expected in the cache exactly when this case links it. This holds because both
      // caches are cleared after each case; otherwise the first case's user would still be found
      // in the second.
      EXPECT_EQ(user_cache.Find(5) != nullptr, c.linked);
      EXPECT_EQ(count_calls(), c.calls) << SqlServerCalls(driver_);
      if (item->IsWriteLockedByMe()) {
        ThreadVisitedItems visited;
        item->ReleaseWriteLevelTree(*visited);
      } else {
        item->ReleaseReadLockTree();
      }
    }
    (void)orders.Clear();
    (void)user_cache.Clear();
  }
  // The types outlive the loader, since locals go in reverse order of declaration. Dropping the
  // caches here keeps them from outliving the loader they point to.
  orders_type.documents.reset();
  users_type.documents.reset();
}

// Reads as of the version's own time; every document has one version,
// written at `written`.
class SqlServerVersionLoader final : public DocumentLoader {
 public:
  SqlServerVersionLoader(Database& connection, const NSquemot::DateTimeFields& written)
      : connection_(connection), written_(written) {}
  Database* ReadConnection(std::unique_ptr<ServerDatabase>* /*holder*/, bool /*archive*/,
                           NSquemot::GeneralLog* /*sink*/) override {
    return &connection_;
  }
  bool ReadVersions(Document& document, Database& /*connection*/, NSquemot::GeneralLog* /*sink*/) override {
    // The entry is created when it is not there yet and otherwise filled with the same values, so
    // reading the versions again does not add a second one.
    VersionEntry& entry = document.versions()[1];
    entry.version_key = 1;
    entry.history_time = written_;
    return true;
  }
  bool ReadTree(DocumentItem& item, std::int64_t dkey, Database& connection, bool& found, NSquemot::GeneralLog* sink,
                const NSquemot::DateTimeFields* at) override {
    // Passes on the time it is given, unlike SqlServerReadLoader, which puts its own in place of
    // it.
    return item.root_record().ReadTree(dkey, connection, found, sink, at);
  }
  bool ResolveNewKeys(DocumentItem& item, NSquemot::GeneralLog* sink) override {
    return item.root_record().ResolveNewKeys(sink, nullptr, nullptr);
  }
  void ReportError(Database& /*connection*/, NSquemot::GeneralLog& /*sink*/) override {}
  NSquemot::GeneralLog* InstanceLog() override { return nullptr; }

 private:
  Database& connection_;
  // A copy, so the time given to the constructor need not live on.
  NSquemot::DateTimeFields written_;
};

// Version 1 of order 1 links user 5, whose version at that time links
// order 1 back: the read of the user's version comes round to the order's
// version still being read. The level that adds to it is given back, so
// the caller gets the version held once and both versions end idle.
TEST_F(RecordReadSqlServer, VersionsLinkingEachOtherEndIdle) {
  test_support::ArrayModel model;
  model.test.context().set_role_count(1);
  DataFieldDefinition& user_link =
      model.Add(*model.root, u"fdk1", data_type::kNumKey, 0, option_flag::kNullable, 0, role_flag::kForeignKey);
  test_support::ModelBuilder users(model.test, u"x_users");
  ArrayDefinition& user_root = users.Root(1, u"rt_users");
  DataFieldDefinition& user_key = users.Field(user_root, 90, u"pdk");
  user_key.data_type = data_type::kNumKey;
  user_key.key_flags = key_flag::kPrimaryKey;
  user_root.key_field = &user_key;
  // Closes the circle: fdk1 leads from the order to the user's key, fdk2 from the user back to the
  // order's key.
  DataFieldDefinition& order_link = users.Field(user_root, 91, u"fdk2");
  order_link.data_type = data_type::kNumKey;
  order_link.option_flags = option_flag::kNullable;
  order_link.role_flags = role_flag::kForeignKey;
  order_link.join_target = model.root->key_field;
  users.Register();
  user_link.join_target = &user_key;
  ShowEverythingToRoleOne({model.root, model.items, &user_root});
  const NSquemot::DateTimeFields written{2026, 3, 14, 15, 9, 26, 535000000};
  SqlServerVersionLoader loader(db_, written);
  DocumentType& orders_type = model.root->document_type();
  DocumentType& users_type = user_root.document_type();
  InstallReadCaches(loader, {&orders_type, &users_type});
  auto& orders = static_cast<DocumentCache&>(*orders_type.documents);
  auto& user_cache = static_cast<DocumentCache&>(*users_type.documents);
  // Reading a version passes a date-time as well, so the rows must have the columns of the archive
  // routines and be filed under the texts with two parameters.
  const RoutineDescriptor order_read = ArrayRowRoutines(*model.root).archive_read;
  const RoutineDescriptor user_read = ArrayRowRoutines(user_root).archive_read;
  {
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    driver_.responses.clear();
    // The rows link order 1 to user 5 and user 5 to order 1. The answers depend on the call text
    // alone and not on the bound key or time.
    driver_.responses[u"{call pr_orders(?,?)}"].sets = {FakeResultSet{
        SqlServerColumns(order_read), {SqlServerRow(order_read, {{u"pdk", u"1"}, {u"title", u"O"}, {u"fdk1", u"5"}})}}};
    driver_.responses[u"{call pr_users(?,?)}"].sets = {
        FakeResultSet{SqlServerColumns(user_read), {SqlServerRow(user_read, {{u"pdk", u"5"}, {u"fdk2", u"1"}})}}};
  }

  DocumentItem* item = nullptr;
  // The last argument is the version key and matches the one entry the loader's ReadVersions
  // makes.
  ASSERT_TRUE(orders.Acquire(nullptr, 1, item, &log_, 1)) << test_support::Joined(log_) << SqlServerCalls(driver_);
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->IsHistory());
  Document* user = user_cache.Find(5);
  ASSERT_NE(user, nullptr);
  // Throws, and so fails the test, if the user's version 1 was never entered. The pointer is
  // borrowed from the version entry and is used only before the caches are cleared.
  DocumentItem* user_version = user->versions().at(1).item.get();
  ASSERT_NE(user_version, nullptr);
  EXPECT_EQ(item->links_to().count(user_version), 1U);
  EXPECT_EQ(user_version->links_to().count(item), 1U) << "the circle closes on the version being read";
  // The recursion part of the guard is 1 under this thread's write hold and 0 under a read hold. A
  // level left over from coming round the circle would make it 2.
  EXPECT_EQ(item->Guard() & NSquemot::kRecursionMask, item->IsWriteLockedByMe() ? 1 : 0) << "held once";
  if (item->IsWriteLockedByMe()) {
    ThreadVisitedItems visited;
    item->ReleaseWriteLevelTree(*visited);
  } else {
    item->ReleaseReadLockTree();
  }
  // Only the order's version was released above, so the user's version can be idle only if that
  // release reached it through the link. No reader, guard or pin may remain on either.
  for (DocumentItem* version : {item, user_version}) {
    EXPECT_EQ(version->ReaderCounter(), 0);
    EXPECT_EQ(version->Guard(), 0);
    EXPECT_EQ(version->PinCount(), 0);
  }
  (void)orders.Clear();
  (void)user_cache.Clear();
  // Both caches point to the loader, which is destroyed before the types are, so they are dropped
  // while it still exists.
  orders_type.documents.reset();
  users_type.documents.reset();
}

}  // namespace
}  // namespace vantorel
