// A user load whose backend is ended from a second connection while the
// load reads its sets: the load fails with the read's report, and the table
// it had stays in place and binds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "canonical_users.h"
#include "foundation/identity/request_context.h"

namespace vantorel {
namespace {

using test_support::CanonicalUsers;
using test_support::Joined;
using enum ReferencedField;

TEST_F(CanonicalUsers, ABackendEndedWhileTheLoadReadsFailsItAndKeepsTheTable) {
  AddUsers({kUserId}, {u"1, 'anna'", u"2, 'bob'"});
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  manager.SetStateBits(kUsersReloading);

  // The users are read through a gate: every row waits for an advisory lock
  // that a second connection holds, so the load stops inside its reading of
  // the user sets until that backend is ended.
  SpoilSchema();
  Sql(u"ALTER TABLE " + Users() + u" RENAME TO users_rows");
  Sql(u"CREATE FUNCTION users_gate() RETURNS boolean LANGUAGE plpgsql VOLATILE AS "
      u"$$ BEGIN PERFORM pg_advisory_lock_shared(52052); PERFORM pg_advisory_unlock_shared(52052); "
      u"RETURN true; END $$");
  Sql(u"CREATE VIEW " + Users() + u" AS SELECT * FROM users_rows WHERE users_gate()");
  Database holder;
  ASSERT_TRUE(holder.Connect(scratch_params_, name_.c_str()));
  Run(holder, u"SELECT pg_advisory_lock(52052)");
  ASSERT_TRUE(holder.ResetStatement(nullptr, false));

  const std::size_t logged_before = log_.lines().size();
  bool loaded = true;
  std::thread load([&] { loaded = manager.Load(log_, db_); });
  // The load's backend, once it waits at the gate, and what it runs there.
  const std::u16string waiting =
      u"FROM pg_stat_activity WHERE datname = '" + name_ + u"' AND wait_event = 'advisory' AND pid <> pg_backend_pid()";
  long pid = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pid <= 0 && std::chrono::steady_clock::now() < deadline) {
    pid = QueryInt(admin_, (u"SELECT max(pid) " + waiting).c_str());
    if (pid <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(pid, 0) << "the load never reached the gate";
  EXPECT_EQ(
      QueryInt(
          admin_,
          (u"SELECT count(*)::integer " + waiting + u" AND query LIKE '%FETCH ALL FROM \"prgetusers_2\"%'").c_str()),
      1)
      << "the load waits while it reads the user sets";
  if (pid > 0) Run(admin_, (u"SELECT pg_terminate_backend(" + NSquemot::ToUtf16(std::to_string(pid)) + u")").c_str());
  ASSERT_TRUE(admin_.ResetStatement(nullptr, false));
  Run(holder, u"SELECT pg_advisory_unlock(52052)");
  load.join();

  EXPECT_FALSE(loaded);
  const std::vector<test_support::LoggedLine> lines = log_.lines();
  ASSERT_GT(lines.size(), logged_before) << "the failed read is reported";
  bool reported = false;
  for (std::size_t i = logged_before; i < lines.size(); ++i) {
    reported = reported || lines[i].id == kMsgStatementError || lines[i].id == kMsgConnectionLost;
  }
  EXPECT_TRUE(reported) << Joined(log_);
  EXPECT_TRUE(manager.IsReloading());
  EXPECT_TRUE(manager.HasTable());
  NSquemot::RequestContext request(nullptr);
  EXPECT_TRUE(manager.BindUser(request, 2)) << "the old table still binds";
  request.Reset();
  EXPECT_NE(manager.FindByLoginName(u"anna"), nullptr);
}

}  // namespace
}  // namespace vantorel
