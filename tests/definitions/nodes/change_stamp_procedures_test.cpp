// The change-stamp procedures pi_<id> of attached-document nodes: the T-SQL
// texts for each way the join key reaches the document, the PostgreSQL
// twins against their golden texts, and the refusal of a root without a
// stamp field.
#include "definitions/nodes/change_stamp_procedures.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "definitions/arrays/node_schema_lists.h"
#include "definitions/rights/role_settings.h"
#include "definitions/values/data_type.h"
#include "server_core/settings/settings_flags.h"
#include "support/golden_text.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

using test_support::ModelBuilder;
using test_support::TestContext;

// Golden files hold the PostgreSQL texts, two per shape, named pi_<case>_main.sql and
// pi_<case>_archive.sql. The T-SQL texts are spelled out in this source instead, so a change to
// the generator has to be followed in both places.
constexpr std::string_view kStampGoldenDirectory = "tests/definitions/nodes/golden";

// The main text as written, around its link condition.
std::u16string MainText(std::u16string_view id, std::u16string_view date_type, std::u16string_view link) {
  // The group of stamp comparisons is left open after "lath <> @userid", so `link` has to begin
  // with the closing parenthesis. For node 5 the link ") AND customer = @key" gives "(chdt <>
  // @chdt OR chtm <> @chtm OR lath <> @userid) AND customer = @key". Without the group, AND would
  // bind to the last comparison alone and unlinked documents would be stamped.
  return u"CREATE PROCEDURE pi_" + std::u16string(id) + u"\n@key\tBigInt,\n@chdt\t" + std::u16string(date_type) +
         u",\n@chtm\tDateTime,\n@userid\tBigInt,\n@impers\tBigInt\nAS\nUPDATE dbo.rt_orders SET chdt = @chdt, chtm = "
         u"@chtm, lath = @userid\nWHERE (chdt <> @chdt OR chtm <> @chtm OR lath <> @userid" +
         std::u16string(link) + u"\nRETURN @@ERROR\n";
}

// The archive text as written, around its link part.
std::u16string ArchiveText(std::u16string_view id, std::u16string_view date_type, std::u16string_view link) {
  // The first INSERT copies the newest version at or before @dt of each linked document, with the
  // stamps replaced by the parameters, and skips a document that already has a version at @dt. Its
  // conditions sit in the ON clause, so `link` brings its own JOIN lines and its WHERE. @@ERROR is
  // saved at once because the next statement resets it. The second INSERT adds a history entry at
  // @dt for documents whose newest entry is older.
  return u"CREATE PROCEDURE pi_" + std::u16string(id) + u"\n@key\tBigInt,\n@chdt\t" + std::u16string(date_type) +
         u",\n@chtm\tDateTime,\n@userid\tBigInt,\n@impers\tBigInt,\n@dt\t\tDateTime\nAS\nDECLARE @err Int\nINSERT INTO "
         u"dbo.rt_orders (__histdt__, pdk, chdt, chtm, lath, title, customer, region)\nSELECT DISTINCT @dt, t0.pdk, "
         u"@chdt, @chtm, @userid, t0.title, t0.customer, t0.region\nFROM dbo.rt_orders AS t0\nJOIN (\n\tSELECT pdk, "
         u"MAX(__histdt__) AS __histdt__\n\tFROM dbo.rt_orders\n\tWHERE __histdt__<= @dt\n\tGROUP BY pdk) AS ti1\nON "
         u"t0.pdk = ti1.pdk AND t0.__histdt__ = ti1.__histdt__ AND t0.__histdt__ <> @dt" +
         std::u16string(link) +
         u"\nSET @err = @@ERROR\nIF @err <> 0 RETURN @err\nINSERT INTO dbo.ht_orders (dkey, userid, "
         u"__histdt__)\nSELECT "
         u"DISTINCT t0.pdk, @userid, @dt\nFROM dbo.rt_orders AS t0\nJOIN (\n\tSELECT ti1.dkey\n\tFROM dbo.ht_orders AS "
         u"ti1\n\tJOIN (\n\t\tSELECT dkey, MAX(__histdt__) AS __histdt__\n\t\tFROM dbo.ht_orders\n\t\tWHERE __histdt__ "
         u"<= @dt\n\t\tGROUP BY dkey) AS ti2\n\tON ti1.dkey = ti2.dkey AND ti1.__histdt__ = ti2.__histdt__ AND "
         u"ti1.__histdt__ <> @dt) AS ti\nON t0.pdk = ti.dkey\nWHERE t0.__histdt__ = @dt\nRETURN @@ERROR\n";
}

// The type "orders": root rt_orders (1) with its stamps, a title and two
// join keys; the array rt_orders_items (2) with the join key "product";
// attached nodes showing "customers" (rt_customers) and "regions"
// (rt_regions) documents, linked in each of the ways a join key can be.
class StampedOrders {
 public:
  // With `stamps` false the three stamp fields keep their ids and data types and change their
  // names alone, because the role of a stamp is found by name.
  explicit StampedOrders(bool stamps = true)
      : customers_(test_, u"customers"), regions_(test_, u"regions"), orders_(test_, u"orders") {
    // The customers table appears in none of the expected texts: @key already carries the
    // customer's key, so it is compared with the field that stores it and no join to rt_customers
    // is needed.
    ArrayDefinition& customers = customers_.Root(10, u"rt_customers");
    customers_.Field(customers, 300, u"pdk");
    ArrayDefinition& regions = regions_.Root(20, u"rt_regions");
    regions_.Field(regions, 400, u"pdk");
    // A region document refers to a customer through this field, which makes regions the middle
    // step of the chains of nodes 8 and 11.
    DataFieldDefinition& manager = regions_.Field(regions, 401, u"manager");

    root_ = &orders_.Root(1, u"rt_orders");
    orders_.Field(*root_, 100, u"pdk").data_type = data_type::kNumKey;
    // The date parameter follows the short date setting, while @chtm is expected as DateTime in
    // each text.
    orders_.Field(*root_, 101, stamps ? u"chdt" : u"created").data_type = data_type::kDate;
    orders_.Field(*root_, 102, stamps ? u"chtm" : u"time").data_type = data_type::kTime;
    orders_.Field(*root_, 103, stamps ? u"lath" : u"author").data_type = data_type::kNumKey;
    // Not a stamp: the main text leaves it alone, and the archive text copies it from the previous
    // version.
    orders_.Field(*root_, 104, u"title").data_type = data_type::kVarc;
    DataFieldDefinition& customer = orders_.Field(*root_, 105, u"customer");
    DataFieldDefinition& region = orders_.Field(*root_, 106, u"region");
    items_ = &orders_.Array(*root_, 2, u"rt_orders_items");
    // The expected texts tie the rows of this array to their document through a tdk column, for
    // which this constructor adds no field of its own.
    orders_.Field(*items_, 110, u"psk");
    DataFieldDefinition& product = orders_.Field(*items_, 112, u"product");

    // Join key stored in the root.
    Attach(*root_, 5, root_, &customer, &customers);
    // Join key stored in a nested array.
    Attach(*items_, 6, items_, &product, &customers);
    // Through the regions node, whose join key is stored in the root.
    AttachedDocumentDefinition& by_region = Attach(*root_, 7, root_, &region, &regions);
    // The key owner is itself an attached node, so the link takes one more step: manager is read
    // in rt_regions, and the region found there is matched with the root's region field. The main
    // text becomes "region IN (SELECT DISTINCT t1.pdk ... WHERE t1.manager = @key)". Node 7 serves
    // as this step and is not generated in the tests.
    Attach(*root_, 8, &by_region, &orders_.AttachedField(by_region, 700, manager), &customers);
    // Through the regions node of the array, whose join key is stored there.
    AttachedDocumentDefinition& by_product = Attach(*items_, 9, items_, &product, &regions);
    // The same chain with a nested array at its end: manager leads to a region, the region to the
    // product of an item row, and the row's tdk to the document. That is why the expected subquery
    // selects t2.tdk and has two tables.
    Attach(*items_, 11, &by_product, &orders_.AttachedField(by_product, 710, manager), &customers);
  }

  // at() throws for an id that was not attached, so a mistyped node number fails the test at once.
  AttachedDocumentDefinition& node(uint32_t id) { return *nodes_.at(id); }
  TestContext& test() { return test_; }

  // Copies of what one generation queued, which stay valid after the node's own lists are cleared.
  struct Queued {
    bool result;
    bool changed;
    std::vector<std::u16string> main;
    std::vector<std::u16string> archive;
  };
  // Both schemas start empty except for the dialect, so no installed procedure can match and the
  // texts are queued afresh on each call.
  Queued Generate(uint32_t id, uint8_t dialect) {
    ExistingSchema main;
    main.dialect = dialect;
    ExistingSchema archive;
    archive.dialect = dialect;
    // Value initialization makes `changed` false before the call, so a true afterwards was set by
    // the generation.
    Queued queued{};
    AttachedDocumentDefinition& attached = node(id);
    queued.result = attached.GenerateSchema(test_.log(), main, archive, queued.changed, false);
    const NodeSchemaLists& lists = attached.settings->schema_lists;
    queued.main.assign(lists.main_procedures.begin(), lists.main_procedures.end());
    queued.archive.assign(lists.archive_procedures.begin(), lists.archive_procedures.end());
    // Without this a second Generate on the same model would also return the texts of the first
    // one, which the tests that run both dialects on one model would see.
    attached.settings->schema_lists.Clear();
    return queued;
  }

 private:
  // Wires up the three members that describe the link: which node holds the join key, which field
  // it is, and which document is shown. The map keeps plain pointers for lookup by id and destroys
  // nothing.
  AttachedDocumentDefinition& Attach(NodeDefinition& parent, uint32_t id, NodeDefinition* owner, FieldDefinition* key,
                                     ArrayDefinition* target) {
    AttachedDocumentDefinition& attached = orders_.Attached(parent, id);
    attached.key_owner = owner;
    attached.key_field = key;
    attached.target = target;
    nodes_[id] = &attached;
    return attached;
  }

  // Members are built in this order and destroyed in reverse. The builders take the context, so it
  // comes first, and the orders model comes last because its attached nodes point into the other
  // two.
  TestContext test_;
  ModelBuilder customers_;
  ModelBuilder regions_;
  ModelBuilder orders_;
  ArrayDefinition* root_ = nullptr;
  ArrayDefinition* items_ = nullptr;
  std::map<uint32_t, AttachedDocumentDefinition*> nodes_;
};

// `main_link` begins with the parenthesis that closes the stamp comparisons, `archive_link` with a
// new line. The name becomes part of the golden file names and of the test name, so it must be
// unique and made of letters and digits.
struct ShapeCase {
  std::string name;
  uint32_t node;
  std::u16string main_link;
  std::u16string archive_link;
};

class ChangeStampShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ChangeStampShapes, MainAndArchiveTextsInBothDialects) {
  const ShapeCase& c = GetParam();
  // Decimal digits are ASCII, so widening them one by one gives the correct UTF-16 text.
  const std::string digits = std::to_string(c.node);
  const std::u16string id(digits.begin(), digits.end());
  {
    // The inner scope destroys the first model before the second is built, so the PostgreSQL half
    // starts from a fresh model and log.
    StampedOrders orders;
    const StampedOrders::Queued queued = orders.Generate(c.node, kDialectSqlServer);
    EXPECT_TRUE(queued.result);
    EXPECT_TRUE(queued.changed);
    // Comparing whole vectors also checks the count: exactly one text for the main database and
    // one for the archive.
    EXPECT_EQ(queued.main, std::vector<std::u16string>{MainText(id, u"DateTime", c.main_link)});
    EXPECT_EQ(queued.archive, std::vector<std::u16string>{ArchiveText(id, u"DateTime", c.archive_link)});
  }
  StampedOrders orders;
  const StampedOrders::Queued queued = orders.Generate(c.node, kDialectPostgreSql);
  EXPECT_TRUE(queued.result);
  test_support::ExpectGoldenText(kStampGoldenDirectory, "pi_" + c.name + "_main.sql",
                                 test_support::JoinedTexts(queued.main));
  test_support::ExpectGoldenText(kStampGoldenDirectory, "pi_" + c.name + "_archive.sql",
                                 test_support::JoinedTexts(queued.archive));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeStampShapes,
    ::testing::Values(
        ShapeCase{"KeyInRoot", 5, u") AND customer = @key", u"\nWHERE t0.customer = @key"},
        ShapeCase{"KeyInNestedArray", 6,
                  u") AND pdk IN (\nSELECT DISTINCT tdk\nFROM dbo.rt_orders_items WHERE product = @key)",
                  u"\nJOIN dbo.rt_orders_items AS t1\nON t0.pdk = t1.tdk\nWHERE t1.product = @key"},
        ShapeCase{"ChainEndingInRoot", 8,
                  u") AND region IN (\nSELECT DISTINCT t1.pdk\nFROM dbo.rt_regions AS t1\nWHERE t1.manager = @key)",
                  u"\nJOIN dbo.rt_regions AS t1\nON t0.region = t1.pdk\nWHERE t1.manager = @key"},
        ShapeCase{"ChainEndingInNestedArray", 11,
                  u") AND pdk IN (\nSELECT DISTINCT t2.tdk\nFROM dbo.rt_orders_items AS t2\nJOIN dbo.rt_regions AS "
                  u"t1\nON t2.product = t1.pdk\nWHERE t1.manager = @key)",
                  u"\nJOIN dbo.rt_orders_items AS t2\nON t2.tdk = t0.pdk\nJOIN dbo.rt_regions AS t1\nON t2.product = "
                  u"t1.pdk\nWHERE t1.manager = @key"}),
    [](const auto& info) { return info.param.name; });

// A longer chain: the subquery of the main text answers the key of the
// table the last step joined, which is t1 only for a chain of one step.
TEST(ChangeStampProcedures, ChainOfThreeJoinFieldsAnswersTheLastJoinedKey) {
  // The inputs are filled in by hand, without a model, which allows a chain longer than those
  // StampedOrders builds.
  ChangeStampInputs inputs;
  inputs.id = u"12";
  inputs.root_table = u"rt_orders";
  inputs.stem = u"orders";
  // With chdt as the one stamp column the condition shrinks to "(chdt <> @chdt)". The pdk has no
  // stamp role and takes no part in it.
  inputs.columns = {{u"pdk", StampRole::kNone, u""}, {u"chdt", StampRole::kChangeDate, u"TimeStamp"}};
  inputs.link.join_key = u"owner";
  inputs.link.stored_in_owner = false;
  // The steps run from the key towards the root. Table t1 is rt_customers, where owner = @key; its
  // pdk is matched by manager in t2, rt_regions; and the pdk of t2 is matched by region, which the
  // texts read from the root.
  inputs.link.chain = {{u"rt_customers", u"manager", false, u"pdk"}, {u"rt_regions", u"region", true, u"pdk"}};
  const ChangeStampTexts texts = SqlServerChangeStampTexts(inputs);
  // The FROM clause starts at the last step, t2, and joins back to t1. Selecting t1.pdk here would
  // compare the root's region with customer keys.
  EXPECT_NE(texts.main.find(u"\nWHERE (chdt <> @chdt) AND region IN (\nSELECT DISTINCT t2.pdk\nFROM dbo.rt_regions AS "
                            u"t2\nJOIN dbo.rt_customers AS t1\nON t2.manager = t1.pdk\nWHERE t1.owner = @key)\nRETURN"),
            std::u16string::npos)
      << NSquemot::ToUtf8(texts.main);
  // The archive joins in the same direction, starting from the root row t0, and needs no subquery
  // because SELECT DISTINCT already drops repeated documents.
  EXPECT_NE(texts.archive.find(u" <> @dt\nJOIN dbo.rt_regions AS t2\nON t0.region = t2.pdk\nJOIN dbo.rt_customers AS "
                               u"t1\nON t2.manager = t1.pdk\nWHERE t1.owner = @key\nSET @err"),
            std::u16string::npos)
      << NSquemot::ToUtf8(texts.archive);
}

TEST(ChangeStampProcedures, ShortDateTimesChangeTheDateParameterAndTheTwinsCasts) {
  StampedOrders orders;
  // Set after the model is built and before the first Generate, so the setting has to be honoured
  // while the texts are made.
  orders.test().settings().SetFlag(flag::usesmalldatetime, true);
  // In T-SQL @chdt alone turns into SmallDateTime; @chtm keeps DateTime.
  const StampedOrders::Queued sql_server = orders.Generate(5, kDialectSqlServer);
  EXPECT_EQ(sql_server.main, std::vector<std::u16string>{MainText(u"5", u"SmallDateTime", u") AND customer = @key")});
  const StampedOrders::Queued postgres = orders.Generate(5, kDialectPostgreSql);
  test_support::ExpectGoldenText(kStampGoldenDirectory, "pi_short_date_time_main.sql",
                                 test_support::JoinedTexts(postgres.main));
}

TEST(ChangeStampProcedures, RootWithoutStampFieldFailsWith1000079) {
  StampedOrders orders(false);
  for (const uint8_t dialect : {kDialectSqlServer, kDialectPostgreSql}) {
    // Entries of the first dialect would otherwise satisfy the checks of the second one.
    orders.test().log().entries.clear();
    const StampedOrders::Queued queued = orders.Generate(5, dialect);
    EXPECT_FALSE(queued.result);
    // A refusal leaves no half result: neither the main nor the archive list receives a text.
    EXPECT_TRUE(queued.main.empty());
    EXPECT_TRUE(queued.archive.empty());
    // back() on an empty container is undefined, so the test stops here if nothing was logged.
    ASSERT_FALSE(orders.test().log().entries.empty());
    EXPECT_EQ(orders.test().log().entries.back().id, 1000079u);
    // The detail names the attached node, 5, and not the root that lacks the stamps.
    EXPECT_EQ(orders.test().log().entries.back().detail, "5");
  }
}

TEST(ChangeStampProcedures, StampRolesByName) {
  struct Case {
    std::u16string_view name;
    StampRole role;
  };
  // Each role goes by several names, with or without the xc_ prefix, and XC_CHDT shows that case
  // does not matter. The whole name has to match: "chdtx" starts like a stamp and still has no
  // role.
  for (const Case& c : {Case{u"chdt", StampRole::kChangeDate}, Case{u"XC_CHDT", StampRole::kChangeDate},
                        Case{u"chtm", StampRole::kChangeTime}, Case{u"xc_chtm", StampRole::kChangeTime},
                        Case{u"lath", StampRole::kLastAuthor}, Case{u"lauth", StampRole::kLastAuthor},
                        Case{u"xc_lath", StampRole::kLastAuthor}, Case{u"xc_lauth", StampRole::kLastAuthor},
                        Case{u"rath", StampRole::kReadingAuthor}, Case{u"rauth", StampRole::kReadingAuthor},
                        Case{u"xc_rath", StampRole::kReadingAuthor}, Case{u"xc_rauth", StampRole::kReadingAuthor},
                        Case{u"chdtx", StampRole::kNone}, Case{u"author", StampRole::kNone}}) {
    EXPECT_EQ(StampRoleOf(c.name), c.role) << NSquemot::ToUtf8(c.name);
  }
}

}  // namespace
}  // namespace vantorel
