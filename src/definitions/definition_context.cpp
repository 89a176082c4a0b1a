#include "definitions/definition_context.h"

#include <algorithm>

#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "foundation/crypto/password_hash.h"

namespace vantorel {

DefinitionContext::DefinitionContext(const ServerSettings& settings, NSquemot::GeneralLog& log)
    : settings_(settings), log_(log), role_catalog_(std::make_unique<RoleCatalog>(this)) {}

DefinitionContext::~DefinitionContext() {
  // The report names fields by their nodes, so it goes before the types. The
  // application context has reported already when it derives from this one;
  // the emptied usage keeps this call silent then.
  ReportQueryFieldUsage();
  // The types go first: their nodes and fields take their entries out of the
  // registries below as they are destroyed.
  for (auto it = type_order_.rbegin(); it != type_order_.rend(); ++it) {
    auto found = types_.find(std::u16string_view((*it)->name()));
    if (found != types_.end()) found->second.reset();
  }
  types_.clear();
  type_order_.clear();
}

void DefinitionContext::ReportDefinitionError(NSquemot::GeneralLog& log, uint32_t message_id, uint64_t detail) {
  SetStateBits(kStateDefinitionError);
  log.LogUInt64(message_id, detail);
}

void DefinitionContext::ReportDefinitionError(NSquemot::GeneralLog& log, uint32_t message_id,
                                              std::u16string_view detail) {
  SetStateBits(kStateDefinitionError);
  log.LogWide(message_id, detail);
}

bool DefinitionContext::AddDocumentType(std::unique_ptr<DocumentType> type) {
  const std::u16string_view key(type->name());
  if (types_.find(key) != types_.end()) return false;
  type_order_.push_back(type.get());
  types_.emplace(key, std::move(type));
  return true;
}

DocumentType* DefinitionContext::FindDocumentType(std::u16string_view name) const {
  auto found = types_.find(name);
  return found == types_.end() ? nullptr : found->second.get();
}

ArrayDefinition* DefinitionContext::FindArrayByTable(std::u16string_view table_name) const {
  for (const DocumentType* type : type_order_) {
    if (ArrayDefinition* array = type->arrays_by_table.Find(table_name)) return array;
  }
  return nullptr;
}

void DefinitionContext::DiscardType(DocumentType& type) {
  auto found = types_.find(std::u16string_view(type.name()));
  if (found == types_.end() || found->second.get() != &type) return;
  std::unique_ptr<DocumentType> owned = std::move(found->second);
  types_.erase(found);
  type_order_.erase(std::remove(type_order_.begin(), type_order_.end(), &type), type_order_.end());
  DiscardType(std::move(owned));
}

void DefinitionContext::DiscardType(std::unique_ptr<DocumentType> type) {
  if (!type) return;
  const DocumentType* const discarded = type.get();
  references_.DropReferencesInto(*discarded);
  role_catalog_->DropReferencesInto(*discarded);
  std::erase_if(arrays_by_stem_,
                [discarded](const auto& entry) { return &entry.second->document_type() == discarded; });
  std::erase_if(fields_by_id_, [discarded](const auto& entry) { return &entry.second->document_type() == discarded; });
  query_field_usage_lock_.Lock();
  std::erase_if(query_field_usage_,
                [discarded](const auto& entry) { return &entry.first->document_type() == discarded; });
  query_field_usage_lock_.Unlock();
  type.reset();
}

bool DefinitionContext::RegisterArray(std::u16string_view stem, ArrayDefinition* array) {
  if (arrays_by_stem_.find(stem) != arrays_by_stem_.end()) return false;
  arrays_by_stem_.emplace(std::u16string(stem), array);
  return true;
}

void DefinitionContext::UnregisterArray(std::u16string_view stem, const ArrayDefinition* array) {
  auto found = arrays_by_stem_.find(stem);
  if (found != arrays_by_stem_.end() && found->second == array) arrays_by_stem_.erase(found);
}

ArrayDefinition* DefinitionContext::FindArray(std::u16string_view stem) const {
  auto found = arrays_by_stem_.find(stem);
  return found == arrays_by_stem_.end() ? nullptr : found->second;
}

bool DefinitionContext::RegisterField(uint32_t id, FieldDefinition* field) {
  return fields_by_id_.emplace(id, field).second;
}

void DefinitionContext::UnregisterField(uint32_t id, const FieldDefinition* field) {
  auto found = fields_by_id_.find(id);
  if (found != fields_by_id_.end() && found->second == field) fields_by_id_.erase(found);
}

FieldDefinition* DefinitionContext::FindField(uint32_t id) const {
  auto found = fields_by_id_.find(id);
  return found == fields_by_id_.end() ? nullptr : found->second;
}

std::size_t DefinitionContext::PasswordHashSize() const { return NSquemot::PasswordHashSize(settings_.password_hash); }

bool DefinitionContext::HashPassword(const char16_t* text, std::size_t count, unsigned char* out) const {
  return NSquemot::HashPassword(settings_.password_hash, text, count, out);
}

}  // namespace vantorel
