#pragma once
// The role catalogue of an application context: the references to the
// built-in document types, the arrays and fields of the built-in
// action-registration and profile documents that the start-up checks, and the
// initial table bindings (array id to "rt_" table name) the definition reader
// collects. The reader fills the slots; they stay empty until then. It also
// holds the install script of one schema check: the statements the schema
// generators queue for the main and the archive database, the procedures to
// call once after an installation, and the marks of changes that may lose
// data.
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "database/ddl/sql_statement_list.h"
#include "database/sync/schema_statement_lists.h"
#include "definitions/rights/role_settings.h"

namespace vantorel {

class ArrayDefinition;
class DefinitionContext;

// The built-in arrays, named by their table stems.
enum class CatalogArray : uint8_t {
  kXactrgs,
  kXactrgsMtchRlid,
  kXactrgsMtchUsrid,
  kXprfl,
  kXprflPrmsPrms,
  kXprflPrmsPrmsRlid,
  kXprflPrmsPrmsUsrid,
  kXprflMtchVrfstr,
  kXprflMtchRlid,
  kXprflMtchUsrid,
  kArrayCount
};

// The built-in fields: those of the action-registration document, then those
// of the profile document.
enum class CatalogField : uint8_t {
  kRegistrationAuthor,     // xc_auth
  kRegistrationDeleted,    // xc_del
  kRegistrationArchived,   // xc_arch
  kRegistrationEnvServer,  // mtch_envsrv
  kRegistrationValidFrom,  // sttn_vldfrm
  kRegistrationValidTo,    // sttn_vldt
  kRegistrationUserId,     // mtch_usrid
  kRegistrationRoleId,     // mtch_rlid
  kProfileHeadType,        // head_type
  kProfileMatchUserId,     // mtch_usrid
  kProfileMatchRoleId,     // mtch_rlid
  kProfileUserId,          // usrid
  kProfileRoleId,          // rlid
  kCount
};

// The built-in document types the catalogue refers to.
enum class CatalogType : uint8_t { kUsersRegister, kMailProfile, kOAuthRegistration, kCount };

// The install script of one database. `statements` holds drops, column
// changes, tables, keys, indexes and (in `routines`) the procedures with their
// grants, so that the table synchronisation and RunSchemaStatements take it
// as it is; the views (and for the main database the functions) are lists of
// their own because the installer runs them at other steps.
struct ArchiveSchemaLists {
  SchemaStatementLists statements;
  SqlStatementList views;
  SqlStatementList post_install_calls;  // procedure names, called once after a successful installation

  void Clear();
};

struct MainSchemaLists : ArchiveSchemaLists {
  SqlStatementList functions;

  void Clear();
};

class RoleCatalog : public RoleSettings {
 public:
  explicit RoleCatalog(DefinitionContext* owner_context);

  ArrayDefinition*& Array(CatalogArray slot) { return arrays_[static_cast<std::size_t>(slot)]; }
  ArrayDefinition* Array(CatalogArray slot) const { return arrays_[static_cast<std::size_t>(slot)]; }
  FieldDefinition*& Field(CatalogField slot) { return fields_[static_cast<std::size_t>(slot)]; }
  FieldDefinition* Field(CatalogField slot) const { return fields_[static_cast<std::size_t>(slot)]; }
  DocumentType*& Type(CatalogType slot) { return types_[static_cast<std::size_t>(slot)]; }
  DocumentType* Type(CatalogType slot) const { return types_[static_cast<std::size_t>(slot)]; }

  // Array id to the "rt_" table name it is bound to.
  std::unordered_map<uint32_t, std::u16string>& initial_bindings() { return initial_bindings_; }

  // The install script of the schema check under way.
  MainSchemaLists& main_lists() { return main_lists_; }
  ArchiveSchemaLists& archive_lists() { return archive_lists_; }
  // Set by the generators when a column's type change may lose length or
  // precision (lossy) or is highly unusual (hazardous); the installation
  // decides whether such a script may run.
  bool lossy_change() const { return lossy_change_ != 0; }
  bool hazardous_change() const { return hazardous_change_ != 0; }
  void MarkLossyChange() { lossy_change_ = 1; }
  void MarkHazardousChange() { hazardous_change_ = 1; }

  // The tables of the main (archive false) or the archive database whose
  // column types the queued changes alter, by their lookup names: on
  // PostgreSQL the views that read them must be dropped first.
  void RecordRetypedTable(bool archive, std::u16string table) {
    retyped_tables_[archive ? 1 : 0].insert(std::move(table));
  }
  const std::set<std::u16string>& retyped_tables(bool archive) const { return retyped_tables_[archive ? 1 : 0]; }
  // The views whose drop the check queued: their generators queue them again
  // as new views, with their grants.
  void RecordDroppedView(bool archive, std::u16string view) { dropped_views_[archive ? 1 : 0].insert(std::move(view)); }
  bool IsViewDropped(bool archive, std::u16string_view view) const;

  // Empties the lists of one schema check (freeing their texts), clears the
  // two change marks, the retyped tables and dropped views, and empties the
  // initial bindings; the slots stay.
  void Clear();
  // Empties every slot that points into `type` (its arrays, its fields, the
  // type itself).
  void DropReferencesInto(const DocumentType& type);

  DefinitionContext* owner() const { return owner_; }

 private:
  DefinitionContext* owner_;
  std::array<ArrayDefinition*, static_cast<std::size_t>(CatalogArray::kArrayCount)> arrays_{};
  std::array<FieldDefinition*, static_cast<std::size_t>(CatalogField::kCount)> fields_{};
  std::array<DocumentType*, static_cast<std::size_t>(CatalogType::kCount)> types_{};
  std::unordered_map<uint32_t, std::u16string> initial_bindings_;
  MainSchemaLists main_lists_;
  ArchiveSchemaLists archive_lists_;
  uint8_t lossy_change_ = 0;
  uint8_t hazardous_change_ = 0;
  std::array<std::set<std::u16string>, 2> retyped_tables_;  // main, archive
  std::array<std::set<std::u16string, std::less<>>, 2> dropped_views_;
};

}  // namespace vantorel
