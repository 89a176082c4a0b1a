// Documents saved on SQL Server through the scripted driver: the call texts
// of the save routines in the order the records are written, the parameters
// as bound (numbers, types, sizes, the values the save fills), the history
// options and who receives them, and a save routine that refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "arrays/array_model.h"
#include "database/server_database.h"
#include "definitions/fields/key_sequence.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/field_value.h"
#include "documents/history/history_stamp.h"
#include "documents/node_record.h"
#include "documents/save/save_caller.h"
#include "documents/save/save_host.h"
#include "documents/save/save_outputs.h"
#include "foundation/text/utf.h"
#include "scripted_database_test.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

using test_support::FakeBoundParameter;

// The orders model with the columns a save fills, a grandchild array of
// notes below the items, and a trigger procedure on the items.
class SaveModel {
 public:
  // Builds the model in the order the tests count on: the added root columns become call
  // parameters in the order they are added, so after status, pdk, title and due, xc_auth is found
  // at index 4 and xc_chtm at index 9. Adding a column or moving one shifts the indices and the
  // number of question marks in the expected call texts.
  SaveModel() {
    test_support::ArrayModel& m = model;
    m.root->key_field->value_spec = KeySequence{};
    m.items->key_field->value_spec = KeySequence{};
    author = &m.Add(*m.root, u"xc_auth", data_type::kNumKey, 0, option_flag::kNullable | option_flag::kAuthor);
    last_author = &m.Add(*m.root, u"xc_lauth", data_type::kNumKey);
    last_author->system_flags = system_flag::kLastAuthor;
    real_author = &m.Add(*m.root, u"xc_rauth", data_type::kNumKey);
    real_author->system_flags = system_flag::kReaderAuth;
    division = &m.Add(*m.root, u"xc_div", data_type::kNumKey, 0, option_flag::kNullable, 0, role_flag::kDivision);
    created = &m.Add(*m.root, u"xc_crdt", data_type::kDate, 0, option_flag::kNullable, key_flag::kCreationDate);
    changed = &m.Add(*m.root, u"xc_chtm", data_type::kTime, 0, option_flag::kNullable, key_flag::kChangeTime);
    notes = &m.builder.Array(*m.items, 12, u"rt_orders_items_notes");
    notes->key_field = &m.Add(*notes, u"psk", data_type::kNumKey, 0, 0, key_flag::kPrimaryKey);
    notes->key_field->value_spec = KeySequence{};
    m.Add(*notes, u"tdk", data_type::kNumKey, 0, 0, 0, role_flag::kOwnerKey);
    m.Add(*notes, u"tak", data_type::kNumKey, 0, 0, 0, role_flag::kOwnerKey);
    note = &m.Add(*notes, u"note", data_type::kVarc, 20);
    // The tests look for this name among the trigger procedures a save collects. The root and the
    // notes are given no name here, so a save that writes one item row yields exactly one
    // procedure.
    m.items->procedure_name = u"tr_items";
    // Runs after the last column was added so that it reaches each field of the three arrays,
    // those the base model brought along included. A field added below this loop would not get its
    // presence set here.
    for (ArrayDefinition* array : {m.root, m.items, notes}) {
      array->settings->current_presence.assign(1, 1);
      for (auto& [id, field] : array->fields) field->settings->current_presence.assign(1, 1);
    }
    cache = std::make_unique<DocumentCache>(m.root->document_type());
  }

  test_support::ArrayModel model;
  DataFieldDefinition* author = nullptr;
  DataFieldDefinition* last_author = nullptr;
  DataFieldDefinition* real_author = nullptr;
  DataFieldDefinition* division = nullptr;
  DataFieldDefinition* created = nullptr;
  DataFieldDefinition* changed = nullptr;
  ArrayDefinition* notes = nullptr;
  DataFieldDefinition* note = nullptr;
  // Declared after the model, so it is destroyed before the model it was built from.
  std::unique_ptr<DocumentCache> cache;
};

// Adds a row under the parent and returns it. The reference is taken before the pointer is moved
// into the child set, because the pointer is empty afterwards while the row itself stays where it
// is. The key can be read at once, since the constructor has already given the row its values.
ItemRecord& AddSavedRow(DocumentItem& item, NodeRecord& parent, const NodeDefinition& node) {
  auto row = std::make_unique<ItemRecord>(&item, node, &parent, ItemRecord::WithValues{});
  ItemRecord& added = *row;
  parent.ChildSetOf(node).Add(*added.Key(), std::move(row));
  // A row the change XML adds comes marked as changed.
  added.key_value()->MarkChanged();
  return added;
}

// The helpers take the driver's lock for each access and hand out copies, so a test can examine a
// save's calls while the driver goes on recording. A typical test calls Forget, scripts an Answer,
// saves, and then compares Executed and Bound.
class DocumentSaveSqlServer : public test_support::ScriptedDatabaseTest {
 protected:
  std::vector<std::string> Executed() {
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    std::vector<std::string> texts;
    for (const std::u16string& text : driver_.executed) texts.push_back(NSquemot::ToUtf8(text));
    return texts;
  }
  std::vector<FakeBoundParameter> Bound() {
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    return driver_.bound_parameters;
  }
  // Clears only what was recorded. Scripted answers stay in force, so a test that needs the
  // default answers back has to empty the responses itself.
  void Forget() {
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    driver_.executed.clear();
    driver_.bound_parameters.clear();
  }
  // The answer is found by the complete call text, so the number of question marks must match too.
  // The values go to the call's output parameters in order: the status comes first, and for the
  // archive root the history id is second.
  void Answer(const char16_t* text, std::vector<std::int64_t> outputs) {
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    driver_.responses[text].outputs = {std::move(outputs)};
  }

  // The parameters of the n-th call (from 0), split at each status.
  static std::vector<std::vector<FakeBoundParameter>> Calls(const std::vector<FakeBoundParameter>& bound) {
    std::vector<std::vector<FakeBoundParameter>> calls;
    for (const FakeBoundParameter& parameter : bound) {
      // Parameter 1 is the status marker in front of the call, so it opens a new group. Numbers 1
      // to 10 followed by 1 to 19 give two calls with 10 and 19 entries, and index i within a call
      // holds parameter i + 1. The first recorded parameter must have number 1, or there would be
      // no group to append to.
      if (parameter.number == 1) calls.emplace_back();
      calls.back().push_back(parameter);
    }
    return calls;
  }

  // The bound parameters show 31 as the author and 5 as the division. There is no impersonator, so
  // xc_rauth is bound as null unless a test sets one on a copy.
  SaveCaller caller_{31, 5, std::nullopt, nullptr};
};

// Yields 0 when the bound data is not exactly eight bytes, so a key bound in another width fails a
// comparison with a non-zero key instead of being misread. An expected value of 0 would not notice
// that.
std::int64_t BoundInt64(const FakeBoundParameter& parameter) {
  std::int64_t value = 0;
  if (parameter.bytes.size() == sizeof(value)) std::memcpy(&value, parameter.bytes.data(), sizeof(value));
  return value;
}

// A new root goes to pn_orders on the main database and, once stored, to ps_orders, while the
// archive is called through ps_orders from the start. The nine columns give nine markers here; the
// archive adds nine history parameters for 18. The status marker in front makes that 10 and 19
// bound parameters.
constexpr char kRootMain[] = "{? = call pn_orders(?,?,?,?,?,?,?,?,?)}";
constexpr char16_t kRootArchive[] = u"{? = call ps_orders(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)}";

TEST_F(DocumentSaveSqlServer, ANewDocumentIsInsertedOnMainAndStoredOnArchive) {
  struct Case {
    const char* name;
    bool small_date_time;
    std::uint32_t date_size;
    SQLSMALLINT date_digits;
  };
  // A full date and time with milliseconds takes 23 characters and 3 digits, and one that ends at
  // the minutes takes 16 and none. The flag changes only the document's own date columns: the
  // archive's history time is expected at 23 and 3 in both cases.
  const Case cases[] = {{"date-time columns", false, 23, 3}, {"short date-time columns", true, 16, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveModel model;
    model.model.test.settings().SetFlag(flag::usesmalldatetime, c.small_date_time);
    model.model.test.settings().folderversion = u"7.1";
    Forget();
    // Status 0 accepts the save and 77 comes back through the history id parameter, which is bound
    // for input and output. The version filed on the document is looked up under this number
    // further down.
    Answer(kRootArchive, {0, 77});
    Document& document = Document::CreateNew(*model.cache);
    DocumentItem& item = *document.current_item();
    ItemRecord& row = AddSavedRow(item, item.root_record(), *model.model.items);
    SaveOutputs outputs;
    // The same connection serves as main and archive, so the calls for both land in one list and
    // their interleaving can be checked: each record is written to main and then to the archive
    // before the next record starts.
    ASSERT_TRUE(item.Save(db_, db_, &log_, caller_, outputs, {}, false)) << test_support::Joined(log_);

    EXPECT_EQ(Executed(), (std::vector<std::string>{kRootMain, NSquemot::ToUtf8(kRootArchive),
                                                    "{? = call pn_orders_items(?,?,?,?,?,?)}",
                                                    "{? = call ps_orders_items(?,?,?,?,?,?,?)}"}));
    const auto calls = Calls(Bound());
    ASSERT_EQ(calls.size(), 4U);
    // Root: status, pdk, title, due, xc_auth, xc_lauth, xc_rauth, xc_div,
    // xc_crdt, xc_chtm; then on the archive the nine history parameters.
    const std::vector<FakeBoundParameter>& main = calls[0];
    ASSERT_EQ(main.size(), 10U);
    EXPECT_EQ(main[0].direction, SQL_PARAM_OUTPUT);
    // Each case builds its own model with a fresh key sequence, so the first document key is 1 in
    // both.
    EXPECT_EQ(BoundInt64(main[1]), 1) << "the document key";
    EXPECT_EQ(BoundInt64(main[4]), 31) << "author";
    EXPECT_EQ(BoundInt64(main[5]), 31) << "last author";
    EXPECT_EQ(main[6].indicator, SQL_NULL_DATA) << "no impersonator";
    EXPECT_EQ(main[7].sql_type, SQL_BIGINT);
    EXPECT_EQ(BoundInt64(main[7]), 5) << "the division's key, not a flag";
    EXPECT_EQ(main[8].sql_type, SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(main[8].column_size, c.date_size);
    EXPECT_EQ(main[8].digits, c.date_digits);
    EXPECT_NE(main[8].indicator, SQL_NULL_DATA) << "creation date";
    EXPECT_NE(main[9].indicator, SQL_NULL_DATA) << "change time";

    const std::vector<FakeBoundParameter>& archive = calls[1];
    ASSERT_EQ(archive.size(), 19U);
    // Indices 10 to 18 are the history parameters: user, history id, time, label at 13, history
    // key at 14, option A at 16, option B at 17 and the impersonator at 18. The test of the
    // history options uses the same positions.
    EXPECT_EQ(BoundInt64(archive[10]), 31) << "the saving user";
    EXPECT_EQ(archive[11].direction, SQL_PARAM_INPUT_OUTPUT) << "history id";
    EXPECT_EQ(archive[12].sql_type, SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(archive[12].column_size, 23U);
    EXPECT_EQ(archive[12].digits, 3);
    EXPECT_EQ(archive[13].c_type, SQL_C_WCHAR);
    EXPECT_EQ(archive[13].sql_type, SQL_VARCHAR);
    EXPECT_EQ(archive[13].column_size, 200U);
    // The save was given empty history options and a caller without impersonator, so these six are
    // null. They are still bound with their types, which keeps the number of parameters constant.
    for (std::size_t i = 13; i < 19; ++i) EXPECT_EQ(archive[i].indicator, SQL_NULL_DATA) << i;
    EXPECT_EQ(archive[16].c_type, SQL_C_BIT);

    // Row: status, psk, tdk, tak, qty, order, deleted; on the archive the
    // time of the save.
    ASSERT_EQ(calls[2].size(), 7U);
    EXPECT_EQ(BoundInt64(calls[2][1]), *row.Key());
    EXPECT_EQ(calls[2][5].sql_type, SQL_BIGINT);
    EXPECT_EQ(calls[2][6].sql_type, SQL_BIT);
    ASSERT_EQ(calls[3].size(), 8U);
    EXPECT_EQ(calls[3][7].sql_type, SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(calls[3][7].digits, 3);

    ASSERT_EQ(outputs.triggers.procedures().size(), 1U);
    EXPECT_EQ(outputs.triggers.procedures()[0].name, u"tr_items");
    EXPECT_EQ(outputs.triggers.procedures()[0].keys, std::vector<std::int64_t>{*row.Key()});
    ASSERT_EQ(document.versions().count(77), 1U) << "a new document files its first version";
    EXPECT_EQ(document.versions().at(77).details.author, 31);
    EXPECT_EQ(document.versions().at(77).details.version, u"7.1");
    // A successful save removes the new mark, which is what makes the next save choose ps_orders
    // on main, and leaves no stamp behind on the item.
    EXPECT_FALSE(item.root_record().IsNew());
    EXPECT_EQ(item.stamp(), nullptr);
    (void)item.UnlockWrite();
    (void)document.UnlockWrite();
    document.Unpin();
  }
}

TEST_F(DocumentSaveSqlServer, OnlyChangedRowsAreWrittenAfterTheRoot) {
  SaveModel model;
  Document& document = Document::CreateNew(*model.cache);
  DocumentItem& item = *document.current_item();
  ItemRecord& first = AddSavedRow(item, item.root_record(), *model.model.items);
  ItemRecord& second = AddSavedRow(item, item.root_record(), *model.model.items);
  ItemRecord& note = AddSavedRow(item, second, *model.notes);
  SaveOutputs outputs;
  // This first save stores every record and clears the change marks, so the cases below start from
  // an unchanged document. Each case's own save clears its mark again; otherwise the row of the
  // second case would show up in the third.
  ASSERT_TRUE(item.Save(db_, db_, &log_, caller_, outputs, {}, false)) << test_support::Joined(log_);

  struct Case {
    const char* name;
    ItemRecord* changed;
    std::vector<std::string> executed;
  };
  const std::string root_main = "{? = call ps_orders(?,?,?,?,?,?,?,?,?)}";
  const std::string root_archive = NSquemot::ToUtf8(kRootArchive);
  // The root is written on both databases even when nothing was marked. Main and archive calls for
  // a row name the same routine and differ only by one marker, the time of the save. In the last
  // case the note is reached through its parent row without that row being written.
  const Case cases[] = {
      {"nothing below the root", nullptr, {root_main, root_archive}},
      {"a row",
       &first,
       {root_main, root_archive, "{? = call ps_orders_items(?,?,?,?,?,?)}",
        "{? = call ps_orders_items(?,?,?,?,?,?,?)}"}},
      {"a row below an unchanged row",
       &note,
       {root_main, root_archive, "{? = call ps_orders_items_notes(?,?,?,?,?,?)}",
        "{? = call ps_orders_items_notes(?,?,?,?,?,?,?)}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    // Marks the record's last value without altering its content: the mark alone decides whether
    // the row is written.
    if (c.changed != nullptr) c.changed->ordered_values().back()->MarkChanged();
    ASSERT_TRUE(item.Save(db_, db_, &log_, caller_, outputs, {}, false)) << test_support::Joined(log_);
    EXPECT_EQ(Executed(), c.executed);
  }
  (void)item.UnlockWrite();
  (void)document.UnlockWrite();
  document.Unpin();
}

TEST_F(DocumentSaveSqlServer, HistoryOptionsReachTheDocumentsTheyAreFor) {
  struct Case {
    const char* name;
    bool this_document_only;
    bool linked_gets_label;
  };
  const Case cases[] = {{"for every document", false, true}, {"for this document only", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveModel model;
    Forget();
    // Three new documents: the saved one links both others, which link
    // each other.
    Document& saved = Document::CreateNew(*model.cache);
    Document& first = Document::CreateNew(*model.cache);
    Document& second = Document::CreateNew(*model.cache);
    DocumentItem& item = *saved.current_item();
    // Each link is entered on both sides, LinkTo on the one and LinkFrom on the other. The two
    // linked documents also point at each other, so a save that did not remember what it had
    // visited would go round in a circle or write a document twice.
    for (Document* linked : {&first, &second}) {
      item.LinkTo(linked->current_item());
      linked->current_item()->LinkFrom(&item);
    }
    first.current_item()->LinkTo(second.current_item());
    second.current_item()->LinkFrom(first.current_item());
    second.current_item()->LinkTo(first.current_item());
    first.current_item()->LinkFrom(second.current_item());
    for (Document* document : {&saved, &first, &second})
      document->current_item()->root_record().key_value()->MarkChanged();

    HistoryAttributes attributes;
    attributes.label = u"checked";
    attributes.history_key = 12;
    attributes.option_a = 1;
    SaveCaller impersonated = caller_;
    impersonated.impersonator = 8;
    SaveOutputs outputs;
    ASSERT_TRUE(item.Save(db_, db_, &log_, impersonated, outputs, attributes, c.this_document_only))
        << test_support::Joined(log_);

    // With no rows below the roots, each document takes two calls, main and then archive: document
    // 0 has calls 0 and 1, document 1 has 2 and 3, and the saved one, document 2, has 4 and 5.
    const auto calls = Calls(Bound());
    ASSERT_EQ(calls.size(), 6U) << "each document once, the linked ones first";
    for (std::size_t document = 0; document < 3; ++document) {
      SCOPED_TRACE(document);
      const std::vector<FakeBoundParameter>& archive = calls[2 * document + 1];
      ASSERT_EQ(archive.size(), 19U);
      const bool given = document == 2 || c.linked_gets_label;
      EXPECT_EQ(archive[13].indicator != SQL_NULL_DATA, given) << "label";
      EXPECT_EQ(archive[14].indicator != SQL_NULL_DATA, given) << "history key";
      EXPECT_EQ(archive[16].indicator != SQL_NULL_DATA, given) << "option A";
      EXPECT_EQ(archive[17].indicator, SQL_NULL_DATA) << "option B was not given";
      // Limiting the options to this document also withholds the impersonator from the archive
      // call of the linked documents. The real author column in their root row is filled with 8
      // all the same, as the next check shows.
      EXPECT_EQ(archive[18].indicator != SQL_NULL_DATA, given) << "impersonator";
      EXPECT_EQ(BoundInt64(calls[2 * document][6]), 8) << "real author";
    }
    EXPECT_EQ(BoundInt64(calls[4][1]), saved.dkey()) << "the saved document comes last";
    for (Document* document : {&saved, &first, &second}) {
      (void)document->current_item()->UnlockWrite();
      (void)document->UnlockWrite();
      document->Unpin();
    }
  }
}

TEST_F(DocumentSaveSqlServer, ARefusingSaveRoutineFailsTheSave) {
  struct Case {
    const char* name;
    const char16_t* refusing;
    std::size_t calls;
  };
  const Case cases[] = {{"on the main database", u"{? = call pn_orders(?,?,?,?,?,?,?,?,?)}", 1},
                        {"on the archive", kRootArchive, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveModel model;
    Forget();
    {
      const std::lock_guard<std::mutex> lock(driver_.mutex);
      // Answers outlive a case. Without this the refusal scripted for main in the first case would
      // stop the second one after a single call, before the archive was reached.
      driver_.responses.clear();
    }
    Answer(c.refusing, {5});
    test_support::CapturedLog log;
    Document& document = Document::CreateNew(*model.cache);
    DocumentItem& item = *document.current_item();
    SaveOutputs outputs;
    EXPECT_FALSE(item.Save(db_, db_, &log, caller_, outputs, {}, false));
    // The routine's non-zero status becomes the detail of the logged message, and the save ends at
    // that call: one call when main refuses, two when the archive does.
    EXPECT_EQ(log.Texts(1000083), std::vector<std::string>{"5"});
    EXPECT_EQ(Executed().size(), c.calls) << "nothing after the refusal";
    EXPECT_TRUE(item.root_record().IsNew()) << "the marks stay for the caller's rollback";
    EXPECT_EQ(item.stamp(), nullptr);
    EXPECT_TRUE(db_.CheckUsable(&log)) << "the statement is reusable";
    (void)item.UnlockWrite();
    (void)document.UnlockWrite();
    document.Unpin();
  }
}

// Hands out the scripted connections and records the trigger runs.
class ScriptedSaveHost final : public SaveHost {
 public:
  ScriptedSaveHost(Database& main, Database& archive) : main_(main), archive_(archive) {}
  // The holder stays empty because the connections belong to the test. The host keeps references
  // only, so both databases must outlive it.
  Database* Connection(std::unique_ptr<ServerDatabase>& /*holder*/, bool archive,
                       NSquemot::GeneralLog* /*log*/) override {
    return archive ? &archive_ : &main_;
  }
  bool RunTriggerProcedures(Database& main, const TriggerList& triggers, NSquemot::GeneralLog* /*log*/) override {
    // Compares addresses, which tells main from archive only when the two are separate Database
    // objects.
    ran_on_main = &main == &main_;
    for (const TriggerProcedure& procedure : triggers.procedures()) procedures.push_back(procedure.name);
    return triggers_accept;
  }

  bool triggers_accept = true;
  // Stays false when the trigger run is never reached, which is how the test recognises that a
  // failed save skipped it.
  bool ran_on_main = false;
  std::vector<std::u16string> procedures;

 private:
  Database& main_;
  Database& archive_;
};

TEST_F(DocumentSaveSqlServer, APasswordChangeCommitsOnlyWhenEverythingWorked) {
  struct Case {
    const char* name;
    bool save_refused;
    bool triggers_accept;
    bool saved;
    std::vector<std::string> tail;  // what follows the two saves' begins
  };
  const std::string root_main = "{? = call ps_orders(?,?,?,?,?,?,?,?,?)}";
  const std::string root_archive = NSquemot::ToUtf8(kRootArchive);
  const std::string row_main = "{? = call ps_orders_items(?,?,?,?,?,?)}";
  const std::string row_archive = "{? = call ps_orders_items(?,?,?,?,?,?,?)}";
  // The commits come only after the rows are written and the triggers have accepted. A refusing
  // trigger undoes both databases although all four calls went through, and a refused root stops
  // before the archive and the row, again with both rolled back.
  const Case cases[] = {
      {"saved", false, true, true, {root_main, root_archive, row_main, row_archive, "COMMIT TRAN", "COMMIT TRAN"}},
      {"a trigger refuses",
       false,
       false,
       false,
       {root_main, root_archive, row_main, row_archive, "ROLLBACK TRAN", "ROLLBACK TRAN"}},
      {"the save fails", true, true, false, {root_main, "ROLLBACK TRAN", "ROLLBACK TRAN"}},
  };
  // A second connection on the same scripted driver: its texts go into the same list as those of
  // the main connection, so the order across both can be compared.
  Database archive{OdbcEnvironment{&api_, driver_.environment().handle}};
  ASSERT_TRUE(archive.Connect(params_, u"vantorel"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveModel model;
    Document& document = Document::CreateNew(*model.cache);
    DocumentItem& item = *document.current_item();
    AddSavedRow(item, item.root_record(), *model.model.items);
    SaveOutputs first_save;
    // Stores the document beforehand, so that the password change meets an existing root and row
    // and calls ps_orders and ps_orders_items on main. Forget then drops the texts of this save.
    ASSERT_TRUE(item.Save(db_, archive, &log_, caller_, first_save, {}, false)) << test_support::Joined(log_);
    ItemRecord& row = *item.root_record().FindChildSet(*model.model.items)->records().front()->AsItemRecord();
    row.ordered_values().back()->MarkChanged();
    Forget();
    {
      const std::lock_guard<std::mutex> lock(driver_.mutex);
      driver_.responses.clear();
    }
    if (c.save_refused) Answer(u"{? = call ps_orders(?,?,?,?,?,?,?,?,?)}", {5});
    ScriptedSaveHost host(db_, archive);
    host.triggers_accept = c.triggers_accept;
    std::unique_ptr<ServerDatabase> main_holder;
    std::unique_ptr<ServerDatabase> archive_holder;
    test_support::CapturedLog log;
    EXPECT_EQ(item.SavePasswordChange(main_holder, archive_holder, host, &log, caller_), c.saved);

    std::vector<std::string> expected{"BEGIN TRAN ", "BEGIN TRAN "};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    std::vector<std::string> executed;
    for (const std::string& text : Executed()) {
      // Only the beginning of a rollback text is compared, and whatever follows it is cut off.
      // Other texts must match in full, including the space at the end of the begin.
      if (text.rfind("ROLLBACK TRAN", 0) == 0) {
        executed.push_back("ROLLBACK TRAN");
      } else {
        executed.push_back(text);
      }
    }
    EXPECT_EQ(executed, expected);
    EXPECT_EQ(host.procedures,
              c.save_refused ? std::vector<std::u16string>{} : std::vector<std::u16string>{u"tr_items"});
    EXPECT_EQ(host.ran_on_main, !c.save_refused);
    // A refused save binds only the main root's parameters, so there is no archive call to examine
    // in that case.
    if (!c.save_refused) {
      // The archive root's label: the history options' fourth parameter.
      const auto calls = Calls(Bound());
      ASSERT_GE(calls.size(), 2U);
      // Index 13 is the status, nine columns and three history parameters further on: 1 + 9 + 3.
      const FakeBoundParameter& label = calls[1][13];
      EXPECT_EQ(label.c_type, SQL_C_WCHAR);
      const std::u16string expected_label = u"User changed password";
      // Compares raw UTF-16 bytes without a terminator: 21 characters make 42 bytes.
      EXPECT_EQ(label.bytes, std::string(reinterpret_cast<const char*>(expected_label.data()),
                                         expected_label.size() * sizeof(char16_t)));
    }
    (void)item.UnlockWrite();
    (void)document.UnlockWrite();
    // The locks and the pin are given up before the model, and the cache with it, is destroyed at
    // the end of the loop body.
    document.Unpin();
  }
}

}  // namespace
}  // namespace vantorel
