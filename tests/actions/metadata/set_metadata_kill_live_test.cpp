// set-metadata of 50 rows killed with SIGKILL while each of its statements
// waits for a row another connection holds: afterwards every row is as it
// was, since nothing commits before the last statement. Killed while its
// commit waits (a deferred trigger takes a lock another connection holds),
// the rows are all unchanged or all changed, never some of them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDomDocument>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "actions/metadata/set_metadata.h"
#include "captured_log.h"
#include "database/server_database.h"
#include "database/statements/transaction_scope.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "scratch_database.h"
#include "support/canonical_variant.h"

namespace vantorel {
namespace {

constexpr int kKillRows = 50;

class KillMetadataServices final : public MetadataServices {
 public:
  KillMetadataServices(DefinitionContext& context, Database& database) : context_(context), database_(database) {}
  const DocumentType* FindDocumentType(std::u16string_view name) override { return context_.FindDocumentType(name); }
  uint16_t RoleCount() const override { return context_.role_count(); }
  Database* MainDatabase(std::unique_ptr<ServerDatabase>* /*holder*/, NSquemot::GeneralLog& /*log*/) override {
    return &database_;
  }
  RowVisibility CountKeyRows(RoleConnectionSlot& /*slot*/, const UserEntry* /*caller*/, const NodeDefinition& /*node*/,
                             int64_t /*key*/, uint16_t /*role*/, NSquemot::GeneralLog* /*log*/) override {
    return RowVisibility::kVisible;
  }
  void ClearQueryResults() override {}
  NSquemot::GeneralLog& InstanceLog() override { return log_; }
  uint8_t MessageLanguage() const override { return 0; }

 private:
  DefinitionContext& context_;
  Database& database_;
  test_support::CapturedLog log_;
};

class KilledSetMetadata : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    variant_.Edit({test_support::kMasterFile,
                   "name=\"email\" x-source=\"/email\" d-type=\"varc(200)\" nullable=\"true\"",
                   "name=\"email\" x-source=\"/email\" d-type=\"varc(200)\" nullable=\"true\" meta=\"true\""});
    ASSERT_TRUE(variant_.LoadAndValidate());
    Run(db_, u"CREATE TABLE rt_customer (pdk bigint PRIMARY KEY, email varchar(200))");
    Run(db_, u"INSERT INTO rt_customer SELECT g, 'old ' || g FROM generate_series(1, 50) g");
  }

  // Runs the 50-row action in a child process on a connection of its own;
  // the child never returns.
  pid_t StartChild() {
    const pid_t child = fork();
    if (child != 0) return child;
    Database own;
    if (!own.Connect(scratch_params_, name_.c_str())) _exit(2);
    KillMetadataServices services(variant_.context(), own);
    std::string request = "<set-metadata>";
    for (int row = 1; row <= kKillRows; ++row) {
      request += "<document dkey='" + std::to_string(row) +
                 "' type='customer'><meta name='email' value='new'/>"
                 "</document>";
    }
    request += "</set-metadata>";
    QDomDocument document;
    (void)document.setContent(QString::fromStdString(request));
    NSquemot::Buffer reply;
    NSquemot::RequestContext caller(nullptr);
    std::unique_ptr<ServerDatabase> main;
    _exit(SetMetadata(services, document.documentElement(), reply, caller, 1, &main, nullptr) ? 0 : 1);
  }

  // Waits (bounded) until `count` other backends of this database are in
  // the state `condition` describes.
  bool Eventually(const std::u16string& condition, long count) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      if (QueryInt(db_, (u"SELECT count(*)::integer FROM pg_stat_activity WHERE datname = current_database() AND "
                         u"pid <> pg_backend_pid() AND " +
                         condition)
                            .c_str()) == count) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  test_support::CanonicalVariant variant_;
};

TEST_F(KilledSetMetadata, AKillAtAnyStatementLeavesEveryRowUnchanged) {
  for (int row = 1; row <= kKillRows; ++row) {
    SCOPED_TRACE(row);
    Database locker;
    ASSERT_TRUE(locker.Connect(scratch_params_, name_.c_str()));
    TransactionScope hold(locker, &log_, true);
    ASSERT_TRUE(hold.active());
    ASSERT_TRUE(locker.ExecDirect(
        &log_, (u"SELECT pdk FROM rt_customer WHERE pdk = " + NSquemot::ToUtf16(std::to_string(row)) + u" FOR UPDATE")
                   .c_str()));
    ASSERT_TRUE(locker.ResetStatement(&log_, false));
    const pid_t child = StartChild();
    ASSERT_GT(child, 0);
    // The child's statement of this row waits for the held row.
    const bool waiting = Eventually(u"wait_event_type = 'Lock'", 1);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(hold.Rollback());
    locker.Disconnect();
    // The killed client's backend ends once it finds its client gone.
    ASSERT_TRUE(Eventually(u"true", 0));
    EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM rt_customer WHERE email = 'old ' || pdk"), kKillRows);
  }
}

TEST_F(KilledSetMetadata, AKillAtTheCommitLeavesNoRowHalfDone) {
  Run(db_,
      u"CREATE FUNCTION wait_at_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      u"PERFORM pg_advisory_xact_lock(4242); RETURN NULL; END $$");
  Run(db_,
      u"CREATE CONSTRAINT TRIGGER commit_gate AFTER UPDATE ON rt_customer DEFERRABLE INITIALLY DEFERRED "
      u"FOR EACH ROW EXECUTE FUNCTION wait_at_commit()");
  Database locker;
  ASSERT_TRUE(locker.Connect(scratch_params_, name_.c_str()));
  ASSERT_EQ(QueryInt(locker, u"SELECT 1 FROM (SELECT pg_advisory_lock(4242)) AS taken"), 1);
  const pid_t child = StartChild();
  ASSERT_GT(child, 0);
  const bool waiting = Eventually(u"wait_event_type = 'Lock' AND wait_event = 'advisory'", 1);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(waiting);
  EXPECT_TRUE(WIFSIGNALED(status));
  locker.Disconnect();
  ASSERT_TRUE(Eventually(u"true", 0));
  const long unchanged = QueryInt(db_, u"SELECT count(*)::integer FROM rt_customer WHERE email = 'old ' || pdk");
  const long changed = QueryInt(db_, u"SELECT count(*)::integer FROM rt_customer WHERE email = 'new'");
  EXPECT_TRUE((unchanged == kKillRows && changed == 0) || (unchanged == 0 && changed == kKillRows))
      << unchanged << " unchanged, " << changed << " changed";
}

}  // namespace
}  // namespace vantorel
