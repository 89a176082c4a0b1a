// get-key and max-key over number allocators loaded from real tables with
// gaps, through the numbering procedures on the live test cluster.
#include <gtest/gtest.h>

#include <string>

#include "actions/utility/utility_actions.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_fill.h"
#include "definitions/values/data_type.h"
#include "scratch_database.h"
#include "support/action_fixture.h"

namespace vantorel {
namespace {

// Checks against a PostgreSQL table with gaps that get-key hands out unused numbers before going
// past the highest, and that max-key reports the highest. SetUp fills the table, registers a
// matching orders model, creates the numbering procedures generated from its two fields and loads
// the fields' free numbers through them. Ask then sends one element as an administrator. The
// allocators keep their state between requests, so the order of the requests decides the replies.
class LiveKeyActions : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    // A skip or fatal failure in the base SetUp only leaves that function, so without this check
    // the statements below would run with no usable database.
    if (IsSkipped() || HasFatalFailure()) return;
    Run(db_, u"CREATE TABLE rt_orders (pdk BigInt, number BigInt)");
    // Documents 1, 2, 5 and 9 with the numbers 100, 110 and 140: gaps in both.
    Run(db_, u"INSERT INTO rt_orders VALUES (1, 100), (2, 110), (5, 140), (9, NULL)");
    users_ = test_support::ActionUsers();
    host_.users = users_.get();
    ASSERT_TRUE(RegisterUtilityActions(host_.registry));

    test_support::ModelBuilder builder(host_.definitions(), u"orders");
    ArrayDefinition& root = builder.Root(1, u"rt_orders");
    pdk_ = &builder.Field(root, 100, u"pdk");
    pdk_->key_flags |= key_flag::kPrimaryKey;
    pdk_->value_spec = KeySequence();
    root.key_field = pdk_;
    number_ = &builder.Field(root, 101, u"number");
    number_->option_flags |= option_flag::kIdentity;
    // Starts at 100 in steps of 10, so with 100, 110 and 140 stored the gaps are 120 and 130.
    number_->value_spec = std::move(*KeySequence::Make(100, 10));
    for (DataFieldDefinition* field : {pdk_, number_}) {
      // get-key checks the right on the field itself, which being an administrator does not
      // replace.
      field->rights.Reset(8);
      field->rights.Set(0, kRightThird);
    }
    (void)builder.Register();

    // The numbering procedures as the schema generator writes them, then
    // the allocators' load from them.
    ExistingSchema snapshot;
    ASSERT_TRUE(ExistingSchemaFill().Fill(snapshot, kDialectPostgreSql));
    bool changed = false;
    for (DataFieldDefinition* field : {pdk_, number_}) {
      ASSERT_TRUE(field->GenerateNumbering(log_, snapshot, snapshot, changed, false));
    }
    ASSERT_TRUE(changed);
    // The procedures have to exist in the database before LoadFreeNumbers can use them.
    for (const std::u16string& text : root.settings->schema_lists.main_procedures) Run(db_, text.c_str());
    for (DataFieldDefinition* field : {pdk_, number_}) ASSERT_TRUE(field->LoadFreeNumbers(log_, db_));
  }

  std::string Ask(const char* element) {
    test_support::ActionCaller caller(host_, users_->FindByKey(test_support::kAdminUser));
    return caller.Run(QString("<r>") + element + "</r>");
  }

  test_support::RecordingActionHost host_;
  std::unique_ptr<UserTable> users_;
  DataFieldDefinition* pdk_ = nullptr;
  DataFieldDefinition* number_ = nullptr;
};

TEST_F(LiveKeyActions, MaxKeyAnswersTheHighestAndGetKeyFillsTheGapsFirst) {
  // Order matters. The id 100 names the same field as pdk, so the second draw continues with 4
  // after 3. The number field gives 120 and 130 from its gaps, then 150, the next step above 140.
  const struct {
    const char* element;
    const char* reply;
  } kCases[] = {
      {"<max-key doc=\"orders\"/>", "<max-key doc=\"orders\" status=\"ok\" value=\"9\"/>"},
      {"<get-key doc=\"orders\" field=\"pdk\"/>", "<get-key doc=\"orders\" status=\"ok\" value=\"3\"/>"},
      {"<get-key doc=\"orders\" xdsid=\"100\"/>", "<get-key doc=\"orders\" status=\"ok\" value=\"4\"/>"},
      {"<get-key doc=\"orders\" field=\"number\"/>", "<get-key doc=\"orders\" status=\"ok\" value=\"120\"/>"},
      {"<get-key doc=\"orders\" field=\"number\"/>", "<get-key doc=\"orders\" status=\"ok\" value=\"130\"/>"},
      {"<get-key doc=\"orders\" field=\"number\"/>", "<get-key doc=\"orders\" status=\"ok\" value=\"150\"/>"},
      // Numbers handed out from the gaps leave the highest where it was.
      {"<max-key doc=\"orders\"/>", "<max-key doc=\"orders\" status=\"ok\" value=\"9\"/>"},
  };
  for (const auto& test : kCases) EXPECT_EQ(Ask(test.element), test.reply) << test.element;
}

}  // namespace
}  // namespace vantorel
