// The instance's own connection on the private PostgreSQL cluster: opened
// from its settings, and used to register role-account connections whose
// failed removal the instance keeps until the next registration of that id.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "database/logon/logon_database.h"
#include "foundation/text/utf.h"
#include "instance_fakes.h"
#include "live_connection.h"
#include "logon_twins.h"
#include "server/instance/server_instance.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::InstanceWorld;

// The user the logon rows are registered for. The second connection of the removal test opens with
// 0 instead and takes this id only through RegisterLogon.
constexpr int64_t kUser = 42;

std::u16string Number(long long value) { return NSquemot::ToUtf16(std::to_string(value)); }

// Gives each test a database, an instance login and a role account, and an instance configuration
// pointing at them. A test calls Prepare with a tag no other test uses before it creates its
// instance; the names made there are also what DropAll removes.
class InstanceDatabaseLive : public test_support::LiveConnection {
 protected:
  // Each test has its own database and logins, so that tests running at the
  // same time never meet.
  void Prepare(int tag) {
    // Tag 2 gives database vantorel_instance_db_2 and role account r73312.
    database_ = u"vantorel_instance_db_" + Number(tag);
    instance_login_ = u"vantorel_instance_db_login_" + Number(tag);
    role_account_ = u"r733" + Number(10 + tag);
    admin_ = std::make_unique<Database>(params_, nullptr);
    ASSERT_TRUE(admin_->IsConnected());
    // Roles belong to the whole cluster and outlast a run that was cut short, so leftovers go
    // first; otherwise the CREATE statements below would meet existing names.
    DropAll();
    Run(*admin_, (u"CREATE ROLE " + instance_login_ + u" LOGIN PASSWORD 'Instance-1'").c_str());
    Run(*admin_, (u"CREATE ROLE " + role_account_ + u" LOGIN PASSWORD 'Role-1'").c_str());
    Run(*admin_, (u"CREATE DATABASE " + database_).c_str());
    owner_db_ = std::make_unique<Database>(params_, database_.c_str());
    ASSERT_TRUE(owner_db_->IsConnected());
    ASSERT_TRUE(test_support::InstallLogonTwins(*owner_db_, &log_, instance_login_));
    world_.WriteConfig("Alpha", "con_log = false\nevent_log = false\nfile_log = false\ndsn = " + cluster_->dsn +
                                    "\ndbase = " + NSquemot::ToUtf8(database_) + "\ndb_userid = " +
                                    NSquemot::ToUtf8(instance_login_) + "\ndb_password = Instance-1\n");
  }

  void TearDown() override {
    // The owner's connection closes before its database is dropped. admin_ is null if Prepare
    // never ran, and then there is nothing to drop.
    owner_db_.reset();
    if (admin_) DropAll();
  }

  // The database goes before the roles, since PostgreSQL refuses to drop a role that still owns
  // objects or holds privileges in a database. FORCE ends sessions still connected to it.
  void DropAll() {
    (void)admin_->ExecDirect(nullptr, (u"DROP DATABASE IF EXISTS " + database_ + u" WITH (FORCE)").c_str());
    for (const std::u16string& role : {instance_login_, role_account_}) {
      (void)admin_->ExecDirect(nullptr, (u"DROP ROLE IF EXISTS " + role).c_str());
    }
  }

  std::unique_ptr<LogonDatabase> OpenLogon(int64_t user_id, ServerInstance& instance) {
    return std::make_unique<LogonDatabase>(&log_, params_, database_.c_str(), 1, user_id, &instance,
                                           role_account_.c_str(), u"Role-1", 6);
  }
  // Looks a row up by backend id and key together, because a backend id can be reused while the
  // key tells two registrations apart. The tests read -1 as no such row.
  long RowUser(int32_t id, int64_t key) {
    return QueryInt(
        *owner_db_,
        (u"SELECT uid::integer FROM tbllogons WHERE lid = " + Number(id) + u" AND pwd = " + Number(key)).c_str());
  }

  std::u16string database_;
  std::u16string instance_login_;
  std::u16string role_account_;
  InstanceWorld world_{{"Alpha"}};
  // Opened without naming the test's database, as PostgreSQL cannot drop the database a session is
  // connected to.
  std::unique_ptr<Database> admin_;
  std::unique_ptr<Database> owner_db_;
};

TEST_F(InstanceDatabaseLive, OpensTheMainDatabaseOfItsSettings) {
  Prepare(1);
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world_.Environment()));
  ASSERT_TRUE(instance->OpenMainDatabase(instance->main_database(), &log_, true)) << log_.lines().size();
  ASSERT_TRUE(instance->main_database()->IsConnected());
  // The CASE has no ELSE, so a wrong login or a wrong database yields NULL instead of 1.
  const std::u16string check = u"SELECT CASE WHEN current_user = '" + instance_login_ +
                               u"' AND current_database() = '" + database_ + u"' THEN 1 END";
  EXPECT_EQ(QueryInt(*instance->main_database(), check.c_str()), 1);
  bool ran = false;
  EXPECT_TRUE(instance->RunOnInstanceConnection([&](Database& database) {
    // Comparing addresses shows that the callback gets the very connection the instance holds, not
    // another one to the same database.
    ran = &database == instance->main_database().get();
    return true;
  }));
  EXPECT_TRUE(ran);
}

TEST_F(InstanceDatabaseLive, AFailedLogonRemovalWaitsForTheNextRegistrationOfItsId) {
  Prepare(2);
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world_.Environment()));
  ASSERT_TRUE(instance->OpenMainDatabase(instance->main_database(), &log_, true));
  auto first = OpenLogon(kUser, *instance);
  ASSERT_NE(first->logon_key(), 0);
  const int32_t first_id = first->server_process_id();
  const int64_t key = first->logon_key();
  // Without its connection the instance cannot remove the row: it keeps it.
  instance->main_database().reset();
  first.reset();
  EXPECT_EQ(instance->DeferredLogonCount(), 1U);
  EXPECT_EQ(RowUser(first_id, key), kUser);

  ASSERT_TRUE(instance->OpenMainDatabase(instance->main_database(), &log_, true));
  // User 0 leaves the registration to the explicit call below, after the old row and its deferred
  // removal have moved to this connection's id.
  auto second = OpenLogon(0, *instance);
  ASSERT_TRUE(second->IsConnected());
  const auto second_id = static_cast<int32_t>(QueryInt(*second, u"SELECT pg_backend_pid()"));
  // The server gives the old backend id to the next connection: here the
  // row and its deferred removal move to the id the second one got.
  Run(*owner_db_, (u"UPDATE tbllogons SET lid = " + Number(second_id) + u" WHERE lid = " + Number(first_id)).c_str());
  int64_t deferred_key = 0;
  // Taking the entry out and deferring it again under the new id keeps exactly one pending
  // removal, with the key of the first logon.
  ASSERT_TRUE(instance->TakeDeferredLogonRemoval(first_id, &deferred_key));
  instance->DeferLogonRemoval(second_id, deferred_key);

  // A fresh log, so that the check for failed logons sees this registration alone.
  CapturedLog log;
  EXPECT_TRUE(second->RegisterLogon(&log, kUser));
  EXPECT_EQ(instance->DeferredLogonCount(), 0U);
  // Both rows would carry second_id: the one with the first key must be gone, the one with the new
  // key present.
  EXPECT_EQ(RowUser(second_id, key), -1);
  EXPECT_EQ(RowUser(second_id, second->logon_key()), kUser);
  EXPECT_TRUE(log.Texts(kMsgLogonFailed).empty());
  second.reset();
}

}  // namespace
}  // namespace vantorel
