// Routine installation against the private PostgreSQL cluster.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "captured_log.h"
#include "database/odbc/odbc_result.h"
#include "database/routines/routine_installer.h"
#include "foundation/text/utf.h"
#include "live_connection.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;

// Hands back the raw return code so that the caller decides whether a failure matters: the
// clean-up drops ignore it, the CREATE ROLE statements assert it.
SQLRETURN ExecInstallerSql(Database& db, const std::u16string& text) {
  EXPECT_TRUE(db.ResetStatement(nullptr, false));
  return db.Api().ExecDirectW(db.StatementHandle(), reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.c_str())),
                              SQL_NTS);
}

// The first column of the first row as an integer, or nothing.
std::optional<long long> QueryNumber(Database& db, const std::u16string& text) {
  if (!Succeeded(ExecInstallerSql(db, text)) || !Succeeded(db.Api().Fetch(db.StatementHandle()))) {
    // Called while the failed statement is still the current one; OnlyTheGranteeMayExecute reads
    // statement_sqlstate() after coming this way.
    db.CountDiagnostics();
    return std::nullopt;
  }
  SQLBIGINT value = 0;
  SQLLEN indicator = 0;
  if (!Succeeded(db.Api().GetData(db.StatementHandle(), 1, SQL_C_SBIGINT, &value, sizeof(value), &indicator))) {
    return std::nullopt;
  }
  EXPECT_TRUE(db.CloseCursor(nullptr));
  return value;
}

std::string Describe(const CapturedLog& log) {
  std::string text;
  for (const auto& line : log.lines()) text += std::to_string(line.id) + " " + line.text + "\n";
  return text;
}

class LiveRoutineInstall : public test_support::LiveConnection {};

TEST_F(LiveRoutineInstall, SecondInstallDoesNothingAndChangesAreApplied) {
  Database db(params_, nullptr);
  ASSERT_TRUE(db.IsConnected());
  // A procedure left by an earlier run would keep the first case from being a kCreate.
  ExecInstallerSql(db, u"DROP PROCEDURE IF EXISTS public.prinstalltwin");
  RoutineDescriptor routine{u"prinstalltwin", true, {{u"n", RoutineType::kInt, ParamDirection::kInput}}, {}};
  // Counts all overloads of the name, so the expected 1 also proves that kDropAndCreate removed
  // the old signature.
  const std::u16string count =
      u"SELECT count(*) FROM pg_proc p JOIN pg_namespace s ON s.oid = p.pronamespace "
      u"WHERE s.nspname = 'public' AND p.proname = 'prinstalltwin'";
  struct Case {
    const char* what;
    bool add_parameter;
    std::u16string statements;
    InstallStep step;
    long long status;
  };
  // The order matters, as each case installs over what the one before left. The calls pass n = 7,
  // which gives 7 + 1 = 8, 7 * 2 = 14 and 7 * 3 = 21.
  const Case cases[] = {
      {"new", false, u"  return_status := n + 1;", InstallStep::kCreate, 8},
      {"unchanged", false, u"  return_status := n + 1;", InstallStep::kNothing, 8},
      {"body changed", false, u"  return_status := n * 2;", InstallStep::kReplace, 14},
      {"parameters changed", true, u"  return_status := n * 3;", InstallStep::kDropAndCreate, 21},
      {"unchanged again", true, u"  return_status := n * 3;", InstallStep::kNothing, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Added once only: the last case must meet the same descriptor again to plan kNothing.
    if (c.add_parameter && routine.parameters.size() == 1) {
      routine.parameters.push_back({u"label", RoutineType::kText, ParamDirection::kOutput});
    }
    InstallStep step = InstallStep::kNothing;
    ASSERT_TRUE(InstallRoutine(db, &log_, routine, u"", c.statements, user_, &step)) << Describe(log_);
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(QueryNumber(db, count), 1);
    // The leading 0 fills the INOUT return_status. CALL answers with one row of the INOUT values,
    // status first, which is the column QueryNumber reads.
    const std::u16string call = c.add_parameter ? u"CALL prinstalltwin(0, 7, NULL)" : u"CALL prinstalltwin(0, 7)";
    EXPECT_EQ(QueryNumber(db, call), c.status);
  }
}

TEST_F(LiveRoutineInstall, OnlyTheGranteeMayExecute) {
  Database admin(params_, nullptr);
  ASSERT_TRUE(admin.IsConnected());
  // The procedure goes before the roles because PostgreSQL refuses to drop a role that still holds
  // a privilege on something.
  ExecInstallerSql(admin, u"DROP PROCEDURE IF EXISTS public.prgranttwin");
  ExecInstallerSql(admin, u"DROP ROLE IF EXISTS vantorel_granted");
  ExecInstallerSql(admin, u"DROP ROLE IF EXISTS vantorel_stranger");
  ASSERT_TRUE(Succeeded(ExecInstallerSql(admin, u"CREATE ROLE vantorel_granted LOGIN PASSWORD 'Granted-1'")));
  ASSERT_TRUE(Succeeded(ExecInstallerSql(admin, u"CREATE ROLE vantorel_stranger LOGIN PASSWORD 'Stranger-1'")));
  const RoutineDescriptor routine{u"prgranttwin", true, {}, {}};
  // PostgreSQL lets everyone execute a new routine by default, so the stranger below is refused
  // only if the installation takes that right away.
  ASSERT_TRUE(InstallRoutine(admin, &log_, routine, u"", u"  return_status := 5;", u"vantorel_granted"))
      << Describe(log_);

  struct Case {
    std::u16string user;
    std::u16string password;
    bool may_call;
  };
  const Case cases[] = {{u"vantorel_granted", u"Granted-1", true}, {u"vantorel_stranger", u"Stranger-1", false}};
  for (const Case& c : cases) {
    DbConnectParams params{DbConnectParams::kFallBackToSystemDatabase, u""};
    params.Set(dsn_.c_str(), nullptr, c.user.c_str(), c.password.c_str());
    // Every role needs a connection of its own, since the right to execute is checked against the
    // connected user.
    Database db(params, nullptr);
    ASSERT_TRUE(db.IsConnected());
    EXPECT_EQ(QueryNumber(db, u"CALL prgranttwin(0)").has_value(), c.may_call);
    if (!c.may_call) {
      // 42501 is insufficient_privilege, which tells the expected refusal from, say, a missing
      // procedure, where no number would come back either.
      EXPECT_EQ(std::u16string(db.statement_sqlstate()), u"42501");
    }
  }
}

}  // namespace
}  // namespace vantorel
