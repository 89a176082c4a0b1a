// The key-0 seeding on a real PostgreSQL server: the staff model's tables
// are generated and installed with their deferrable keys in a main and an
// archive database of the test's own; the seeding writes the root's and the
// child users area's rows, which refer to each other, in one deferred
// transaction per database. A key-0 value whose target is never written and
// a failing archive insert leave no key-0 row in either database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database/schema/existing_schema.h"
#include "definitions/arrays/view_rebuilds.h"
#include "definitions/definition_context.h"
#include "definitions/installation/key_zero_rows.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/sql_functions/sql_object_generation.h"
#include "definitions/system_tables/system_table_generation.h"
#include "definitions/system_tables/system_table_set.h"
#include "foundation/crypto/digest.h"
#include "installation/key_zero_model.h"
#include "live_schema_steps.h"
#include "scratch_database.h"
#include "support/array_install.h"
#include "support/history_table_statements.h"

namespace vantorel {
namespace {

using ::testing::HasSubstr;

class LiveKeyZeroRows : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    OpenArchive();
    if (HasFatalFailure()) return;
    group_ = Scoped(u"group");
    (void)admin_.ExecDirect(nullptr, (u"DROP ROLE IF EXISTS " + group_).c_str());  // a leftover of a crashed run
    ASSERT_TRUE(admin_.ResetStatement(nullptr, false));
    Run(admin_, (u"CREATE ROLE " + group_ + u" NOLOGIN").c_str());
    model_.test.settings().password_hash = NSquemot::kDigestCrc64;
    model_.test.settings().folderversion = u"2.1'x";
  }

  void TearDown() override {
    ScratchDatabase::TearDown();
    if (admin_.IsConnected() && !group_.empty()) {
      (void)admin_.ResetStatement(nullptr, false);
      (void)admin_.ExecDirect(nullptr, (u"DROP ROLE IF EXISTS " + group_).c_str());  // best effort, as above
    }
  }

  // Generates and installs the model's schema in the installer's order, and
  // the history table of the users register.
  void Install(test_support::StaffModel& model) {
    ExistingSchema main;
    ExistingSchema archive;
    ASSERT_TRUE(test_support::ReadSnapshot(db_, log_, main)) << Joined(log_);
    ASSERT_TRUE(test_support::ReadSnapshot(archive_, log_, archive)) << Joined(log_);
    DefinitionContext& context = model.test.context();
    RoleCatalog& catalog = context.role_catalog();
    bool changed = false;
    for (DocumentType* type : context.document_types()) {
      for (auto& [id, node] : type->nodes_by_id) {
        ASSERT_TRUE(node->GenerateSchema(log_, main, archive, changed, false)) << Joined(log_);
      }
    }
    SystemTableOptions options;
    options.memory_optimized_ready = true;
    const std::unique_ptr<SystemTableSet> set =
        BuildSystemTableSet(main, archive, options, UsersTableName{u"rt_staff_users", u"psk", false});
    ASSERT_TRUE(GenerateSystemTables(&log_, *set, main, archive, catalog, changed));
    QueueViewRebuilds(catalog, main, archive, SystemViewNames(false, kDialectPostgreSql),
                      SystemViewNames(true, kDialectPostgreSql));
    ASSERT_TRUE(GenerateMainViews(catalog, *set, main, group_, changed));
    ASSERT_TRUE(GenerateArchiveViews(catalog, *set, archive, group_, changed));
    ASSERT_TRUE(GenerateSqlFunctions(catalog, *set, main, group_, changed));
    ASSERT_TRUE(test_support::InstallGeneratedPass(context, log_, db_, archive_)) << Joined(log_);
    for (const std::u16string& text : test_support::HistoryTableStatements(u"staff")) Run(archive_, text.c_str());
  }

  long Count(Database& database, const std::u16string& table_and_condition) {
    return QueryInt(database, (u"SELECT count(*)::integer FROM " + table_and_condition).c_str());
  }

  // No key-0 row of the pass in either database.
  void ExpectNoKeyZeroRows() {
    for (Database* database : {&db_, &archive_}) {
      EXPECT_EQ(Count(*database, u"rt_staff WHERE pdk = 0"), 0);
      EXPECT_EQ(Count(*database, u"rt_staff_users WHERE psk = 0"), 0);
    }
    EXPECT_EQ(Count(archive_, u"ht_staff WHERE dkey = 0"), 0);
  }

  test_support::StaffModel model_;
  std::u16string group_;
};

TEST_F(LiveKeyZeroRows, TheRootAndItsChildUsersAreaAreSeededThroughTheirDeferredKeys) {
  Install(model_);
  if (HasFatalFailure()) return;
  // The root's author key and the users area's owner keys refer to each
  // other's key-0 rows.
  EXPECT_EQ(Count(db_, u"pg_constraint WHERE conrelid = 'rt_staff'::regclass AND contype = 'f' AND condeferrable"), 1);
  EXPECT_EQ(Count(db_,
                  u"pg_constraint WHERE conrelid = 'rt_staff_users'::regclass AND contype = 'f' AND "
                  u"condeferrable"),
            2);
  ASSERT_TRUE(model_.test.context().SeedKeyZeroRows(log_, db_, archive_)) << Joined(log_);

  const std::u16string root =
      u"rt_staff WHERE pdk = 0 AND xc_lbl = 'Lead''er 0' AND crdt = CURRENT_DATE AND crtm::date = '1900-01-01' "
      u"AND xc_auth = 0 AND title IS NULL";
  const std::u16string user =
      u"rt_staff_users WHERE psk = 0 AND NOT __deleted__ AND tdk = 0 AND tak = 0 AND login = 'system' AND dname = "
      u"'System' AND __email__ IS NULL AND __passwd__ ~ '^[0-9A-F]{16}$' AND __division__ = 1 AND __intid__ = 0 AND "
      u"__mail_profile__ IS NULL AND __role__ = 1 AND __r_admin__ AND __r_impersonate__ AND NOT __r_guest__ AND "
      u"badge = '' AND hired = '1900-01-01' AND lang = 'c''z' AND NOT active AND score IS NULL";
  for (Database* database : {&db_, &archive_}) {
    EXPECT_EQ(Count(*database, root), 1);
    EXPECT_EQ(Count(*database, user), 1);
    EXPECT_EQ(Count(*database, u"rt_staff_notes"), 0);
  }
  EXPECT_EQ(Count(archive_, u"rt_staff r JOIN rt_staff_users u ON u.__histdt__ = r.__histdt__"), 1);
  EXPECT_EQ(Count(archive_,
                  u"ht_staff h JOIN rt_staff r ON r.__histdt__ = h.__histdt__ WHERE h.dkey = 0 AND "
                  u"h.userid = 0 AND h.version = '2.1''x' AND h.label IS NULL"),
            1);
  int64_t count = -1;
  ASSERT_TRUE(CountKeyZeroUsers(log_, db_, model_.test.context(), count)) << Joined(log_);
  EXPECT_EQ(count, 1);
}

TEST_F(LiveKeyZeroRows, AKeyZeroValueWithoutTargetFailsTheCommitAndTheBootstrap) {
  test_support::StaffModel model(true);
  model.test.settings().password_hash = NSquemot::kDigestCrc64;
  Install(model);
  if (HasFatalFailure()) return;
  // The bootstrap reaches the seeding: no stored digest, no user loads, no
  // key-0 row. The digest query stands in for the generated one.
  Run(db_,
      u"CREATE FUNCTION prhashash() RETURNS TABLE(__passwd__ text) LANGUAGE sql AS $$ SELECT __passwd__::text FROM "
      u"rt_staff_users WHERE psk = 0 AND __passwd__ <> '' $$");
  DefinitionContext& context = model.test.context();
  int hashes = 0;
  int loads = 0;
  context.set_user_bootstrap_hooks({.hash_passwords =
                                        [&](NSquemot::GeneralLog&, Database&, Database&) {
                                          ++hashes;
                                          return true;
                                        },
                                    .reload_key_counters = [](NSquemot::GeneralLog&, Database&) { return true; },
                                    .load_users =
                                        [&](NSquemot::GeneralLog&) {
                                          ++loads;
                                          return false;
                                        }});
  EXPECT_FALSE(context.BootstrapUsers(log_, db_, archive_));
  EXPECT_EQ(hashes, 1);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(context.State() & kStateReady, 0);
  // A failed commit reports on the connection handle, which leaves the main
  // connection marked unusable: the checks read through a new one.
  db_.Disconnect();
  ASSERT_TRUE(db_.Connect(scratch_params_, name_.c_str()));
  ASSERT_TRUE(archive_.ResetStatement(nullptr, false));
  // The commit names the key that found no order 0.
  const std::string constraint = "fk_rt_staff_users_fdk1";
  EXPECT_EQ(Count(db_, u"pg_constraint WHERE conname = '" + NSquemot::ToUtf16(constraint) + u"'"), 1);
  EXPECT_THAT(Joined(log_), HasSubstr(constraint));
  EXPECT_EQ(log_.Texts(kMsgSystemUserNotCreated).size(), 1U) << Joined(log_);
  ExpectNoKeyZeroRows();
}

TEST_F(LiveKeyZeroRows, AFailedArchiveInsertLeavesNoKeyZeroRowInMain) {
  Install(model_);
  if (HasFatalFailure()) return;
  // The archive's users table lacks a column the insert writes.
  Run(archive_, u"ALTER TABLE rt_staff_users DROP COLUMN badge");
  EXPECT_FALSE(model_.test.context().SeedKeyZeroRows(log_, db_, archive_));
  EXPECT_THAT(Joined(log_), HasSubstr("badge"));
  ASSERT_TRUE(db_.ResetStatement(nullptr, false));
  ASSERT_TRUE(archive_.ResetStatement(nullptr, false));
  ExpectNoKeyZeroRows();
}

}  // namespace
}  // namespace vantorel
