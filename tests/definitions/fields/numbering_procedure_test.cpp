// The numbering procedures pp_<n>: the T-SQL texts as written, the
// PostgreSQL twins against their golden texts, the name a primary key takes
// from its node, and the drop of a procedure a field no longer needs.
#include "definitions/fields/numbering_procedure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_fill.h"
#include "definitions/arrays/node_schema_lists.h"
#include "definitions/rights/role_settings.h"
#include "support/golden_text.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

using test_support::ModelBuilder;
using test_support::TestContext;

// Builds a small model with one numbered field, runs GenerateNumbering on it against a snapshot of
// the stored schema and looks at the statements queued in the node's main_procedures. The
// parameterized cases start from an empty snapshot and go once through each dialect, comparing SQL
// Server with a text built here and PostgreSQL with a golden file. Two further tests put a
// procedure pp_215 into the snapshot and expect either an empty queue or a drop. Each run has an
// Orders of its own, because the queue belongs to the model. The last test needs no model and
// checks the call texts of the routine descriptor.
constexpr std::string_view kGoldenDirectory = "tests/definitions/fields/golden";

// The gap search as written for a field of rt_orders: `q` the range
// condition, `g` the gap condition, `d` the step, `order` DESC or ASC.
std::u16string GapSearch(std::u16string_view name, std::u16string_view column, std::u16string_view agg,
                         std::u16string_view q, std::u16string_view g, std::u16string_view d,
                         std::u16string_view order) {
  // Copied into a string because a string_view cannot be joined with + below.
  std::u16string c(column);
  // `agg` brings its opening parenthesis along, as in "MAX(", and the closing one follows the
  // column here.
  std::u16string text = u"CREATE PROCEDURE " + std::u16string(name) +
                        u"\nAS\nDECLARE @cnt BigInt\nDECLARE @max BigInt\nSELECT @max = " + std::u16string(agg) + c +
                        u"), @cnt = COUNT_BIG(*) FROM dbo.rt_orders WHERE " + std::u16string(q) +
                        u"\nSELECT @max\nIF " + std::u16string(g);
  // The cursor delivers the stored values after @max, while @test steps through the expected ones;
  // a mismatch is recorded as free and counted in @cnt. With start 100, step 10 and stored 100 and
  // 130, @max is 130 and 4 numbers are expected against 2 counted, so 120 and 110 are inserted and
  // the loop ends at 4 > 4. The second WHILE fills what lies beyond the last stored value, as 120,
  // 110 and 100 when 130 stands alone. The blank before `d` matters: "- -1" is a subtraction,
  // "--1" would start a T-SQL comment.
  text +=
      u"\nBEGIN\n\tDECLARE @result TABLE (value BigInt PRIMARY KEY NOT NULL)\n\tDECLARE @value BigInt\n\tDECLARE "
      u"@test BigInt\n\tDECLARE recordset CURSOR LOCAL FAST_FORWARD READ_ONLY FOR SELECT " +
      c + u" FROM dbo.rt_orders WHERE " + std::u16string(q) + u" AND " + c + u" <> @max ORDER BY " + c + u" " +
      std::u16string(order) + u"\n\tSET @test = @max - " + std::u16string(d) +
      u"\n\tOPEN recordset\n\tFETCH NEXT FROM recordset INTO @value\n\tWHILE @@FETCH_STATUS = 0 AND " +
      std::u16string(g) +
      u"\n\tBEGIN\n\t\tIF @value <> @test\n\t\tBEGIN\n\t\t\tINSERT INTO @result (value) VALUES (@test)\n\t\t\tSET "
      u"@cnt = @cnt +1\n\t\tEND\n\t\tELSE FETCH NEXT FROM recordset INTO @value\n\t\tSET @test = @test - " +
      std::u16string(d) + u" \n\tEND\n\tCLOSE recordset\n\tDEALLOCATE recordset\n\tWHILE " + std::u16string(g) +
      u"\n\tBEGIN\n\t\tINSERT INTO @result (value) VALUES (@test)\n\t\tSET @cnt = @cnt +1\n\t\tSET @test = @test "
      u"- " +
      std::u16string(d) + u" \n\tEND\n\tSELECT COUNT(value) FROM @result\n\tSELECT value FROM @result ORDER BY value " +
      std::u16string(order) + u"\nEND";
  return text;
}

// The first two kinds number the field "number" through an option flag; kPrimaryKey numbers pdk,
// which gets a key sequence but no option flag.
enum class Kind : uint8_t { kIdentity, kConditionalIdentity, kPrimaryKey };

struct NumberingCase {
  // Becomes the suffix of the gtest name, so it has to be unique and made of letters, digits or
  // underscores.
  std::string name;
  Kind kind;
  int64_t start;
  int16_t step;
  // True expects the bare MAX or MIN query, false the full gap search.
  bool gappy;
  std::u16string sql_server;
  std::string golden;
};

// A type "orders" with root rt_orders (node 3) holding pdk (100) and the
// numbered field "number" (215), or only pdk when the key is numbered.
class Orders {
 public:
  explicit Orders(const NumberingCase& c) : builder_(test_, u"orders") {
    ArrayDefinition& root = builder_.Root(3, u"rt_orders");
    DataFieldDefinition& pdk = builder_.Field(root, 100, u"pdk");
    pdk.key_flags |= key_flag::kPrimaryKey;
    root.key_field = &pdk;
    // The optional is dereferenced on the next line, so a case may only use a start and step that
    // Make accepts.
    std::optional<KeySequence> made = KeySequence::Make(c.start, c.step);
    made->gappy = c.gappy;
    if (c.kind == Kind::kPrimaryKey) {
      // The key case ends here: "number" is not created, and field_ points at pdk, so generation
      // starts from the key itself.
      pdk.value_spec = std::move(*made);
      field_ = &pdk;
      return;
    }
    field_ = &builder_.Field(root, 215, u"number");
    field_->option_flags |= c.kind == Kind::kIdentity ? option_flag::kIdentity : option_flag::kConditionalIdentity;
    field_->value_spec = std::move(*made);
  }

  DataFieldDefinition& field() { return *field_; }
  SqlStatementList& procedures() { return field_->node().settings->schema_lists.main_procedures; }

  // Runs the generation against `snapshot`; answers whether it reported a
  // change.
  bool Generate(ExistingSchema& snapshot, bool forced = false) {
    // The archive stays empty but has to carry the same dialect as the snapshot.
    ExistingSchema archive;
    archive.dialect = snapshot.dialect;
    bool changed = false;
    // The return value tells success and `changed` tells whether something was queued, so a run
    // without changes still has to answer true.
    EXPECT_TRUE(field_->GenerateNumbering(test_.log(), snapshot, archive, changed, forced));
    return changed;
  }

 private:
  // Declared before builder_, which takes it in the constructor; members are initialized in this
  // order.
  TestContext test_;
  ModelBuilder builder_;
  // Not owned: points into the model that builder_ holds.
  DataFieldDefinition* field_ = nullptr;
};

class NumberingTexts : public ::testing::TestWithParam<NumberingCase> {};

TEST_P(NumberingTexts, BothDialectsQueueTheirText) {
  const NumberingCase& c = GetParam();
  {
    // The block gives SQL Server its own model; with a shared one the PostgreSQL check would find
    // this statement in the queue as well.
    Orders orders(c);
    ExistingSchema snapshot;
    snapshot.dialect = kDialectSqlServer;
    EXPECT_TRUE(orders.Generate(snapshot));
    // Asserted rather than expected, because the next line dereferences begin().
    ASSERT_EQ(orders.procedures().Size(), 1u);
    EXPECT_EQ(*orders.procedures().begin(), c.sql_server);
  }
  Orders orders(c);
  ExistingSchema snapshot;
  snapshot.dialect = kDialectPostgreSql;
  EXPECT_TRUE(orders.Generate(snapshot));
  // The routine, then the revoke from PUBLIC of a new one.
  test_support::ExpectGoldenText(kGoldenDirectory, c.golden, test_support::JoinedTexts(orders.procedures()));
}

// Accepts 100, 110, 120 and so on; 90 fails the lower bound and 105 leaves a remainder of 5.
const std::u16string kUpQ = u"number >= 100 AND ((CAST(number AS BigInt) - 100) % 10) = 0";
// For a negative step the bound turns to <=, and the cases pair it with MIN and ascending order.
const std::u16string kDownQ = u"number <= 0 AND ((CAST(number AS BigInt) - 0) % -1) = 0";

// The gap condition compares the numbers expected between start and @max with those counted: for
// start 100, step 10 and @max 130 it is ABS(30 / 10) + 1 = 4. Downward from 0 to -3 it is also 4,
// ABS taking care of the sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberingTexts,
    ::testing::Values(
        NumberingCase{"Gappy", Kind::kIdentity, 100, 10, true,
                      u"CREATE PROCEDURE pp_215\nAS\nSELECT MAX(number) FROM dbo.rt_orders WHERE " + kUpQ + u"\n",
                      "pp_gappy.sql"},
        NumberingCase{"GappyDownward", Kind::kIdentity, 0, -1, true,
                      u"CREATE PROCEDURE pp_215\nAS\nSELECT MIN(number) FROM dbo.rt_orders WHERE " + kDownQ + u"\n",
                      "pp_gappy_downward.sql"},
        NumberingCase{
            "Upward", Kind::kIdentity, 100, 10, false,
            GapSearch(u"pp_215", u"number", u"MAX(", kUpQ, u"(ABS((@max - 100) / 10) +1) > @cnt", u"10", u"DESC"),
            "pp_upward.sql"},
        NumberingCase{
            "Downward", Kind::kConditionalIdentity, 0, -1, false,
            GapSearch(u"pp_215", u"number", u"MIN(", kDownQ, u"(ABS((@max - 0) / -1) +1) > @cnt", u"-1", u"ASC"),
            "pp_downward.sql"},
        // The key's procedure is named after its node.
        NumberingCase{"PrimaryKey", Kind::kPrimaryKey, 1, 1, false,
                      GapSearch(u"pp_3", u"pdk", u"MAX(", u"pdk >= 1 AND ((CAST(pdk AS BigInt) - 1) % 1) = 0",
                                u"(ABS((@max - 1) / 1) +1) > @cnt", u"1", u"DESC"),
                      "pp_primary_key.sql"}),
    [](const auto& info) { return info.param.name; });

TEST(NumberingProcedures, AnUnchangedProcedureQueuesNothing) {
  const NumberingCase c{"", Kind::kIdentity, 100, 10, true, u"", ""};
  // Has to repeat what Orders builds from `c`: field 215, its column and table, start, step and
  // gappy. Otherwise the stored text would not be the one the model asks for.
  const NumberingInputs inputs{215, u"number", u"rt_orders", 100, 10, true};
  ExistingSchemaFill fill;
  fill.AddProcedure(u"pp_215", SqlServerNumberingText(inputs));
  ExistingSchema snapshot;
  ASSERT_TRUE(fill.Fill(snapshot, kDialectSqlServer));
  Orders orders(c);
  EXPECT_FALSE(orders.Generate(snapshot));
  EXPECT_TRUE(orders.procedures().Empty());
}

// A field that is no longer numbered has its stored procedure dropped,
// except on a forced rebuild, which recreates everything anyway.
TEST(NumberingProcedures, AFieldNoLongerNumberedDropsItsProcedure) {
  const NumberingCase c{"", Kind::kIdentity, 100, 10, false, u"", ""};
  for (const bool forced : {false, true}) {
    Orders orders(c);
    orders.field().option_flags = 0;
    // Both the flag and the key sequence go, so nothing on the field asks for numbering any more.
    orders.field().value_spec = std::monostate{};
    ExistingSchemaFill fill;
    // The body matches no generated text; the drop is expected all the same.
    fill.AddProcedure(u"pp_215", u"CREATE PROCEDURE pp_215\nAS\nSELECT 1");
    ExistingSchema snapshot;
    ASSERT_TRUE(fill.Fill(snapshot, kDialectSqlServer));
    EXPECT_EQ(orders.Generate(snapshot, forced), !forced);
    const std::vector<std::u16string> queued(orders.procedures().begin(), orders.procedures().end());
    EXPECT_EQ(queued, forced ? std::vector<std::u16string>{} : std::vector<std::u16string>{u"DROP PROCEDURE pp_215"});
    // Nothing stored, nothing to drop.
    ExistingSchema empty;
    // Set by hand because this snapshot does not go through Fill, which sets the dialect
    // elsewhere.
    empty.dialect = kDialectSqlServer;
    Orders other(c);
    other.field().option_flags = 0;
    other.field().value_spec = std::monostate{};
    EXPECT_FALSE(other.Generate(empty, forced));
    EXPECT_TRUE(other.procedures().Empty());
  }
}

TEST(NumberingProcedures, TheRoutineReadsAtMostTheLimitOfFreeNumbers) {
  // The limit of 10000 shows up in the third cursor alone; the first two are fetched whole. COMMIT
  // has to come last, since an ordinary PostgreSQL cursor closes with its transaction.
  const RoutineDescriptor routine = NumberingRoutine(215, 10000);
  EXPECT_TRUE(routine.IsValid());
  EXPECT_EQ(routine.PostgresCallBatch(0, false), u"CALL pp_215(?,NULL,NULL,NULL);FETCH ALL FROM \"pp_215_1\"");
  EXPECT_EQ(routine.PostgresRestBatch(false), u"FETCH ALL FROM \"pp_215_2\";FETCH 10000 FROM \"pp_215_3\";COMMIT");
  EXPECT_EQ(routine.SqlServerCallText(), u"{call pp_215}");
}

}  // namespace
}  // namespace vantorel
