// The numbering and change-stamp procedures on the private PostgreSQL
// cluster: generated from a model over hand-made tables, installed, called
// through the routine call as their callers call them, and generated again
// against the installed schema.
#include <gtest/gtest.h>

#include <ctime>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/routines/routine_call.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "definitions/arrays/node_schema_lists.h"
#include "definitions/fields/free_number_load.h"
#include "definitions/fields/numbering_procedure.h"
#include "definitions/nodes/change_stamp_procedures.h"
#include "definitions/rights/role_settings.h"
#include "definitions/values/data_type.h"
#include "scratch_database.h"
#include "support/history_table_statements.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

using Sets = std::vector<std::vector<std::optional<int64_t>>>;

// The history table of a type, which the archive pi_ writes.
void CreateHistoryTable(Database& archive, std::u16string_view stem) {
  // The statements run one at a time, with a reset after each before the next text uses the same
  // database object.
  for (const std::u16string& text : test_support::HistoryTableStatements(stem)) {
    ASSERT_TRUE(archive.ExecDirect(nullptr, text.c_str()));
    ASSERT_TRUE(archive.ResetStatement(nullptr, false));
  }
}

// Both databases get the same columns, named like the model's fields, because the archive
// procedure writes into a table that mirrors the main one. The archive adds the two history
// columns in front.
constexpr std::u16string_view kColumns =
    u"pdk BigInt, chdt TimeStamp, chtm TimeStamp, lath BigInt, title VarChar(50), customer BigInt, number BigInt, "
    u"down BigInt, gap BigInt, big BigInt";

// SetUp makes the tables and the model and installs nothing. A test first calls
// GenerateAndInstall, then fills the tables, and then calls the procedures through CallNumbering
// or CallStamp.
class LiveNumberingAndStamps : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    // A skip or a fatal failure in the base leaves only that function, so it has to be asked for
    // here, or the code below would run without a database.
    if (IsSkipped() || HasFatalFailure()) return;
    OpenArchive();
    if (HasFatalFailure()) return;
    Run(db_, (u"CREATE TABLE rt_orders (" + std::u16string(kColumns) + u")").c_str());
    ASSERT_TRUE(db_.ResetStatement(nullptr, false));
    // The database numbers __histid__ itself, so the rows inserted by the tests do not name it.
    Run(archive_, (u"CREATE TABLE rt_orders (__histid__ BigInt GENERATED ALWAYS AS IDENTITY PRIMARY KEY, __histdt__ "
                   u"TimeStamp NOT NULL, " +
                   std::u16string(kColumns) + u")")
                      .c_str());
    ASSERT_TRUE(archive_.ResetStatement(nullptr, false));
    CreateHistoryTable(archive_, u"orders");

    ArrayDefinition& customers = customers_.Root(10, u"rt_customers");
    customers_.Field(customers, 300, u"pdk");
    root_ = &orders_.Root(1, u"rt_orders");
    DataFieldDefinition& pdk = orders_.Field(*root_, 100, u"pdk");
    // The key is numbered as well, and its procedure takes the number of the node: pp_1, where the
    // other fields use their own field number.
    pdk.key_flags |= key_flag::kPrimaryKey;
    pdk.value_spec = KeySequence();
    root_->key_field = &pdk;
    orders_.Field(*root_, 101, u"chdt").data_type = data_type::kDateTime;
    orders_.Field(*root_, 102, u"chtm").data_type = data_type::kDateTime;
    orders_.Field(*root_, 103, u"lath");
    orders_.Field(*root_, 104, u"title").data_type = data_type::kVarc;
    DataFieldDefinition& customer = orders_.Field(*root_, 105, u"customer");
    number_ = &Numbered(215, u"number", 100, 10, false);
    // A negative step counts down from 0. No member keeps this field because the test reaches its
    // procedure by number, 216.
    Numbered(216, u"down", 0, -1, false);
    gap_ = &Numbered(217, u"gap", 100, 10, true);
    big_ = &Numbered(218, u"big", 1, 1, false);
    // The join key is the customer field of the root, so a call with key 7 concerns the rows with
    // customer 7.
    attached_ = &orders_.Attached(*root_, 5);
    attached_->key_owner = root_;
    attached_->key_field = &customer;
    attached_->target = &customers;
  }

  DataFieldDefinition& Numbered(uint32_t id, const std::u16string& name, int64_t start, int16_t step, bool gappy) {
    DataFieldDefinition& field = orders_.Field(*root_, id, name);
    field.option_flags |= option_flag::kIdentity;
    std::optional<KeySequence> made = KeySequence::Make(start, step);
    // Gappy numbering is noted twice, in the sequence and in the field's role flags, and the two
    // have to agree.
    made->gappy = gappy;
    if (gappy) field.role_flags |= role_flag::kGappy;
    field.value_spec = std::move(*made);
    return field;
  }

  // One generation against the databases as they are now; answers whether
  // it reported a change, and installs what it queued.
  bool GenerateAndInstall() {
    // The snapshots are read anew in each call, so a second generation compares with what the
    // first one installed.
    ExistingSchema main;
    ExistingSchema archive;
    for (auto [database, snapshot] : {std::pair{&db_, &main}, std::pair{&archive_, &archive}}) {
      EXPECT_TRUE(ReadSchema(*database, &log_, *snapshot)) << Joined(log_);
      EXPECT_TRUE(snapshot->BuildIndex());
      EXPECT_TRUE(database->ResetStatement(&log_, false));
    }
    bool changed = false;
    // The qualified name selects the version of NodeDefinition even if ArrayDefinition has its
    // own. Both calls share `changed`, so a change in either node is reported.
    EXPECT_TRUE(root_->NodeDefinition::GenerateSchema(log_, main, archive, changed, false)) << Joined(log_);
    EXPECT_TRUE(attached_->GenerateSchema(log_, main, archive, changed, false)) << Joined(log_);
    queued_ = 0;
    for (NodeDefinition* node : {static_cast<NodeDefinition*>(root_), static_cast<NodeDefinition*>(attached_)}) {
      NodeSchemaLists& lists = node->settings->schema_lists;
      // Counted before the lists are cleared. queued_ describes the latest call alone, since it
      // starts from zero each time.
      queued_ += lists.main_procedures.Size() + lists.archive_procedures.Size();
      EXPECT_TRUE(node->RunSchemaPhase(log_, db_, archive_, 10)) << Joined(log_);
      // Texts left here would be counted and installed again by the next generation.
      lists.Clear();
    }
    return changed;
  }

  // The result sets pp_<number> answers, read through the routine call.
  Sets CallNumbering(uint32_t number) {
    const RoutineDescriptor routine = NumberingRoutine(number);
    RoutineCall call(db_, &log_, routine);
    Sets sets;
    EXPECT_TRUE(call.Start(nullptr, {})) << Joined(log_);
    while (call.NextSet()) {
      // The set is added before any row is read, so a set without rows would still show up as an
      // empty one.
      sets.emplace_back();
      SQLBIGINT value = 0;
      SQLLEN indicator = 0;
      // Bound again for each result set. On NULL the driver sets the indicator and may leave
      // `value` as it was, which is why the indicator is tested first below.
      EXPECT_TRUE(db_.BindCol(&log_, 1, SQL_C_SBIGINT, &value, sizeof value, &indicator));
      while (db_.Fetch(&log_)) {
        sets.back().push_back(indicator == SQL_NULL_DATA ? std::nullopt : std::optional<int64_t>(value));
      }
    }
    EXPECT_TRUE(call.Finish()) << Joined(log_);
    return sets;
  }

  void Insert(std::u16string_view column, const std::vector<int64_t>& values) {
    // Each call replaces the whole content. The rows get the keys 1, 2, 3 and so on, and the
    // columns not named stay NULL. An empty list just empties the table.
    Run(db_, u"DELETE FROM rt_orders");
    ASSERT_TRUE(db_.ResetStatement(nullptr, false));
    int64_t key = 1;
    for (int64_t value : values) {
      const std::string row = "(" + std::to_string(key++) + ", " + std::to_string(value) + ")";
      Run(db_, (u"INSERT INTO rt_orders (pdk, " + std::u16string(column) + u") VALUES " +
                std::u16string(row.begin(), row.end()))
                   .c_str());
      ASSERT_TRUE(db_.ResetStatement(nullptr, false));
    }
  }

  // Calls pi_5 on `database` (the archive passes @dt too).
  bool CallStamp(Database& database, bool archive, int64_t key, const SQL_TIMESTAMP_STRUCT& when, int64_t user,
                 const SQL_TIMESTAMP_STRUCT& dt) {
    const RoutineDescriptor routine = ChangeStampRoutine(u"5", archive);
    // The arguments take pointers to data that can be written, so the constant inputs are copied.
    // Date and time both receive the full timestamp.
    SQL_TIMESTAMP_STRUCT chdt = when;
    SQL_TIMESTAMP_STRUCT chtm = when;
    SQL_TIMESTAMP_STRUCT at = dt;
    SQLBIGINT key_value = key;
    SQLBIGINT user_value = user;
    SQLBIGINT impers = 0;
    // The lengths stand in parameter order, and the arguments point into this array, so it has to
    // live until Finish. SQL_NULL_DATA in the fifth place sends NULL for @impers, whatever
    // `impers` holds.
    SQLLEN lengths[6] = {sizeof key_value, sizeof chdt, sizeof chtm, sizeof user_value, SQL_NULL_DATA, sizeof at};
    std::vector<RoutineArgument> arguments = {{&key_value, 0, 0, &lengths[0]},
                                              {&chdt, 0, 0, &lengths[1]},
                                              {&chtm, 0, 0, &lengths[2]},
                                              {&user_value, 0, 0, &lengths[3]},
                                              {&impers, 0, 0, &lengths[4]}};
    // @dt is the last parameter and exists in the archive procedure alone; the main one takes
    // five.
    if (archive) arguments.push_back({&at, 0, 0, &lengths[5]});
    // Starts as a failure, so a call that does not deliver its return value is not taken for a
    // success.
    int32_t status = -1;
    RoutineCall call(database, &log_, routine);
    const bool started = call.Start(&status, arguments);
    // Finish runs even if Start failed, and the status is read after it, because ODBC delivers a
    // return value for certain once all results are done.
    const bool finished = call.Finish();
    return started && finished && status == 0;
  }

  // The context precedes the builders that take it, and the orders model comes after the customers
  // model it points into.
  test_support::TestContext test_;
  test_support::ModelBuilder customers_{test_, u"customers"};
  test_support::ModelBuilder orders_{test_, u"orders"};
  ArrayDefinition* root_ = nullptr;
  AttachedDocumentDefinition* attached_ = nullptr;
  DataFieldDefinition* number_ = nullptr;
  DataFieldDefinition* gap_ = nullptr;
  DataFieldDefinition* big_ = nullptr;
  size_t queued_ = 0;
};

TEST_F(LiveNumberingAndStamps, NumberingProceduresAnswerTheUsedAndTheFreeNumbers) {
  ASSERT_TRUE(GenerateAndInstall());
  // Empty table: NULL, and nothing free.
  EXPECT_EQ(CallNumbering(215), (Sets{{std::nullopt}}));
  EXPECT_EQ(CallNumbering(217), (Sets{{std::nullopt}}));
  struct Case {
    std::u16string_view column;
    uint32_t number;
    std::vector<int64_t> values;
    Sets sets;
  };
  // The sets are the highest number, the count of free ones, and the free ones from the highest
  // back to the start. For 130, 105, 160 and 90 with start 100 and step 10, the 105 is off the
  // steps and the 90 below the start. Of the seven places from 100 to 160, two are used, which
  // leaves 150, 140, 120, 110 and 100. If nothing is free, the last two sets are missing.
  for (const Case& c : {
           Case{u"number", 215, {100, 110, 130}, {{130}, {1}, {120}}},
           Case{u"number", 215, {130, 100, 110, 120}, {{130}}},
           Case{u"number", 215, {130, 105, 160, 90}, {{160}, {5}, {150, 140, 120, 110, 100}}},
           // A duplicated value leaves no used number among the free ones.
           Case{u"number", 215, {100, 110, 110, 130, 130}, {{130}, {1}, {120}}},
           Case{u"number", 215, {110, 110, 130}, {{130}, {2}, {120, 100}}},
           Case{u"down", 216, {0, -1, -3}, {{-3}, {1}, {-2}}},
           Case{u"down", 216, {-5, -2}, {{-5}, {4}, {-4, -3, -1, 0}}},
           // A gappy field answers only the highest number.
           Case{u"gap", 217, {100, 110, 130}, {{130}}},
           // The key's procedure is named after its node.
           Case{u"title", 1, {}, {{std::nullopt}}},
       }) {
    // The title case has no values, so its column is not used: the table is emptied and the key's
    // procedure answers NULL.
    Insert(c.column, c.values);
    EXPECT_EQ(CallNumbering(c.number), c.sets) << NSquemot::ToUtf8(c.column);
  }
}

TEST_F(LiveNumberingAndStamps, LoadingFillsTheAllocatorAndASecondGenerationQueuesNothing) {
  ASSERT_TRUE(GenerateAndInstall());
  Insert(u"number", {100, 110, 130});
  ASSERT_TRUE(number_->LoadFreeNumbers(log_, db_)) << Joined(log_);
  // The gap at 120 is handed out first. After it the list is empty, and the next number is the
  // highest plus the step, 130 + 10 = 140.
  EXPECT_EQ(number_->TakeNumber(), 120);
  EXPECT_EQ(number_->TakeNumber(), 140);
  EXPECT_EQ(log_.Texts(1000178), std::vector<std::string>{"rt_orders->number(215)->1 limit 10000"});
  ASSERT_TRUE(gap_->LoadFreeNumbers(log_, db_)) << Joined(log_);
  // Insert filled the number column alone, so gap holds NULL in each row and the sequence begins
  // at its start value, 100.
  EXPECT_EQ(gap_->TakeNumber(), 100);

  // Against the installed schema nothing is queued.
  EXPECT_FALSE(GenerateAndInstall());
  EXPECT_EQ(queued_, 0u);
  // A field that is no longer numbered loses its procedure.
  gap_->option_flags &= static_cast<uint8_t>(~option_flag::kIdentity);
  gap_->value_spec = std::monostate{};
  EXPECT_TRUE(GenerateAndInstall());
  // The one queued text is the removal of pp_217; the procedures of the other fields are left as
  // they are.
  EXPECT_EQ(queued_, 1u);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM pg_proc WHERE proname = 'pp_217'"), 0);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM pg_proc WHERE proname = 'pp_215'"), 1);
  // After the removal the schema matches the model again, so a third run finds nothing to do.
  EXPECT_FALSE(GenerateAndInstall());
}

double ThreadProcessorSeconds() {
  timespec now{};
  (void)clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  // Whole seconds plus nanoseconds as a fraction, for the calling thread alone.
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST_F(LiveNumberingAndStamps, AFarHighestNumberLoadsOnlyTheLimitInBoundedTime) {
  ASSERT_TRUE(GenerateAndInstall());
  // With start 1 and step 1 there are 1000000000 places up to the highest number. Three are used,
  // which gives the 999999997 free ones in the log line below.
  Insert(u"big", {1000000000, 5, 3});
  // Processor time of this thread, not the wall clock: a walk up to the
  // highest number costs seconds of it however busy the machine is; a
  // bounded load costs a fraction of one.
  const double begun = ThreadProcessorSeconds();
  ASSERT_TRUE(big_->LoadFreeNumbers(log_, db_)) << Joined(log_);
  EXPECT_LT(ThreadProcessorSeconds() - begun, 5.0);
  EXPECT_EQ(log_.Texts(1000179), std::vector<std::string>{"rt_orders->big(218)->999999997 limit 10000"});
  // std::get throws if the field holds something other than a sequence.
  auto& sequence = std::get<KeySequence>(big_->value_spec);
  const std::list<int64_t> free = sequence.FreeForTest();
  // Checked before front() and back(), which are undefined on an empty list.
  ASSERT_EQ(free.size(), 10000u);
  // The limit keeps the 10000 free numbers nearest to the highest, 999990000 to 999999999, in
  // ascending order. The free numbers further down are not loaded.
  EXPECT_EQ(free.front(), 999990000);
  EXPECT_EQ(free.back(), 999999999);
  // New numbers go on after the highest used one, so the cut at the limit cannot produce a
  // duplicate.
  EXPECT_EQ(sequence.NextForTest(), 1000000001);
}

TEST_F(LiveNumberingAndStamps, MainStampChangesOnlyDocumentsWhoseStampsDiffer) {
  ASSERT_TRUE(GenerateAndInstall());
  // Document 1 is linked and already carries the new stamps, document 2 is linked with old ones,
  // and document 3 belongs to another customer.
  Run(db_,
      u"INSERT INTO rt_orders (pdk, chdt, chtm, lath, customer) VALUES "
      u"(1, '2026-03-01 10:00:00', '2026-03-01 10:00:00', 42, 7), "
      u"(2, '2026-01-01 09:00:00', '2026-01-01 09:00:00', 41, 7), "
      u"(3, '2026-01-01 09:00:00', '2026-01-01 09:00:00', 41, 8)");
  ASSERT_TRUE(db_.ResetStatement(nullptr, false));
  // xmin is the transaction that wrote the row version. PostgreSQL writes a new version even for
  // an update to equal values, so an unchanged xmin proves that the row was not touched. The cast
  // goes through text because xid has no direct one to integer.
  const long untouched_before = QueryInt(db_, u"SELECT xmin::text::integer FROM rt_orders WHERE pdk = 1");
  const SQL_TIMESTAMP_STRUCT when{2026, 3, 1, 10, 0, 0, 0};
  // The last argument is not sent to the main procedure, which has no @dt.
  ASSERT_TRUE(CallStamp(db_, false, 7, when, 42, when)) << Joined(log_);
  EXPECT_EQ(QueryInt(db_, u"SELECT xmin::text::integer FROM rt_orders WHERE pdk = 1"), untouched_before);
  EXPECT_EQ(QueryInt(db_,
                     u"SELECT count(*)::integer FROM rt_orders WHERE pdk = 2 AND lath = 42 AND chdt = '2026-03-01 "
                     u"10:00:00'"),
            1);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM rt_orders WHERE pdk = 3 AND lath = 41"), 1);
}

TEST_F(LiveNumberingAndStamps, ArchiveStampWritesOneVersionAndOneHistoryEntryPerDocument) {
  ASSERT_TRUE(GenerateAndInstall());
  // Document 1 has two versions, so the copy has to choose the newest; 2 has one; 3 belongs to
  // customer 8; and 4 already has a version at the time used as @dt.
  Run(archive_,
      u"INSERT INTO rt_orders (__histdt__, pdk, title, lath, customer) VALUES "
      u"('2026-01-01 08:00:00', 1, 'first', 40, 7), ('2026-02-01 08:00:00', 1, 'second', 41, 7), "
      u"('2026-01-01 08:00:00', 2, 'other', 40, 7), ('2026-01-01 08:00:00', 3, 'unlinked', 40, 8), "
      u"('2026-03-01 12:00:00', 4, 'already', 40, 7)");
  ASSERT_TRUE(archive_.ResetStatement(nullptr, false));
  Run(archive_,
      u"INSERT INTO ht_orders (dkey, userid, __histdt__) VALUES (1, 41, '2026-02-01 08:00:00'), "
      u"(2, 40, '2026-01-01 08:00:00'), (4, 40, '2026-03-01 12:00:00')");
  ASSERT_TRUE(archive_.ResetStatement(nullptr, false));
  // The stamp time and @dt are an hour apart, so a mix-up of chdt and __histdt__ would show in the
  // counts.
  const SQL_TIMESTAMP_STRUCT when{2026, 3, 1, 11, 0, 0, 0};
  const SQL_TIMESTAMP_STRUCT dt{2026, 3, 1, 12, 0, 0, 0};
  ASSERT_TRUE(CallStamp(archive_, true, 7, when, 42, dt)) << Joined(log_);
  // One new version of documents 1 and 2, copied from their newest one.
  EXPECT_EQ(QueryInt(archive_,
                     u"SELECT count(*)::integer FROM rt_orders WHERE __histdt__ = '2026-03-01 12:00:00' AND lath = 42 "
                     u"AND chdt = '2026-03-01 11:00:00'"),
            2);
  // The title "second" comes from the version of February; "first" would mean that an older
  // version was copied.
  EXPECT_EQ(QueryInt(archive_,
                     u"SELECT count(*)::integer FROM rt_orders WHERE __histdt__ = '2026-03-01 12:00:00' AND pdk = 1 "
                     u"AND title = 'second'"),
            1);
  // One row each, as inserted: 3 is not linked, and 4 is skipped because of its version at @dt.
  EXPECT_EQ(QueryInt(archive_, u"SELECT count(*)::integer FROM rt_orders WHERE pdk IN (3, 4)"), 2);
  // One history entry each for 1 and 2; document 4 had its entry at @dt.
  EXPECT_EQ(QueryInt(archive_,
                     u"SELECT count(*)::integer FROM ht_orders WHERE __histdt__ = '2026-03-01 12:00:00' AND userid = "
                     u"42 AND dkey IN (1, 2)"),
            2);
  // The three entries inserted above plus one each for documents 1 and 2.
  EXPECT_EQ(QueryInt(archive_, u"SELECT count(*)::integer FROM ht_orders"), 5);
  // Again at the same time: nothing more.
  ASSERT_TRUE(CallStamp(archive_, true, 7, when, 42, dt)) << Joined(log_);
  // Five versions at the start and two added. On the second call the newest versions and history
  // entries of 1 and 2 lie at @dt, so both INSERTs find no rows.
  EXPECT_EQ(QueryInt(archive_, u"SELECT count(*)::integer FROM rt_orders"), 7);
  EXPECT_EQ(QueryInt(archive_, u"SELECT count(*)::integer FROM ht_orders"), 5);
}

}  // namespace
}  // namespace vantorel
