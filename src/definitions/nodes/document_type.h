#pragma once
// One document type: the root of its node tree, the registries of its nodes,
// tables and fields, its rights bitmap and the cache of its loaded documents.
// Built once per load of the definitions, validated, then only read.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "definitions/nodes/name_index.h"
#include "definitions/rights/rights_bitmap.h"
#include "definitions/rights/role_settings.h"
#include "definitions/type_document_cache.h"
#include "foundation/log/general_log.h"

namespace vantorel {

class ArrayDefinition;
class Database;
class DefinitionContext;
class DocumentReferenceIndex;
class ExistingSchema;
class FieldDefinition;
class NodeDefinition;

// typeFlags.
inline constexpr uint8_t kTypeHasReferenceProcedure = 0x01;
inline constexpr uint8_t kTypeHasEraseProcedure = 0x02;
inline constexpr uint8_t kTypeTrashOnly = 0x04;
inline constexpr uint8_t kTypeBuiltIn = 0x08;  // the name begins "x_"
inline constexpr uint8_t kTypeRemovalModeShift = 4;
inline constexpr uint8_t kTypeRemovalModeMask = 0x30;  // 0 none, 1 histcheck, 2 actcheck, 3 true

class DocumentType {
 public:
  // Builds the type with empty registries, its settings and, when the context
  // has a factory, its document cache. Registers nothing.
  DocumentType(DefinitionContext& context, std::u16string name, uint8_t removal_mode, bool trash_only, bool built_in);
  DocumentType(const DocumentType&) = delete;
  DocumentType& operator=(const DocumentType&) = delete;
  ~DocumentType();

  uint8_t RemovalMode() const { return (type_flags & kTypeRemovalModeMask) >> kTypeRemovalModeShift; }
  // The root of the context's mail-profile / OAuth-registration type is ours.
  bool IsMailProfiles() const;
  bool IsOAuthRegistrations() const;

  // Builds the rights bitmap from the settings and the root array's admin
  // selects; nothing without settings.
  void BuildRights();
  // The bit of role number role_index + 1 and kind.
  bool RoleBit(uint32_t role_index, uint8_t kind) const { return rights.Bit(role_index, kind); }

  // The type's history table and procedures of one schema check
  // (src/definitions/document_procedures/), after the schema of every node,
  // queued into the settings' lists against the snapshots of the two
  // databases; `changed` is set when anything was queued, never cleared.
  // False when a node's generation failed or a name the type would write was
  // refused (logged); nothing of the type is then queued that the caller
  // would run, since the install does not start. `references` indexes the
  // foreign keys of every type (a check of all types builds it once); null
  // builds one for this call.
  [[nodiscard]] bool GenerateDocumentProcedures(NSquemot::GeneralLog& log, ExistingSchema& main_snapshot,
                                                ExistingSchema& archive_snapshot, bool& changed,
                                                const DocumentReferenceIndex* references = nullptr);
  // Runs the type's statements of install phase `phase` (1 to 10; phase 10
  // the main database's before the archive's), then the phase of the root
  // array's tree. The first statement that fails ends the phase with false.
  [[nodiscard]] bool RunSchemaPhase(NSquemot::GeneralLog& log, Database& main_database, Database& archive_database,
                                    int phase);
  // Queue ph_ into the archive procedures / the two pt_ texts into their
  // databases' procedures; answer whether anything was queued.
  bool GenerateHistoryListProcedure(std::u16string_view history_table, ExistingSchema& archive_snapshot);
  bool GenerateHistoryWriteProcedures(ExistingSchema& main_snapshot, ExistingSchema& archive_snapshot);

  const std::u16string& name() const { return name_; }
  DefinitionContext& context() const { return context_; }

  std::unique_ptr<ArrayDefinition> root_array;
  ArrayDefinition* add_on_array = nullptr;
  std::map<uint32_t, NodeDefinition*> nodes_by_id;
  NameIndex<ArrayDefinition> arrays_by_table;         // by table name, "rt_" included
  std::map<uint32_t, FieldDefinition*> fields_by_id;  // ids of 100 and more
  uint8_t type_flags = 0;
  std::unique_ptr<DocumentTypeRoleSettings> settings;
  TypeRights rights;
  FieldDefinition* view_type_field = nullptr;
  FieldDefinition* change_date_field = nullptr;
  FieldDefinition* change_time_field = nullptr;
  FieldDefinition* top_round_field = nullptr;
  std::unique_ptr<TypeDocumentCache> documents;

 private:
  // The key under which the context registers the type views this text.
  const std::u16string name_;
  DefinitionContext& context_;
};

}  // namespace vantorel
