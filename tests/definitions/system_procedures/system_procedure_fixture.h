#pragma once
// The definitions the system procedure tests generate from, the generation
// against a snapshot of either dialect, the lookup of one procedure's text in
// what was queued, and the committed golden texts.
//
// Golden texts: golden/<dialect>/<name>.sql (dialect "sqlserver" or
// "postgresql"; archive procedures under golden/<dialect>/archive/), each the
// text queued for an empty database of the default users model with default
// settings. ExpectGolden compares with the file; with VANTOREL_UPDATE_GOLDEN=1
// in the environment it writes the file instead, so that a change of a text
// shows as a diff in review.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access_procedure_model.h"
#include "database/ddl/sql_statement_list.h"
#include "database/odbc/db_connect_params.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_fill.h"
#include "definitions/definition_references.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/system_procedures/system_procedure_generation.h"
#include "definitions/system_tables/system_table_set.h"
#include "definitions/values/data_type.h"
#include "foundation/text/utf.h"
#include "platform/processor_count.h"
#include "read_file.h"
#include "support/model_builder.h"

namespace vantorel::test_support {

using Texts = std::vector<std::u16string>;

inline Texts ListTexts(const SqlStatementList& list) { return Texts(list.begin(), list.end()); }

inline std::string U8(std::u16string_view text) { return NSquemot::ToUtf8(text); }

// The name a CREATE statement of either dialect gives its routine, or "".
inline std::u16string CreatedName(std::u16string_view text) {
  for (std::u16string_view head :
       {u"CREATE PROCEDURE ", u"CREATE OR REPLACE PROCEDURE public.", u"CREATE OR REPLACE FUNCTION public."}) {
    if (text.substr(0, head.size()) != head) continue;
    std::u16string_view rest = text.substr(head.size());
    return std::u16string(rest.substr(0, rest.find_first_of(u" \t\n\r(")));
  }
  return u"";
}

// The names of the routines `texts` create, in order.
inline std::vector<std::string> CreatedNames(const Texts& texts) {
  std::vector<std::string> names;
  for (const std::u16string& text : texts) {
    const std::u16string name = CreatedName(text);
    if (!name.empty()) names.push_back(U8(name));
  }
  return names;
}

// The CREATE text of `name` in `texts`, or "".
inline std::u16string CreateText(const Texts& texts, std::u16string_view name) {
  for (const std::u16string& text : texts) {
    if (CreatedName(text) == name) return text;
  }
  return u"";
}

// Fills `snapshot` as a database of `dialect` holds the routines `texts`
// create and the indexes `indexes` create.
inline void FillInstalled(const Texts& texts, ExistingSchema& snapshot, uint8_t dialect, const Texts& indexes = {}) {
  ExistingSchemaFill fill;
  for (const std::u16string& text : texts) {
    const std::u16string name = CreatedName(text);
    if (!name.empty()) fill.AddProcedure(name, text);
  }
  // "CREATE INDEX <name> ON <table> (...)".
  for (const std::u16string& text : indexes) {
    const std::size_t name = std::u16string_view(u"CREATE INDEX ").size();
    const std::size_t on = text.find(u" ON ", name);
    const std::size_t table = on + 4;
    const std::size_t open = text.find(u" (", table);
    ASSERT_TRUE(on != std::u16string::npos && open != std::u16string::npos) << U8(text);
    fill.AddIndex(text.substr(table, open - table), text.substr(name, on - name));
  }
  ASSERT_TRUE(fill.Fill(snapshot, dialect));
}

// The parameter block of a T-SQL text: what stands between the name and
// "\nAS\n".
inline std::u16string ParameterBlock(std::u16string_view text) {
  const std::u16string name = CreatedName(text);
  const std::size_t start = std::u16string_view(u"CREATE PROCEDURE ").size() + name.size();
  const std::size_t end = text.find(u"\nAS\n");
  if (name.empty() || end == std::u16string_view::npos || end < start) return u"?";
  return std::u16string(text.substr(start, end - start));
}

// prgetstext reads a batch of processors × 1000 names: the golden texts
// write that number as "{batch}", so that they hold on every machine.
inline std::u16string WithoutBatch(std::u16string_view text) {
  std::u16string result(text);
  const std::u16string batch = NSquemot::ToUtf16(std::to_string(NSquemot::ProcessorCount() * 1000));
  for (std::u16string_view head : {u"TOP ", u"LIMIT "}) {
    const std::u16string needle = std::u16string(head) + batch;
    for (std::size_t at = result.find(needle); at != std::u16string::npos; at = result.find(needle, at)) {
      result.replace(at + head.size(), batch.size(), u"{batch}");
    }
  }
  return result;
}

inline std::filesystem::path GoldenPath(std::string_view relative) {
  return std::filesystem::path(VANTOREL_SOURCE_DIR) / "tests/definitions/system_procedures/golden" / relative;
}

// Compares `text` with the golden file golden/<relative>, or writes it there
// when VANTOREL_UPDATE_GOLDEN=1.
inline void ExpectGolden(std::string_view relative, std::u16string_view machine_text) {
  const std::filesystem::path path = GoldenPath(relative);
  const std::u16string text = WithoutBatch(machine_text);
  const char* update = std::getenv("VANTOREL_UPDATE_GOLDEN");
  if (update != nullptr && std::string_view(update) == "1") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << U8(text) << '\n';
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: run with VANTOREL_UPDATE_GOLDEN=1";
  EXPECT_EQ(ReadFile(path), U8(text) + "\n") << "golden text " << relative;
}

inline const char* DialectDirectory(uint8_t dialect) {
  return dialect == kDialectPostgreSql ? "postgresql" : "sqlserver";
}

// How the users area keeps its users.
enum class UsersShape : uint8_t { kDocuments, kArrayRows };

// A users type "x_users": as documents, its root array rt_users keyed by
// pdk; as array rows, the root rt_users (pdk) holds the array rt_users_usr
// keyed by psk, which is the users area. The login name is mapped to the
// field "login" and the password to "secret"; every other attribute keeps its
// default column. With `add_role`, a child array rt_users_roles (psk) of the
// users area holds the field "addrole" mapped to add_role. The users area
// also holds the OAuth identities with their scopes.
inline void AddUsersType(TestContext& test, UsersShape shape, bool add_role) {
  ModelBuilder users(test, u"x_users");
  ArrayDefinition& root = users.Root(1, u"rt_users");
  DataFieldDefinition& pdk = users.Field(root, 100, u"pdk");
  pdk.data_type = data_type::kNumKey;
  root.key_field = &pdk;
  ArrayDefinition* area = &root;
  if (shape == UsersShape::kArrayRows) {
    area = &users.Array(root, 2, u"rt_users_usr");
    DataFieldDefinition& psk = users.Field(*area, 110, u"psk");
    psk.data_type = data_type::kNumKey;
    area->key_field = &psk;
  }
  DataFieldDefinition& login = users.Field(*area, 120, u"login");
  login.data_type = data_type::kVarc;
  login.length = 64;
  DataFieldDefinition& secret = users.Field(*area, 121, u"secret");
  secret.data_type = data_type::kVarc;
  secret.length = 128;
  DefinitionReferences& references = test.context().references();
  references.Array(ReferencedArray::kUsersArea) = area;
  references.Field(ReferencedField::kUserId) = &login;
  references.Field(ReferencedField::kPassword) = &secret;
  if (add_role) {
    ArrayDefinition& roles = users.Array(*area, 3, u"rt_users_roles");
    DataFieldDefinition& psk = users.Field(roles, 130, u"psk");
    psk.data_type = data_type::kNumKey;
    roles.key_field = &psk;
    DataFieldDefinition& role = users.Field(roles, 131, u"addrole");
    role.data_type = data_type::kNumKey;
    references.Field(ReferencedField::kAddRole) = &role;
  }
  AddOAuthIdentities(users, *area, test);
  users.Register();
}

// A definition context with a users type and (unless the test builds them
// itself) the built-in access tables, generated against snapshots.
class SystemProcedureModel {
 public:
  explicit SystemProcedureModel(UsersShape shape = UsersShape::kDocuments, bool add_role = true,
                                bool access_types = true)
      : test_(std::make_unique<TestContext>()) {
    AddUsersType(*test_, shape, add_role);
    if (access_types) AddAccessTypes(*test_);
    // The names the cross-database texts write.
    settings().dbase = u"vantorel";
    settings().archivedbase = u"vantorel_archive";
  }

  TestContext& test() { return *test_; }
  ServerSettings& settings() { return test_->settings(); }
  RoleCatalog& catalog() { return test_->context().role_catalog(); }

  // Makes `snapshot` an empty one of `dialect`.
  static void Empty(ExistingSchema& snapshot, uint8_t dialect) {
    EXPECT_TRUE(ExistingSchemaFill().Fill(snapshot, dialect));
  }

  // Clears the catalogue and generates the main and the archive procedures
  // against the snapshots. Answers `changed`; the generators' own answers
  // land in main_ok and archive_ok.
  bool Generate(const ExistingSchema& main, const ExistingSchema& archive) {
    set_ = BuildSystemTableSet(main, archive, {}, UsersTableOf(test_->context()).value_or(UsersTableName{}));
    catalog().Clear();
    bool changed = false;
    main_ok = GenerateSystemProcedures(catalog(), *set_, main, changed);
    archive_ok = GenerateArchiveProcedures(catalog(), *set_, archive, changed);
    return changed;
  }
  bool Generate(uint8_t dialect) {
    ExistingSchema main;
    ExistingSchema archive;
    Empty(main, dialect);
    Empty(archive, dialect);
    return Generate(main, archive);
  }

  Texts MainProcedures() { return ListTexts(catalog().main_lists().statements.routines); }
  Texts MainDrops() { return ListTexts(catalog().main_lists().statements.drops); }
  Texts ArchiveProcedures() { return ListTexts(catalog().archive_lists().statements.routines); }
  Texts MainIndexes() { return ListTexts(catalog().main_lists().statements.indexes); }
  Texts ArchiveIndexes() { return ListTexts(catalog().archive_lists().statements.indexes); }
  std::vector<std::string> PostInstallCalls() {
    std::vector<std::string> calls;
    for (const std::u16string& name : catalog().main_lists().post_install_calls) calls.push_back(U8(name));
    return calls;
  }

  bool main_ok = false;
  bool archive_ok = false;

 private:
  std::unique_ptr<TestContext> test_;
  std::unique_ptr<SystemTableSet> set_;
};

}  // namespace vantorel::test_support
