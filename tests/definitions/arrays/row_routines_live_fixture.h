#pragma once
// A fixture type on the private PostgreSQL cluster with its row routines and
// role views: the type "orders" with a root array rt_orders, a nested array
// rt_orders_items and a grandchild rt_orders_items_notes, and a users
// register x_users whose password field and placeholder columns no role view
// may show. Two roles, each with a login in the instance's login group;
// role 2 sees less of the type and reads the root through an admin-select
// using [userid]; role 1 reads the nested array through an admin-select
// that joins the root table. Each schema check generates in the installer's
// order and installs in the order of its lists and phases.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "array_model.h"
#include "database/odbc/db_connect_params.h"
#include "database/routines/routine_call.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "database/sync/role_account_lookup.h"
#include "definitions/arrays/node_schema_lists.h"
#include "definitions/arrays/role_views.h"
#include "definitions/arrays/row_procedures.h"
#include "definitions/arrays/view_rebuilds.h"
#include "definitions/definition_references.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/sql_functions/sql_object_generation.h"
#include "definitions/system_tables/system_table_generation.h"
#include "definitions/system_tables/system_table_set.h"
#include "live_schema_steps.h"
#include "scratch_database.h"
#include "server_core/settings/server_settings.h"
#include "support/array_install.h"
#include "support/history_table_statements.h"
#include "system_procedures/live_family_procedures.h"

namespace vantorel::test_support {

inline constexpr char16_t kRoleLoginPassword[] = u"Row-view-login-1";

// The role logins the view grants name; set by the fixture.
inline std::array<std::u16string, 2>& RoleLogins() {
  static std::array<std::u16string, 2> logins;
  return logins;
}

inline const char16_t* RoleLoginOf(uint16_t role) {
  if (role < 1 || role > RoleLogins().size() || RoleLogins()[role - 1].empty()) return nullptr;
  return RoleLogins()[role - 1].c_str();
}

inline std::string Joined(const SqlStatementList& list) {
  std::string out;
  for (const std::u16string& text : list) out += NSquemot::ToUtf8(text) + "\n";
  return out;
}

// The rows of the current result set, every value as UTF-8 text ("NULL" for
// NULL).
inline Rows ReadRows(Database& database, std::size_t columns) {
  Rows rows;
  while (database.Fetch(nullptr)) {
    std::vector<std::string>& row = rows.emplace_back();
    for (std::size_t column = 1; column <= columns; ++column) {
      std::array<char16_t, 512> value{};
      SQLLEN indicator = 0;
      database.Api().GetData(database.StatementHandle(), static_cast<SQLUSMALLINT>(column), SQL_C_WCHAR, value.data(),
                             sizeof(value), &indicator);
      row.push_back(indicator == SQL_NULL_DATA ? "NULL" : NSquemot::ToUtf8(std::u16string(value.data())));
    }
  }
  return rows;
}

// What one schema check queued and whether its installation ran through.
struct RowPass {
  bool changed = false;
  bool installed = false;
  std::string main_drops;
  std::string role_views;
  std::string procedures;
  bool lists_empty = true;
};

class LiveRowRoutines : public ScratchDatabase {
 protected:
  static constexpr uint16_t kRoles = 2;

  void SetUp() override {
    ScratchDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    OpenArchive();
    if (HasFatalFailure()) return;
    group_ = Scoped(u"group");
    logins_ = {Scoped(u"role1"), Scoped(u"role2")};
    DropRoles();
    Run(admin_, (u"CREATE ROLE " + group_ + u" NOLOGIN").c_str());
    for (const std::u16string& login : logins_) {
      Run(admin_,
          (u"CREATE ROLE " + login + u" LOGIN PASSWORD '" + kRoleLoginPassword + u"' IN ROLE " + group_).c_str());
    }
    RoleLogins() = logins_;
    InstallRoleAccountLookup(&RoleLoginOf);
    BuildModel();
    for (const char16_t* stem : {u"orders", u"users"}) {
      for (const std::u16string& text : HistoryTableStatements(stem)) Run(archive_, text.c_str());
    }
  }

  void TearDown() override {
    sessions_.clear();
    InstallRoleAccountLookup(nullptr);
    RoleLogins() = {};
    ScratchDatabase::TearDown();
    if (admin_.IsConnected()) DropRoles();
  }

  void DropRoles() {
    for (const std::u16string& role : {logins_[0], logins_[1], group_}) {
      if (role.empty()) continue;
      (void)admin_.ResetStatement(nullptr, false);
      (void)admin_.ExecDirect(nullptr, (u"DROP ROLE IF EXISTS " + role).c_str());  // best effort
    }
  }

  static void Present(std::vector<uint8_t>& presence, std::initializer_list<uint16_t> roles) {
    presence.assign(kRoles, 0);
    for (uint16_t role : roles) presence[role - 1] = 1;
  }

  void BuildModel() {
    DefinitionContext& context = model_.test.context();
    context.set_role_count(kRoles);
    model_.test.settings().SetFlag(flag::fullviews, true);
    model_.test.settings().SetFlag(flag::allviews, false);
    auth_ = &model_.Add(*model_.root, u"xc_auth", data_type::kNumKey);
    notes_ = &model_.builder.Array(*model_.items, 12, u"rt_orders_items_notes");
    notes_->key_field = &model_.Add(*notes_, u"psk", data_type::kNumKey, 0, 0, key_flag::kPrimaryKey);
    model_.Add(*notes_, u"tdk", data_type::kNumKey, 0, 0, 0, role_flag::kOwnerKey);
    model_.Add(*notes_, u"tak", data_type::kNumKey, 0, 0, 0, role_flag::kOwnerKey);
    model_.Add(*notes_, u"note", data_type::kVarc, 20);

    ModelBuilder users(model_.test, u"x_users");
    users_ = &users.Root(1, u"rt_users");
    DataFieldDefinition& pdk = users.Field(*users_, 90, u"pdk");
    pdk.key_flags = key_flag::kPrimaryKey;
    users_->key_field = &pdk;
    DataFieldDefinition& login = users.Field(*users_, 91, u"login");
    login.data_type = data_type::kVarc;
    login.length = 30;
    login.option_flags = option_flag::kNullable;
    secret_ = &users.Field(*users_, 92, u"secret");
    secret_->data_type = data_type::kVarc;
    secret_->length = 128;
    secret_->option_flags = option_flag::kNullable;
    users.Register();
    context.references().Array(ReferencedArray::kUsersArea) = users_;
    context.references().Field(ReferencedField::kPassword) = secret_;

    // Role 1 sees everything; role 2 the root and the nested array, without
    // the due time, the author and the owner keys.
    for (DocumentType* type : context.document_types()) {
      for (auto& [id, node] : type->nodes_by_id) {
        Present(node->settings->current_presence, {1});
        for (auto& [field_id, field] : node->fields) Present(field->settings->current_presence, {1});
      }
    }
    for (ArrayDefinition* array : {model_.root, model_.items}) Present(array->settings->current_presence, {1, 2});
    for (const char16_t* name : {u"pdk", u"title"})
      Present(Field(*model_.root, name).settings->current_presence, {1, 2});
    for (const char16_t* name : {u"psk", u"qty"})
      Present(Field(*model_.items, name).settings->current_presence, {1, 2});
    model_.root->settings->admin_select[2] =
        u"select tb.pdk as 'key' from rt_orders as tb where tb.xc_auth <> [userid]";
    model_.items->settings->admin_select[1] =
        u"SELECT tb.psk as 'key' FROM rt_orders_items AS tb JOIN rt_orders AS o ON o.pdk = tb.tak WHERE o.title <> "
        u"'hidden'";
  }

  static FieldDefinition& Field(ArrayDefinition& array, std::u16string_view name) {
    for (auto& [id, field] : array.fields) {
      if (field->Name() == name) return *field;
    }
    std::abort();
  }

  void ReadSnapshots() {
    ASSERT_TRUE(ReadSnapshot(db_, log_, main_)) << Joined(log_);
    ASSERT_TRUE(ReadSnapshot(archive_, log_, archive_snapshot_)) << Joined(log_);
  }

  // One schema check: generation in the installer's order (every array,
  // the system tables, the view drops a retype needs, the role views those
  // drops touch, the system views and functions), then the install in the
  // order of its lists and phases.
  RowPass Pass() {
    RowPass result;
    ReadSnapshots();
    DefinitionContext& context = model_.test.context();
    RoleCatalog& catalog = context.role_catalog();
    catalog.Clear();
    std::vector<std::u16string> main_views = SystemViewNames(false, kDialectPostgreSql);
    for (DocumentType* type : context.document_types()) {
      type->root_array->ClearRoleSettingsTree();
      for (auto& [id, node] : type->nodes_by_id) {
        EXPECT_TRUE(node->GenerateSchema(log_, main_, archive_snapshot_, result.changed, false)) << Joined(log_);
        const auto* array = dynamic_cast<const ArrayDefinition*>(node);
        if (array == nullptr) continue;
        for (std::u16string& name : ArrayRoleViewNames(*array, kDialectPostgreSql)) main_views.push_back(name);
      }
    }
    SystemTableOptions options;
    options.memory_optimized_ready = true;
    set_ = BuildSystemTableSet(main_, archive_snapshot_, options, UsersTableName{u"rt_users", u"pdk", false});
    EXPECT_TRUE(GenerateSystemTables(&log_, *set_, main_, archive_snapshot_, catalog, result.changed));
    QueueViewRebuilds(catalog, main_, archive_snapshot_, main_views, SystemViewNames(true, kDialectPostgreSql));
    RequeueDroppedRoleViews(context, log_, main_, result.changed);
    EXPECT_TRUE(GenerateMainViews(catalog, *set_, main_, group_, result.changed));
    EXPECT_TRUE(GenerateArchiveViews(catalog, *set_, archive_snapshot_, group_, result.changed));
    EXPECT_TRUE(GenerateSqlFunctions(catalog, *set_, main_, group_, result.changed));
    const MainSchemaLists& main = catalog.main_lists();
    result.main_drops = Joined(main.statements.drops);
    for (DocumentType* type : context.document_types()) {
      for (auto& [id, node] : type->nodes_by_id) {
        const NodeSchemaLists& lists = node->settings->schema_lists;
        result.role_views += Joined(lists.views);
        result.procedures += Joined(lists.main_procedures);
        result.procedures += Joined(lists.archive_procedures);
        if (!lists.Empty()) result.lists_empty = false;
      }
    }
    result.installed = InstallGeneratedPass(context, log_, db_, archive_);
    return result;
  }

  // A connection of role `role`'s login to the main database, registered
  // for `user` by the instance's connection with the login's backend id.
  Database& Session(uint16_t role, std::optional<int64_t> user) {
    DbConnectParams params{DbConnectParams::kFallBackToSystemDatabase, u""};
    params.Set(dsn_.c_str(), nullptr, logins_[role - 1].c_str(), kRoleLoginPassword);
    auto session = std::make_unique<Database>();
    EXPECT_TRUE(session->Connect(params, name_.c_str())) << NSquemot::ToUtf8(logins_[role - 1]);
    if (user) {
      const long backend = QueryInt(*session, u"SELECT pg_backend_pid()");
      Run(db_, (u"INSERT INTO tbllogons (lid, uid, pwd) VALUES (" + NSquemot::ToUtf16(std::to_string(backend)) + u", " +
                NSquemot::ToUtf16(std::to_string(*user)) + u", 4711)")
                   .c_str());
    }
    sessions_.push_back(std::move(session));
    return *sessions_.back();
  }

  // One call through RoutineCall, every set read whole.
  Answer Call(Database& database, const RoutineDescriptor& routine, const Arguments& arguments) {
    EXPECT_TRUE(routine.IsValid()) << NSquemot::ToUtf8(routine.name);
    Answer answer;
    RoutineCall call(database, &log_, routine);
    answer.ok = call.Start(routine.has_status ? &answer.status : nullptr, arguments.list());
    while (answer.ok && call.NextSet()) {
      answer.sets.push_back(ReadRows(database, routine.result_sets.front().columns.size()));
    }
    answer.ok = call.Finish() && answer.ok;
    if (!database.ResetParams(&log_) || !database.CloseCursor(&log_)) (void)database.ResetStatement(&log_, false);
    return answer;
  }

  // The rows of a query, every value as text.
  Rows Select(Database& database, const std::u16string& query, std::size_t columns) {
    Rows rows;
    if (!database.ExecDirect(&log_, query.c_str())) {
      ADD_FAILURE() << NSquemot::ToUtf8(query) << "\n" << Joined(log_);
    } else {
      rows = ReadRows(database, columns);
    }
    EXPECT_TRUE(database.ResetStatement(&log_, false));
    return rows;
  }

  bool CanSelect(const std::u16string& login, std::u16string_view view) {
    return QueryInt(db_, (u"SELECT CASE WHEN has_table_privilege('" + login + u"', '" + std::u16string(view) +
                          u"', 'SELECT') THEN 1 ELSE 0 END")
                             .c_str()) == 1;
  }

  ArrayModel model_;
  DataFieldDefinition* auth_ = nullptr;
  ArrayDefinition* notes_ = nullptr;
  ArrayDefinition* users_ = nullptr;
  DataFieldDefinition* secret_ = nullptr;
  std::u16string group_;
  std::array<std::u16string, 2> logins_;
  ExistingSchema main_;
  ExistingSchema archive_snapshot_;
  std::unique_ptr<SystemTableSet> set_;
  std::vector<std::unique_ptr<Database>> sessions_;
};

}  // namespace vantorel::test_support
