#pragma once
// The system procedures on a real PostgreSQL server: each test has a main
// and an archive database of its own with the users table of the model, the
// system tables, and every system procedure as the generators write it,
// installed by the scratch login, which plays the instance's login. Call
// runs one procedure through its descriptor and RoutineCall and hands back
// the status, the output values and every row of every set as text.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "captured_log.h"
#include "database/routines/routine_call.h"
#include "database/schema/existing_schema_reader.h"
#include "database/sync/schema_statement_lists.h"
#include "definitions/columns/user_system_columns.h"
#include "definitions/system_tables/system_table_generation.h"
#include "scratch_database.h"
#include "system_procedure_fixture.h"

namespace vantorel::test_support {

using Value = std::optional<std::string>;  // nullopt is NULL
using Row = std::vector<Value>;
using RowSet = std::vector<Row>;

struct CallResult {
  bool ok = false;
  int32_t status = 0;
  std::vector<Value> outputs;  // one per parameter, in order (inputs too)
  std::vector<RowSet> sets;
};

// Every row of the current result set, each column read as text.
inline RowSet ReadRows(Database& database) {
  RowSet rows;
  SQLSMALLINT columns = 0;
  if (!SQL_SUCCEEDED(database.Api().NumResultCols(database.StatementHandle(), &columns))) return rows;
  while (database.Fetch(nullptr)) {
    Row row;
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
      std::vector<char> buffer(65536);
      SQLLEN indicator = 0;
      const SQLRETURN rc = database.Api().GetData(database.StatementHandle(), static_cast<SQLUSMALLINT>(c), SQL_C_CHAR,
                                                  buffer.data(), static_cast<SQLLEN>(buffer.size()), &indicator);
      if (!SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(buffer.data()));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Calls `routine` on `database` with `arguments` (text forms of the values,
// nullopt for NULL; "1"/"0" for a Bit; "YYYY-MM-DD hh:mm:ss" for a
// DateTime) and reads everything it answers.
inline CallResult Call(Database& database, CapturedLog* log, const RoutineDescriptor& routine,
                       const std::vector<Value>& arguments) {
  struct Slot {
    int64_t big = 0;
    int32_t integer = 0;
    int16_t small = 0;
    unsigned char bit = 0;
    SQL_TIMESTAMP_STRUCT stamp{};
    std::u16string text = std::u16string(4096, u'\0');
    SQLLEN indicator = 0;
  };
  std::vector<Slot> bound_slots(arguments.size());
  std::vector<RoutineArgument> bound;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    Slot& slot = bound_slots[i];
    const RoutineParameter& parameter = routine.parameters[i];
    const Value& value = arguments[i];
    slot.indicator = value ? 0 : SQL_NULL_DATA;
    RoutineArgument argument;
    argument.indicator = &slot.indicator;
    switch (parameter.type) {
      case RoutineType::kBigInt:
        slot.big = value ? std::stoll(*value) : 0;
        argument.buffer = &slot.big;
        break;
      case RoutineType::kInt:
        slot.integer = value ? std::stoi(*value) : 0;
        argument.buffer = &slot.integer;
        break;
      case RoutineType::kSmallInt:
        slot.small = value ? static_cast<int16_t>(std::stoi(*value)) : int16_t{0};
        argument.buffer = &slot.small;
        break;
      case RoutineType::kBool:
        slot.bit = value && *value == "1" ? 1 : 0;
        argument.buffer = &slot.bit;
        break;
      case RoutineType::kTimestamp:
        if (value) {
          unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
          (void)sscanf(value->c_str(), "%u-%u-%u %u:%u:%u", &year, &month, &day, &hour, &minute, &second);
          slot.stamp = {static_cast<SQLSMALLINT>(year),
                        static_cast<SQLUSMALLINT>(month),
                        static_cast<SQLUSMALLINT>(day),
                        static_cast<SQLUSMALLINT>(hour),
                        static_cast<SQLUSMALLINT>(minute),
                        static_cast<SQLUSMALLINT>(second),
                        0};
        }
        argument.buffer = &slot.stamp;
        break;
      default: {
        const std::u16string text = value ? NSquemot::ToUtf16(*value) : u"";
        std::copy(text.begin(), text.end(), slot.text.begin());
        if (value) slot.indicator = SQL_NTS;
        argument.buffer = slot.text.data();
        argument.buffer_length = static_cast<int32_t>(slot.text.size() * sizeof(char16_t));
        argument.column_size = static_cast<uint32_t>(std::max<std::size_t>(text.size(), 1));
        break;
      }
    }
    bound.push_back(argument);
  }
  CallResult result;
  RoutineCall call(database, log, routine);
  if (!call.Start(&result.status, bound)) {
    (void)call.Finish();
    (void)database.ResetStatement(log, false);
    return result;
  }
  while (call.NextSet()) result.sets.push_back(ReadRows(database));
  result.ok = call.Finish();
  (void)database.ResetStatement(log, false);
  for (std::size_t i = 0; i < bound_slots.size(); ++i) {
    const Slot& slot = bound_slots[i];
    if (slot.indicator == SQL_NULL_DATA) {
      result.outputs.emplace_back(std::nullopt);
      continue;
    }
    switch (routine.parameters[i].type) {
      case RoutineType::kBigInt:
        result.outputs.emplace_back(std::to_string(slot.big));
        break;
      case RoutineType::kInt:
        result.outputs.emplace_back(std::to_string(slot.integer));
        break;
      case RoutineType::kSmallInt:
        result.outputs.emplace_back(std::to_string(slot.small));
        break;
      case RoutineType::kBool:
        result.outputs.emplace_back(slot.bit != 0 ? "1" : "0");
        break;
      default:
        result.outputs.emplace_back(NSquemot::ToUtf8(slot.text.substr(0, slot.text.find(u'\0'))));
        break;
    }
  }
  return result;
}

// The columns of a users table: every default user column (rights Bit,
// role Int, the rest text), `key` first.
inline std::u16string UsersColumns(std::u16string_view key, bool rows) {
  std::u16string columns = std::u16string(key) + u" bigint NOT NULL PRIMARY KEY";
  if (key != u"pdk") columns += u", pdk bigint";
  columns += rows ? u", tak bigint, tdk bigint, __deleted__ boolean NOT NULL DEFAULT false"
                  : u", xc_del boolean, xc_arch boolean";
  columns += u", login character varying(64), secret character varying(128)";
  for (const UserSystemColumn& column : UserSystemColumns()) {
    if (column.attribute == ReferencedField::kUserId || column.attribute == ReferencedField::kPassword) continue;
    const std::u16string name(column.column);
    columns += u", " + name;
    if (name.rfind(u"__r_", 0) == 0) {
      columns += u" boolean";
    } else if (name == u"__role__") {
      columns += u" integer";
    } else {
      columns += u" character varying(256)";
    }
  }
  return columns;
}

class LiveSystemProcedures : public ScratchDatabase {
 protected:
  // Builds the databases for users kept as `shape`, with or without the
  // add_role array.
  void Build(UsersShape shape = UsersShape::kDocuments, bool add_role = true) {
    OpenArchive();
    if (HasFatalFailure()) return;
    const bool rows = shape == UsersShape::kArrayRows;
    const std::u16string table = rows ? u"rt_users_usr" : u"rt_users";
    Run(db_, (u"CREATE TABLE " + table + u" (" + UsersColumns(rows ? u"psk" : u"pdk", rows) + u")").c_str());
    Run(archive_, (u"CREATE TABLE " + table + u" (" + UsersColumns(u"__histid__", rows) + u")").c_str());
    if (add_role) {
      Run(db_,
          u"CREATE TABLE rt_users_roles (psk bigint NOT NULL PRIMARY KEY, tak bigint, tdk bigint, "
          u"__deleted__ boolean NOT NULL DEFAULT false, addrole bigint)");
    }
    model_ = std::make_unique<SystemProcedureModel>(shape, add_role);
    ASSERT_TRUE(Pass()) << Joined(log_);
  }

  void TearDown() override { ScratchDatabase::TearDown(); }

  // One schema check against freshly read snapshots: the system tables, then
  // the system procedures of both databases, queued and run. Answers whether
  // the procedure generators queued anything.
  bool Pass() {
    ExistingSchema main;
    ExistingSchema archive;
    for (auto [database, snapshot] : {std::pair{&db_, &main}, std::pair{&archive_, &archive}}) {
      EXPECT_TRUE(ReadSchema(*database, &log_, *snapshot)) << Joined(log_);
      EXPECT_TRUE(snapshot->BuildIndex());
      EXPECT_TRUE(database->ResetStatement(&log_, false));
    }
    RoleCatalog& catalog = model_->catalog();
    catalog.Clear();
    SystemTableOptions options;
    options.memory_optimized_ready = true;
    set_ =
        BuildSystemTableSet(main, archive, options, UsersTableOf(model_->test().context()).value_or(UsersTableName{}));
    bool tables_changed = false;
    EXPECT_TRUE(GenerateSystemTables(&log_, *set_, main, archive, catalog, tables_changed)) << Joined(log_);
    bool changed = false;
    EXPECT_TRUE(GenerateSystemProcedures(catalog, *set_, main, changed));
    EXPECT_TRUE(GenerateArchiveProcedures(catalog, *set_, archive, changed));
    main_texts_ = ListTexts(catalog.main_lists().statements.routines);
    // The procedures go in before the document tables that the tests make
    // afterwards, where an install makes the tables first: a SQL function's
    // body is checked against its tables on its first call instead, as on a
    // restore.
    Run(db_, u"SET check_function_bodies = off");
    EXPECT_TRUE(RunSchemaStatements(db_, &log_, catalog.main_lists().statements)) << Joined(log_);
    EXPECT_TRUE(RunSchemaStatements(archive_, &log_, catalog.archive_lists().statements)) << Joined(log_);
    return changed;
  }

  CallResult CallMain(const RoutineDescriptor& routine, const std::vector<Value>& arguments) {
    return Call(db_, &log_, routine, arguments);
  }
  CallResult CallArchive(const RoutineDescriptor& routine, const std::vector<Value>& arguments) {
    return Call(archive_, &log_, routine, arguments);
  }

  std::unique_ptr<SystemProcedureModel> model_;
  std::unique_ptr<SystemTableSet> set_;
  Texts main_texts_;
};

}  // namespace vantorel::test_support
