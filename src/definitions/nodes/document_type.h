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

namespace vantorel {

class ArrayDefinition;
class DefinitionContext;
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
