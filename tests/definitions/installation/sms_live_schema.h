#pragma once
// A scratch database on the live cluster holding the SMS store's tables and
// routines as the schema check installs them.
#include <gtest/gtest.h>

#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "database/sync/schema_statement_lists.h"
#include "definitions/installation/sms_tables.h"
#include "definitions/rights/role_catalog.h"
#include "system_procedures/system_procedure_live_fixture.h"

namespace vantorel::test_support {

class SmsLiveSchema : public LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(InstallSms()) << "the first install queues the tables and routines";
  }

  // One schema check of the SMS store against a fresh snapshot, run at
  // once; answers whether it queued anything.
  bool InstallSms() {
    ExistingSchema snapshot;
    EXPECT_TRUE(ReadSchema(db_, &log_, snapshot)) << Joined(log_);
    EXPECT_TRUE(snapshot.BuildIndex());
    EXPECT_TRUE(db_.ResetStatement(&log_, false));
    MainSchemaLists lists;
    const bool queued = DeclareSmsTables(snapshot, lists);
    queued_ = lists.statements.Size();
    EXPECT_TRUE(RunSchemaStatements(db_, &log_, lists.statements)) << Joined(log_);
    return queued;
  }

  RowSet Query(const std::u16string& sql) {
    EXPECT_TRUE(db_.ExecDirect(&log_, sql.c_str())) << Joined(log_);
    RowSet rows = ReadRows(db_);
    EXPECT_TRUE(db_.ResetStatement(&log_, false));
    return rows;
  }

  size_t queued_ = 0;
};

}  // namespace vantorel::test_support
