#pragma once
// The procedures of the locks, drafts, settings and named-values families on
// the private PostgreSQL cluster: each test has a database of its own with
// the system tables (foreign keys included), a users table of three users,
// and the families' procedures as the generator queues them. Procedures are
// called through RoutineCall, as the server calls them.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/ddl/sql_statement_list.h"
#include "database/routines/routine_call.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "database/sync/schema_statement_lists.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/system_procedures/draft_procedures.h"
#include "definitions/system_procedures/lock_procedures.h"
#include "definitions/system_procedures/named_value_procedures.h"
#include "definitions/system_procedures/procedure_writer.h"
#include "definitions/system_procedures/setting_procedures.h"
#include "definitions/system_tables/system_table_generation.h"
#include "definitions/system_tables/system_table_set.h"
#include "scratch_database.h"
#include "support/model_builder.h"

namespace vantorel::test_support {

// The arguments of one call, each with its buffer and indicator at an
// address that stays put while the call runs (a move keeps the slots where
// they are; a copy would not, so there is none).
class Arguments {
 public:
  Arguments() = default;
  Arguments(Arguments&&) = default;
  Arguments& operator=(Arguments&&) = default;

  Arguments& BigInt(std::optional<int64_t> value) {
    Add(value.has_value(), Kind::kBigInt).big = value.value_or(0);
    return *this;
  }
  Arguments& Int(std::optional<int32_t> value) {
    Add(value.has_value(), Kind::kInt).small = value.value_or(0);
    return *this;
  }
  Arguments& Bool(std::optional<bool> value) {
    Add(value.has_value(), Kind::kBool).flag = value.value_or(false) ? 1 : 0;
    return *this;
  }
  Arguments& Time(std::optional<SQL_TIMESTAMP_STRUCT> value) {
    Add(value.has_value(), Kind::kTime).time = value.value_or(SQL_TIMESTAMP_STRUCT{});
    return *this;
  }
  Arguments& Text(std::optional<std::u16string_view> value) {
    Slot& slot = Add(value.has_value(), Kind::kText);
    slot.text.assign(value.value_or(u""));
    if (value) slot.indicator = SQL_NTS;
    return *this;
  }

  // The buffers in the order added.
  std::vector<RoutineArgument> list() const {
    std::vector<RoutineArgument> list;
    for (Slot& s : slots_) {
      switch (s.kind) {
        case Kind::kBigInt:
          list.push_back({&s.big, 0, 0, &s.indicator});
          break;
        case Kind::kInt:
          list.push_back({&s.small, 0, 0, &s.indicator});
          break;
        case Kind::kBool:
          list.push_back({&s.flag, 0, 0, &s.indicator});
          break;
        case Kind::kTime:
          list.push_back({&s.time, 0, 0, &s.indicator});
          break;
        case Kind::kText:
          list.push_back({s.text.data(), static_cast<int32_t>((s.text.size() + 1) * sizeof(char16_t)),
                          static_cast<uint32_t>(s.text.size() + 1), &s.indicator});
          break;
      }
    }
    return list;
  }
  // The value a BigInt argument holds after the call (an output's answer).
  std::optional<int64_t> BigIntAt(std::size_t index) const {
    const Slot& slot = slots_.at(index);
    if (slot.indicator == SQL_NULL_DATA) return std::nullopt;
    return slot.big;
  }

 private:
  enum class Kind : uint8_t { kBigInt, kInt, kBool, kTime, kText };
  struct Slot {
    Kind kind = Kind::kBigInt;
    int64_t big = 0;
    int32_t small = 0;
    uint8_t flag = 0;
    SQL_TIMESTAMP_STRUCT time{};
    std::u16string text;
    SQLLEN indicator = 0;
  };

  Slot& Add(bool has_value, Kind kind) {
    Slot& slot = slots_.emplace_back();
    slot.kind = kind;
    slot.indicator = has_value ? 0 : SQL_NULL_DATA;
    return slot;
  }

  // A call through a const Arguments still writes its outputs here.
  mutable std::deque<Slot> slots_;
};

// The rows of one result set, every value as UTF-8 text ("NULL" for NULL).
using Rows = std::vector<std::vector<std::string>>;

struct Answer {
  bool ok = false;
  int32_t status = -99;
  std::vector<Rows> sets;
};

class LiveFamilyProcedures : public ScratchDatabase {
 protected:
  static constexpr int64_t kUsers[] = {1, 2, 3};

  void SetUp() override {
    ScratchDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Run(db_, u"CREATE TABLE rt_users (pdk bigint NOT NULL PRIMARY KEY)");
    Run(db_, u"CREATE TABLE rt_xmlpr (pdk bigint NOT NULL PRIMARY KEY)");
    Run(db_, u"INSERT INTO rt_users VALUES (1), (2), (3)");
    ASSERT_TRUE(db_.ResetStatement(nullptr, false));
    ASSERT_TRUE(InstallTables());
    ASSERT_TRUE(Generate()) << "a fresh database gets every procedure";
    ASSERT_TRUE(RunList(db_, procedures_)) << Joined(log_);
  }

  void ReadSnapshot() {
    main_.Clear();
    ASSERT_TRUE(ReadSchema(db_, &log_, main_)) << Joined(log_);
    EXPECT_TRUE(main_.BuildIndex());
    ASSERT_TRUE(db_.ResetStatement(&log_, false));
  }

  // The system tables with their foreign keys and the case-insensitive
  // indexes.
  bool InstallTables() {
    ReadSnapshot();
    archive_.dialect = main_.dialect;
    set_ = BuildSystemTableSet(main_, archive_, SystemTableOptions{}, UsersTableName{u"rt_users", u"pdk", false});
    RoleCatalog& catalog = test_.context().role_catalog();
    catalog.Clear();
    bool changed = false;
    return GenerateSystemTables(&log_, *set_, main_, archive_, catalog, changed) &&
           RunSchemaStatements(db_, &log_, catalog.main_lists().statements);
  }

  // The four families against a fresh snapshot, queued into procedures_;
  // answers whether anything was queued.
  bool Generate() {
    ReadSnapshot();
    procedures_.Clear();
    ProcedureWriter writer(test_.context(), *set_, main_, procedures_);
    (void)GenerateDraftProcedures(writer);       // writer.changed() answers
    (void)GenerateLockProcedures(writer);        // writer.changed() answers
    (void)GenerateSettingProcedures(writer);     // writer.changed() answers
    (void)GenerateNamedValueProcedures(writer);  // writer.changed() answers
    EXPECT_TRUE(writer.ok());
    return writer.changed();
  }

  bool RunList(Database& database, const SqlStatementList& list) {
    for (const std::u16string& text : list) {
      if (!database.ExecDirect(&log_, text.c_str()) || !database.ResetStatement(&log_, false)) {
        ADD_FAILURE() << NSquemot::ToUtf8(text);
        return false;
      }
    }
    return true;
  }

  // One call through RoutineCall, every set read whole; the statement is
  // free for the next call afterwards.
  static Answer Call(Database& database, CapturedLog& log, const RoutineDescriptor& routine,
                     const Arguments& arguments) {
    Answer answer;
    RoutineCall call(database, &log, routine);
    answer.ok = call.Start(routine.has_status ? &answer.status : nullptr, arguments.list());
    std::size_t index = 0;
    while (answer.ok && call.NextSet()) {
      answer.sets.push_back(ReadRows(database, routine.result_sets.at(index).columns.size()));
      ++index;
    }
    answer.ok = call.Finish() && answer.ok;
    if (!database.ResetParams(&log) || !database.CloseCursor(&log)) (void)database.ResetStatement(&log, false);
    return answer;
  }
  Answer Call(const RoutineDescriptor& routine, const Arguments& arguments) {
    return Call(db_, log_, routine, arguments);
  }

  static Rows ReadRows(Database& database, std::size_t columns) {
    Rows rows;
    while (database.Fetch(nullptr)) {
      std::vector<std::string>& row = rows.emplace_back();
      for (std::size_t column = 1; column <= columns; ++column) {
        std::array<char16_t, 4096> value{};
        SQLLEN indicator = 0;
        database.Api().GetData(database.StatementHandle(), static_cast<SQLUSMALLINT>(column), SQL_C_WCHAR, value.data(),
                               sizeof(value), &indicator);
        row.push_back(indicator == SQL_NULL_DATA ? "NULL" : NSquemot::ToUtf8(std::u16string(value.data())));
      }
    }
    return rows;
  }

  static std::string Joined(const SqlStatementList& list) {
    std::string out;
    for (const std::u16string& text : list) out += NSquemot::ToUtf8(text) + "\n";
    return out;
  }

  static std::string Joined(const CapturedLog& log) {
    std::string out;
    for (const auto& line : log.lines()) out += std::to_string(line.id) + " " + line.text + "\n";
    return out;
  }

  TestContext test_;
  ExistingSchema main_;
  ExistingSchema archive_;
  std::unique_ptr<SystemTableSet> set_;
  SqlStatementList procedures_;
};

}  // namespace vantorel::test_support
