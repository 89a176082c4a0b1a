#pragma once
// A fixture base for tests that change a schema on the private PostgreSQL
// cluster: each test gets a database of its own (named after the test, so
// tests that run at the same time never see each other's objects), dropped
// again when the test ends.
#include <gtest/gtest.h>

#include <string>

#include "database/database.h"
#include "database/ddl/sql_names.h"
#include "live_connection.h"

namespace vantorel::test_support {

class ScratchDatabase : public LiveConnection {
 protected:
  void SetUp() override {
    LiveConnection::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    name_ = FoldedIdentifier(NSquemot::ToUtf16(std::string("vt_") + test->test_suite_name() + "_" + test->name()));
    if (name_.size() > 63) name_.resize(63);
    ASSERT_TRUE(admin_.Connect(params_, nullptr));
    ASSERT_TRUE(admin_.ExecDirect(nullptr, (u"DROP DATABASE IF EXISTS " + name_ + u" WITH (FORCE)").c_str()));
    ASSERT_TRUE(admin_.ResetStatement(nullptr, false));
    ASSERT_TRUE(admin_.ExecDirect(&log_, (u"CREATE DATABASE " + name_).c_str()));
    ASSERT_TRUE(admin_.ResetStatement(&log_, false));
    scratch_params_.Set(dsn_.c_str(), nullptr, user_.c_str(), password_.c_str());
    ASSERT_TRUE(db_.Connect(scratch_params_, name_.c_str()));
  }

  void TearDown() override {
    archive_.Disconnect();
    db_.Disconnect();
    DropDatabase(archive_name_);
    DropDatabase(name_);
  }

  // A second database of this test, as an instance's archive beside its
  // main database: a leftover is dropped first, the new one is connected as
  // archive_ and dropped when the test ends.
  void OpenArchive() {
    archive_name_ = name_.substr(0, 57) + u"_arch";
    Run(admin_, (u"DROP DATABASE IF EXISTS " + archive_name_ + u" WITH (FORCE)").c_str());
    Run(admin_, (u"CREATE DATABASE " + archive_name_).c_str());
    ASSERT_TRUE(archive_.Connect(scratch_params_, archive_name_.c_str()));
  }

  void DropDatabase(const std::u16string& name) {
    if (!name.empty() && admin_.IsConnected()) {
      (void)admin_.ResetStatement(nullptr, false);
      // Best-effort cleanup: the set-up drops a leftover database first.
      (void)admin_.ExecDirect(nullptr, (u"DROP DATABASE IF EXISTS " + name + u" WITH (FORCE)").c_str());
    }
  }

  // The name of a cluster-wide object (a role) that belongs to this test.
  std::u16string Scoped(std::u16string_view suffix) const {
    return name_.substr(0, 40) + u"_" + std::u16string(suffix);
  }

  std::u16string name_;
  Database admin_;
  DbConnectParams scratch_params_{DbConnectParams::kFallBackToSystemDatabase, u""};
  Database db_;
  std::u16string archive_name_;  // empty until OpenArchive
  Database archive_;
};

}  // namespace vantorel::test_support
