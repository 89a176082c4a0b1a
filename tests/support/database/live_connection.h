#pragma once
// A fixture base for tests that run statements on the private PostgreSQL
// cluster: the process environment and a connection record with the
// cluster's login that falls back to the system database.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "captured_log.h"
#include "database/database.h"
#include "foundation/text/utf.h"
#include "live_cluster.h"

namespace vantorel::test_support {

class LiveConnection : public ::testing::Test {
 protected:
  // Checked in SetUp, after the cluster check that skips without one.
  static void SetUpTestSuite() { (void)PrepareProcessOdbcEnvironment(); }
  static void TearDownTestSuite() { ReleaseProcessOdbcEnvironment(); }

  void SetUp() override {
    cluster_ = FindLiveCluster();
    VANTOREL_REQUIRE_CLUSTER(cluster_);
    ASSERT_NE(ProcessOdbcEnvironment().handle, nullptr);
    dsn_ = NSquemot::ToUtf16(cluster_->dsn);
    user_ = NSquemot::ToUtf16(cluster_->user);
    password_ = NSquemot::ToUtf16(cluster_->password);
    params_.Set(dsn_.c_str(), nullptr, user_.c_str(), password_.c_str());
  }

  // Runs a statement that must succeed, without a log.
  static void Run(Database& db, const char16_t* sql) {
    ASSERT_TRUE(db.ExecDirect(nullptr, sql)) << NSquemot::ToUtf8(sql);
  }

  // The single integer the query answers, or -1.
  static long QueryInt(Database& db, const char16_t* sql) {
    SQLINTEGER value = -1;
    SQLLEN indicator = 0;
    const bool ok =
        db.ExecDirect(nullptr, sql) && db.BindCol(nullptr, 1, SQL_C_SLONG, &value, 0, &indicator) && db.Fetch(nullptr);
    EXPECT_TRUE(db.ResetStatement(nullptr, false));
    return ok ? value : -1;
  }

  // The first column of the first row as UTF-8 text ("NULL" for a null,
  // empty without a row); texts of up to 64 Ki units.
  static std::string QueryText(Database& db, const std::u16string& sql) {
    std::vector<char16_t> text(std::size_t{64} * 1024);
    SQLLEN indicator = 0;
    std::string value;
    if (db.ExecDirect(nullptr, sql.c_str()) &&
        db.BindCol(nullptr, 1, SQL_C_WCHAR, text.data(), static_cast<int32_t>(text.size() * 2), &indicator) &&
        db.Fetch(nullptr)) {
      value = indicator == SQL_NULL_DATA ? "NULL" : NSquemot::ToUtf8(text.data());
    }
    EXPECT_TRUE(db.ResetStatement(nullptr, false));
    return value;
  }

  std::optional<LiveCluster> cluster_;
  std::u16string dsn_;
  std::u16string user_;
  std::u16string password_;
  DbConnectParams params_{DbConnectParams::kFallBackToSystemDatabase, u""};
  CapturedLog log_;
};

}  // namespace vantorel::test_support
