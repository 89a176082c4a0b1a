// Constraints and indexes of field columns against snapshots: what is
// added, where the primary key goes, what is dropped and the answers, in
// both dialects.
#include <gtest/gtest.h>

#include <functional>

#include "column_model.h"
#include "database/ddl/sql_statement_list.h"
#include "database/schema/existing_schema_fill.h"
#include "definitions/columns/column_constraints.h"
#include "definitions/columns/column_indexes.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

using test_support::ColumnModel;
using test_support::ColumnSpec;
using test_support::kNull;
using test_support::kPostgres;
using test_support::kSqlServer;

// Builds the field a case is about in the model.
using MakeField = std::function<DataFieldDefinition&(ColumnModel&)>;

// Defers the Add until a model exists, because a fresh ColumnModel is built for every run of a
// case. The member pointer names which array of that model gets the field, and the spec is
// captured by value so that it outlives this call. The lambda spells out its return type since a
// deduced one would drop the reference.
MakeField KeyField(ArrayDefinition* ColumnModel::*node, const ColumnSpec& spec) {
  return [node, spec](ColumnModel& model) -> DataFieldDefinition& { return model.Add(*(model.*node), spec); };
}
// For the keys the model brings with it, such as root_pdk; nothing is added, so the case works on
// the model's own field.
MakeField Existing(DataFieldDefinition* ColumnModel::*field) {
  return [field](ColumnModel& model) -> DataFieldDefinition& { return *(model.*field); };
}
// Adds fdk1 to the child and points it at a key of the same model, which is why the target too is
// a member pointer and is resolved inside the lambda.
MakeField ForeignKeyTo(DataFieldDefinition* ColumnModel::*target, uint8_t key_flags = 0) {
  return [target, key_flags](ColumnModel& model) -> DataFieldDefinition& {
    auto& field = model.Add(
        *model.child, {u"fdk1", data_type::kNumKey, 0, 0, option_flag::kNullable, key_flags, role_flag::kForeignKey});
    field.join_target = model.*target;
    return field;
  };
}

// Differs from kTdk in the name alone, yet the expected targets part ways: in the nested array tak
// refers to rt_orders_items(psk), the parent, and tdk to rt_orders(pdk), the root.
const ColumnSpec kTak{u"tak", data_type::kNumKey, 0, 0, 0, 0, role_flag::kOwnerKey};
const ColumnSpec kTdk{u"tdk", data_type::kNumKey, 0, 0, 0, 0, role_flag::kOwnerKey};
// Nullable as well as unique, so PostgreSQL needs NULLS NOT DISTINCT to admit a single NULL, as
// SQL Server's UNIQUE does.
const ColumnSpec kUnique{u"code", data_type::kVarc, 20, 0, kNull | option_flag::kUnique};
// The author is marked by an option flag, the reader and last author below by system flags; the
// three share the uk_ prefix and an index on the main database alone.
const ColumnSpec kAuthor{u"ath", data_type::kNumKey, 0, 0, kNull | option_flag::kAuthor};
const ColumnSpec kReader{u"rath", data_type::kNumKey, 0, 0, kNull, 0, 0, system_flag::kReaderAuth};
const ColumnSpec kLastAuthor{u"lath", data_type::kNumKey, 0, 0, kNull, 0, 0, system_flag::kLastAuthor};
// Has neither a foreign-key role nor a join target: the key flag alone must be enough to drop an
// old fk_ constraint and to add none.
const ColumnSpec kPairedJoin{u"itb_x", data_type::kNumKey, 0, 0, kNull, key_flag::kPairedJoin};

// What one call leaves behind, in the order the case rows fill it. The primary key and the drops
// have texts of their own, apart from the list of added constraints.
struct KeyOutcome {
  std::vector<std::string> keys;
  std::string primary_key;
  std::string drop;
  // True in the rows where a constraint is added or dropped, false where the three members above
  // are all empty.
  bool answer;
};

// One field, the constraint names already on its table and three switches, with an outcome per
// dialect. The rows are filled by position, so the three bools must stay in this order; swapping
// two would still compile.
struct ConstraintCase {
  const char* name;
  MakeField make;
  std::vector<std::u16string> existing;  // constraint names on the field's table
  bool memory_optimized = false;
  // Adds although the snapshot has the name, and drops nothing: an existing pk_ is added again,
  // and an existing nk_ is not dropped even when memory optimised.
  bool forced = false;
  // Matters for an existing unique constraint, which is dropped and added again; the existing
  // owner key in the rows below is kept in spite of it.
  bool rebuild = false;
  KeyOutcome sql_server;
  KeyOutcome postgres;
};

std::vector<std::string> KeyTexts(const SqlStatementList& list) {
  std::vector<std::string> texts;
  for (const auto& text : list) texts.push_back(NSquemot::ToUtf8(text));
  return texts;
}

TEST(BuildConstraints, AddsKeepsAndDropsByFieldKindAndSettings) {
  const std::string add_items = "ALTER TABLE rt_orders_items ADD CONSTRAINT ";
  const std::string drop_items = "ALTER TABLE rt_orders_items DROP CONSTRAINT ";
  // Names are a prefix, the table and the column: pk_ primary key, nk_ owner key, fk_ foreign key,
  // uk_ reference to the users, uq_ unique. Memory optimisation removes nk_, fk_ and uk_
  // constraints and adds none, but leaves uq_ alone. PostgreSQL foreign keys end in DEFERRABLE.
  // When one column needs two constraints they share a statement: SQL Server continues with a
  // comma and CONSTRAINT, while PostgreSQL must repeat ADD, because each action in its ALTER TABLE
  // stands by itself.
  const ConstraintCase cases[] = {
      {"pdk of the root goes to the primary-key slot",
       Existing(&ColumnModel::root_pdk),
       {},
       false,
       false,
       false,
       {{}, "ALTER TABLE rt_orders ADD CONSTRAINT pk_rt_orders_pdk PRIMARY KEY (pdk)", "", true},
       {{}, "ALTER TABLE rt_orders ADD CONSTRAINT pk_rt_orders_pdk PRIMARY KEY (pdk)", "", true}},
      {"existing primary key: nothing, not even unique handling",
       Existing(&ColumnModel::child_psk),
       {u"pk_rt_orders_items_psk", u"uq_rt_orders_items_psk"},
       false,
       false,
       false,
       {{}, "", "", false},
       {{}, "", "", false}},
      {"forced primary key is added although it exists",
       Existing(&ColumnModel::child_psk),
       {u"pk_rt_orders_items_psk"},
       false,
       true,
       false,
       {{}, add_items + "pk_rt_orders_items_psk PRIMARY KEY (psk)", "", true},
       {{}, add_items + "pk_rt_orders_items_psk PRIMARY KEY (psk)", "", true}},
      {"tak under the root refers to its pdk",
       KeyField(&ColumnModel::child, kTak),
       {},
       false,
       false,
       false,
       {{add_items + "nk_rt_orders_items_tak FOREIGN KEY (tak) REFERENCES rt_orders(pdk)"}, "", "", true},
       {{add_items + "nk_rt_orders_items_tak FOREIGN KEY (tak) REFERENCES rt_orders(pdk) DEFERRABLE"}, "", "", true}},
      {"tak under a nested array refers to the parent's psk",
       KeyField(&ColumnModel::nested, kTak),
       {},
       false,
       false,
       false,
       {{"ALTER TABLE rt_orders_items_parts ADD CONSTRAINT nk_rt_orders_items_parts_tak FOREIGN KEY (tak) "
         "REFERENCES rt_orders_items(psk)"},
        "",
        "",
        true},
       {{"ALTER TABLE rt_orders_items_parts ADD CONSTRAINT nk_rt_orders_items_parts_tak FOREIGN KEY (tak) "
         "REFERENCES rt_orders_items(psk) DEFERRABLE"},
        "",
        "",
        true}},
      {"tdk refers to the root",
       KeyField(&ColumnModel::nested, kTdk),
       {},
       false,
       false,
       false,
       {{"ALTER TABLE rt_orders_items_parts ADD CONSTRAINT nk_rt_orders_items_parts_tdk FOREIGN KEY (tdk) "
         "REFERENCES rt_orders(pdk)"},
        "",
        "",
        true},
       {{"ALTER TABLE rt_orders_items_parts ADD CONSTRAINT nk_rt_orders_items_parts_tdk FOREIGN KEY (tdk) "
         "REFERENCES rt_orders(pdk) DEFERRABLE"},
        "",
        "",
        true}},
      {"existing owner key is kept",
       KeyField(&ColumnModel::child, kTak),
       {u"nk_rt_orders_items_tak"},
       false,
       false,
       true,
       {{}, "", "", false},
       {{}, "", "", false}},
      {"memory optimised drops an existing owner key",
       KeyField(&ColumnModel::child, kTak),
       {u"nk_rt_orders_items_tak"},
       true,
       false,
       false,
       {{}, "", drop_items + "nk_rt_orders_items_tak", true},
       {{}, "", drop_items + "nk_rt_orders_items_tak", true}},
      {"memory optimised adds no owner key",
       KeyField(&ColumnModel::child, kTak),
       {},
       true,
       false,
       false,
       {{}, "", "", false},
       {{}, "", "", false}},
      {"memory optimised forced drops nothing",
       KeyField(&ColumnModel::child, kTak),
       {u"nk_rt_orders_items_tak"},
       true,
       true,
       false,
       {{}, "", "", false},
       {{}, "", "", false}},
      {"numbered foreign key refers to its join target",
       ForeignKeyTo(&ColumnModel::nested_psk),
       {},
       false,
       false,
       false,
       {{add_items + "fk_rt_orders_items_fdk1 FOREIGN KEY (fdk1) REFERENCES rt_orders_items_parts(psk)"}, "", "", true},
       {{add_items + "fk_rt_orders_items_fdk1 FOREIGN KEY (fdk1) REFERENCES rt_orders_items_parts(psk) DEFERRABLE"},
        "",
        "",
        true}},
      {"memory optimised drops an existing foreign key",
       ForeignKeyTo(&ColumnModel::root_pdk),
       {u"fk_rt_orders_items_fdk1"},
       true,
       false,
       false,
       {{}, "", drop_items + "fk_rt_orders_items_fdk1", true},
       {{}, "", drop_items + "fk_rt_orders_items_fdk1", true}},
      {"paired join drops its old foreign key",
       KeyField(&ColumnModel::child, kPairedJoin),
       {u"fk_rt_orders_items_itb_x"},
       false,
       false,
       false,
       {{}, "", drop_items + "fk_rt_orders_items_itb_x", true},
       {{}, "", drop_items + "fk_rt_orders_items_itb_x", true}},
      {"paired join adds nothing",
       KeyField(&ColumnModel::child, kPairedJoin),
       {},
       false,
       false,
       false,
       {{}, "", "", false},
       {{}, "", "", false}},
      {"author refers to the users area",
       KeyField(&ColumnModel::child, kAuthor),
       {},
       false,
       false,
       false,
       {{add_items + "uk_rt_orders_items_ath FOREIGN KEY (ath) REFERENCES rt_users(pdk)"}, "", "", true},
       {{add_items + "uk_rt_orders_items_ath FOREIGN KEY (ath) REFERENCES rt_users(pdk) DEFERRABLE"}, "", "", true}},
      {"reader authorisation",
       KeyField(&ColumnModel::child, kReader),
       {},
       false,
       false,
       false,
       {{add_items + "uk_rt_orders_items_rath FOREIGN KEY (rath) REFERENCES rt_users(pdk)"}, "", "", true},
       {{add_items + "uk_rt_orders_items_rath FOREIGN KEY (rath) REFERENCES rt_users(pdk) DEFERRABLE"}, "", "", true}},
      {"memory optimised drops an existing last-author key",
       KeyField(&ColumnModel::child, kLastAuthor),
       {u"uk_rt_orders_items_lath"},
       true,
       false,
       false,
       {{}, "", drop_items + "uk_rt_orders_items_lath", true},
       {{}, "", drop_items + "uk_rt_orders_items_lath", true}},
      {"unique is added",
       KeyField(&ColumnModel::child, kUnique),
       {},
       false,
       false,
       false,
       {{add_items + "uq_rt_orders_items_code UNIQUE (code)"}, "", "", true},
       {{add_items + "uq_rt_orders_items_code UNIQUE NULLS NOT DISTINCT (code)"}, "", "", true}},
      {"existing unique is kept",
       KeyField(&ColumnModel::child, kUnique),
       {u"uq_rt_orders_items_code"},
       false,
       false,
       false,
       {{}, "", "", false},
       {{}, "", "", false}},
      {"existing unique of a rebuilt column is dropped and added",
       KeyField(&ColumnModel::child, kUnique),
       {u"uq_rt_orders_items_code"},
       false,
       false,
       true,
       {{add_items + "uq_rt_orders_items_code UNIQUE (code)"}, "", drop_items + "uq_rt_orders_items_code", true},
       {{add_items + "uq_rt_orders_items_code UNIQUE NULLS NOT DISTINCT (code)"},
        "",
        drop_items + "uq_rt_orders_items_code",
        true}},
      {"forced rebuild adds without dropping",
       KeyField(&ColumnModel::child, kUnique),
       {u"uq_rt_orders_items_code"},
       false,
       true,
       true,
       {{add_items + "uq_rt_orders_items_code UNIQUE (code)"}, "", "", true},
       {{add_items + "uq_rt_orders_items_code UNIQUE NULLS NOT DISTINCT (code)"}, "", "", true}},
      {"a field no longer unique drops its constraint",
       KeyField(&ColumnModel::child, {u"code", data_type::kVarc, 20}),
       {u"uq_rt_orders_items_code"},
       false,
       false,
       false,
       {{}, "", drop_items + "uq_rt_orders_items_code", true},
       {{}, "", drop_items + "uq_rt_orders_items_code", true}},
      {"memory optimised keeps unique constraints",
       KeyField(&ColumnModel::child,
                {u"ath", data_type::kNumKey, 0, 0, kNull | option_flag::kAuthor | option_flag::kUnique}),
       {u"uq_rt_orders_items_ath"},
       true,
       false,
       false,
       {{}, "", "", false},
       {{}, "", "", false}},
      {"two constraints of one column share one text",
       KeyField(&ColumnModel::child,
                {u"ath", data_type::kNumKey, 0, 0, kNull | option_flag::kAuthor | option_flag::kUnique}),
       {},
       false,
       false,
       false,
       {{add_items + "uk_rt_orders_items_ath FOREIGN KEY (ath) REFERENCES rt_users(pdk), "
                     "CONSTRAINT uq_rt_orders_items_ath UNIQUE (ath)"},
        "",
        "",
        true},
       {{add_items + "uk_rt_orders_items_ath FOREIGN KEY (ath) REFERENCES rt_users(pdk) DEFERRABLE, "
                     "ADD CONSTRAINT uq_rt_orders_items_ath UNIQUE NULLS NOT DISTINCT (ath)"},
        "",
        "",
        true}},
      {"identity has no constraint",
       KeyField(&ColumnModel::child, {u"nr", data_type::kNumKey, 0, 0, kNull | option_flag::kIdentity}),
       {},
       false,
       false,
       false,
       {{}, "", "", false},
       {{}, "", "", false}},
  };
  for (const ConstraintCase& c : cases) {
    for (uint8_t dialect : {kSqlServer, kPostgres}) {
      SCOPED_TRACE(testing::Message() << c.name << ", dialect " << int{dialect});
      // A new model per run, since making the field changes it and a leftover field would reach
      // the next dialect.
      ColumnModel model;
      // Comes before the snapshot is filled, because the field's node supplies the table the
      // existing names belong to.
      DataFieldDefinition& field = c.make(model);
      ExistingSchemaFill fill;
      for (const auto& name : c.existing) fill.AddConstraint(field.node().TableName(), name);
      ExistingSchema snapshot;
      ASSERT_TRUE(fill.Fill(snapshot, dialect));
      auto settings = ColumnModel::Settings(dialect);
      settings.memory_optimized_ready = c.memory_optimized;
      SqlStatementList keys;
      std::u16string primary_key;
      std::u16string drop;
      // Goes in and out of the call: true means no drop has been written yet, so the next one must
      // open the ALTER TABLE; writing it turns the flag false.
      bool first_drop = true;
      const bool answer = BuildConstraints(field, settings, dialect, keys, primary_key, drop, first_drop, snapshot,
                                           c.forced, c.rebuild);
      const KeyOutcome& expected = dialect == kSqlServer ? c.sql_server : c.postgres;
      EXPECT_EQ(KeyTexts(keys), expected.keys);
      EXPECT_EQ(NSquemot::ToUtf8(primary_key), expected.primary_key);
      EXPECT_EQ(NSquemot::ToUtf8(drop), expected.drop);
      // The flag has to change exactly when a drop was written; left true after one, the next
      // field would start a second ALTER TABLE inside the same text.
      EXPECT_EQ(first_drop, expected.drop.empty());
      EXPECT_EQ(answer, expected.answer);
    }
  }
}

// Passes one drop text and one flag through two calls for the same table. The first opens ALTER
// TABLE and DROP CONSTRAINT, the second appends after a comma: SQL Server accepts CONSTRAINT alone
// there, PostgreSQL needs DROP CONSTRAINT again.
TEST(BuildConstraints, DropsOfATableCollectInOneText) {
  for (uint8_t dialect : {kSqlServer, kPostgres}) {
    ColumnModel model;
    auto& first = model.Add(*model.child, {u"a", data_type::kVarc, 5});
    auto& second = model.Add(*model.child, kPairedJoin);
    ExistingSchemaFill fill;
    fill.AddConstraint(u"rt_orders_items", u"uq_rt_orders_items_a");
    fill.AddConstraint(u"rt_orders_items", u"fk_rt_orders_items_itb_x");
    ExistingSchema snapshot;
    ASSERT_TRUE(fill.Fill(snapshot, dialect));
    SqlStatementList keys;
    std::u16string primary_key;
    std::u16string drop;
    bool first_drop = true;
    const auto settings = ColumnModel::Settings(dialect);
    // True although no key is added: a drop alone is enough for the answer.
    EXPECT_TRUE(
        BuildConstraints(first, settings, dialect, keys, primary_key, drop, first_drop, snapshot, false, false));
    EXPECT_TRUE(
        BuildConstraints(second, settings, dialect, keys, primary_key, drop, first_drop, snapshot, false, false));
    EXPECT_EQ(NSquemot::ToUtf8(drop), dialect == kSqlServer
                                          ? "ALTER TABLE rt_orders_items DROP CONSTRAINT "
                                            "uq_rt_orders_items_a, CONSTRAINT fk_rt_orders_items_itb_x"
                                          : "ALTER TABLE rt_orders_items DROP CONSTRAINT "
                                            "uq_rt_orders_items_a, DROP CONSTRAINT fk_rt_orders_items_itb_x");
    EXPECT_TRUE(keys.Empty());
  }
}

// One field and the index names already on its table, with created statements per database and a
// drop text per dialect. CREATE INDEX reads the same in both dialects, so it is listed once for
// main and once for the archive.
struct IndexCase {
  const char* name;
  MakeField make;
  std::vector<std::u16string> existing;  // index names on the field's table
  // Creates a wanted index though the snapshot has it, and drops nothing, as the last row shows
  // with both names present.
  bool forced = false;
  // Replaces an existing wanted index: the same call writes its DROP INDEX and its CREATE INDEX,
  // into separate texts.
  bool rebuild = false;
  std::vector<std::string> main;  // created on the main database
  std::vector<std::string> archive;
  // Puts the table in front of the index name, as in rt_orders_items.i_rt_orders_items_code;
  // PostgreSQL finds an index by its name in the schema and takes it bare.
  std::string sql_server_drop;  // on either database
  std::string postgres_drop;
};

// Plain indexes for indexed fields, foreign keys and owner keys are wanted on both databases;
// those for author, reader, last author and identity on main alone. A row runs in both dialects
// and on both databases, so four times.
TEST(BuildIndexes, CreatesKeepsRebuildsAndDropsByFieldKind) {
  const std::string on_items = " ON rt_orders_items(";
  // Serves the forced row too, where the field is an author and not indexed: the name comes from
  // table and column, not from the reason the index is wanted.
  const std::string plain_code = "CREATE INDEX i_rt_orders_items_code" + on_items + "code)";
  // A unique field gets no index here, since its UNIQUE constraint already creates one; a primary
  // key brings its own index as well, and pdk and psk get a plain one on the archive alone. The
  // child's psk also gets an index over psk and __order__, named with _order, on both databases;
  // the root's pdk does not. Dropping covers both names, so a field that wants neither loses the
  // plain and the _order index in one DROP INDEX, separated by a comma.
  const IndexCase cases[] = {
      {"indexed field",
       KeyField(&ColumnModel::child, {u"code", data_type::kVarc, 20, 0, kNull | option_flag::kIndexed}),
       {},
       false,
       false,
       {plain_code},
       {plain_code},
       "",
       ""},
      {"unique indexed field has none",
       KeyField(&ColumnModel::child,
                {u"code", data_type::kVarc, 20, 0, kNull | option_flag::kIndexed | option_flag::kUnique}),
       {},
       false,
       false,
       {},
       {},
       "",
       ""},
      {"numbered foreign key",
       ForeignKeyTo(&ColumnModel::root_pdk),
       {},
       false,
       false,
       {"CREATE INDEX i_rt_orders_items_fdk1" + on_items + "fdk1)"},
       {"CREATE INDEX i_rt_orders_items_fdk1" + on_items + "fdk1)"},
       "",
       ""},
      {"owner key",
       KeyField(&ColumnModel::nested, kTak),
       {},
       false,
       false,
       {"CREATE INDEX i_rt_orders_items_parts_tak ON rt_orders_items_parts(tak)"},
       {"CREATE INDEX i_rt_orders_items_parts_tak ON rt_orders_items_parts(tak)"},
       "",
       ""},
      {"author on the main database only",
       KeyField(&ColumnModel::child, kAuthor),
       {},
       false,
       false,
       {"CREATE INDEX i_rt_orders_items_ath" + on_items + "ath)"},
       {},
       "",
       ""},
      {"reader on the main database only",
       KeyField(&ColumnModel::child, kReader),
       {},
       false,
       false,
       {"CREATE INDEX i_rt_orders_items_rath" + on_items + "rath)"},
       {},
       "",
       ""},
      {"last author on the main database only",
       KeyField(&ColumnModel::child, kLastAuthor),
       {},
       false,
       false,
       {"CREATE INDEX i_rt_orders_items_lath" + on_items + "lath)"},
       {},
       "",
       ""},
      {"identity on the main database only",
       KeyField(&ColumnModel::child, {u"nr", data_type::kNumKey, 0, 0, kNull | option_flag::kIdentity}),
       {},
       false,
       false,
       {"CREATE INDEX i_rt_orders_items_nr" + on_items + "nr)"},
       {},
       "",
       ""},
      {"root key: archive only, no order index",
       Existing(&ColumnModel::root_pdk),
       {},
       false,
       false,
       {},
       {"CREATE INDEX i_rt_orders_pdk ON rt_orders(pdk)"},
       "",
       ""},
      {"child key: archive plain index, order index on both",
       Existing(&ColumnModel::child_psk),
       {},
       false,
       false,
       {"CREATE INDEX i_rt_orders_items_psk_order" + on_items + "psk, __order__)"},
       {"CREATE INDEX i_rt_orders_items_psk" + on_items + "psk)",
        "CREATE INDEX i_rt_orders_items_psk_order" + on_items + "psk, __order__)"},
       "",
       ""},
      {"existing wanted index is kept",
       KeyField(&ColumnModel::child, {u"code", data_type::kVarc, 20, 0, kNull | option_flag::kIndexed}),
       {u"i_rt_orders_items_code"},
       false,
       false,
       {},
       {},
       "",
       ""},
      {"existing wanted index of a rebuilt column is dropped and created",
       KeyField(&ColumnModel::child, {u"code", data_type::kVarc, 20, 0, kNull | option_flag::kIndexed}),
       {u"i_rt_orders_items_code"},
       false,
       true,
       {plain_code},
       {plain_code},
       "DROP INDEX rt_orders_items.i_rt_orders_items_code",
       "DROP INDEX i_rt_orders_items_code"},
      {"unwanted index is dropped",
       KeyField(&ColumnModel::child, {u"code", data_type::kVarc, 20}),
       {u"i_rt_orders_items_code", u"i_rt_orders_items_code_order"},
       false,
       false,
       {},
       {},
       "DROP INDEX rt_orders_items.i_rt_orders_items_code, rt_orders_items.i_rt_orders_items_code_order",
       "DROP INDEX i_rt_orders_items_code, i_rt_orders_items_code_order"},
      {"forced: unwanted is not dropped, wanted is created",
       KeyField(&ColumnModel::child, {u"code", data_type::kVarc, 20, 0, kNull | option_flag::kAuthor}),
       {u"i_rt_orders_items_code", u"i_rt_orders_items_code_order"},
       true,
       false,
       {plain_code},
       {},
       "",
       ""},
  };
  for (const IndexCase& c : cases) {
    for (uint8_t dialect : {kSqlServer, kPostgres}) {
      for (bool archive : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.name << ", dialect " << int{dialect} << ", archive " << archive);
        ColumnModel model;
        DataFieldDefinition& field = c.make(model);
        ExistingSchemaFill fill;
        for (const auto& name : c.existing) fill.AddIndex(field.node().TableName(), name);
        ExistingSchema snapshot;
        ASSERT_TRUE(fill.Fill(snapshot, dialect));
        SqlStatementList indexes;
        std::u16string drop;
        bool first_drop = true;
        // Takes forced, archive and rebuild in this order, while the case lists forced and then
        // rebuild; the three are plain bools, so a swap would go unnoticed by the compiler.
        const bool answer =
            BuildIndexes(field, dialect, indexes, drop, first_drop, snapshot, c.forced, archive, c.rebuild);
        // Chosen by database and not by dialect: the author row expects its index on main and an
        // empty list on the archive.
        const auto& created = archive ? c.archive : c.main;
        // An unwanted index is dropped on whichever database holds it.
        const bool wanted_here = !created.empty();
        const std::string& dropped = dialect == kSqlServer ? c.sql_server_drop : c.postgres_drop;
        // Rows without rebuild take the drop text as it stands, so the unwanted-index row creates
        // nothing and still expects its DROP INDEX on both databases. With rebuild, a drop is
        // expected just where the index is created again, as dropping it is one half of replacing
        // it.
        const std::string expected_drop = c.rebuild && !wanted_here ? "" : dropped;
        EXPECT_EQ(KeyTexts(indexes), created);
        EXPECT_EQ(NSquemot::ToUtf8(drop), expected_drop);
        // As with constraints, the answer is true if a statement was created or a drop written.
        // For the identity row that is true on main and false on the archive.
        EXPECT_EQ(answer, !created.empty() || !expected_drop.empty());
      }
    }
  }
}

}  // namespace
}  // namespace vantorel
