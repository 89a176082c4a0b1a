#pragma once
// A fixture base for tests of what is global to the shared PostgreSQL
// cluster (role logins, an instance's login group): `admin_` is connected
// to the system database as the cluster's superuser, and every role named
// in `roles_` is dropped before and after the test. Such tests share a
// CTest resource lock, so that no two of them meet on those names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/database.h"
#include "foundation/text/utf.h"
#include "live_connection.h"

namespace vantorel::test_support {

class ClusterRolesTest : public LiveConnection {
 protected:
  void SetUp() override {
    LiveConnection::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    admin_params_.Set(dsn_.c_str(), nullptr, user_.c_str(), password_.c_str());
    ASSERT_TRUE(admin_.Connect(admin_params_, nullptr));
    DropAll();
  }

  void TearDown() override {
    if (admin_.IsConnected()) DropAll();
    admin_.Disconnect();
  }

  // The databases, then the roles, of the test.
  void DropAll() {
    for (const std::u16string& database : databases_) {
      (void)admin_.ResetStatement(nullptr, false);
      (void)admin_.ExecDirect(nullptr, (u"DROP DATABASE IF EXISTS " + database + u" WITH (FORCE)").c_str());
    }
    for (const std::u16string& role : roles_) {
      (void)admin_.ResetStatement(nullptr, false);
      (void)admin_.ExecDirect(nullptr, (u"DROP ROLE IF EXISTS " + role).c_str());  // best effort
    }
    (void)admin_.ResetStatement(nullptr, false);
  }

  // Runs a statement that must succeed.
  void Run(const std::u16string& sql) {
    ASSERT_TRUE(admin_.ExecDirect(nullptr, sql.c_str())) << NSquemot::ToUtf8(sql);
    ASSERT_TRUE(admin_.ResetStatement(nullptr, false));
  }

  static long QueryInt(Database& db, const std::u16string& sql) { return LiveConnection::QueryInt(db, sql.c_str()); }

  std::vector<std::u16string> databases_;
  std::vector<std::u16string> roles_;
  DbConnectParams admin_params_{DbConnectParams::kFallBackToSystemDatabase, u""};
  Database admin_;
};

}  // namespace vantorel::test_support
