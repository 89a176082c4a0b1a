// The end of the definitions when their owner frees them step by step.
#include <variant>

#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/values/data_type.h"

namespace vantorel {
namespace {

bool KeepsDefaultText(uint8_t data_type) {
  return data_type == data_type::kChar || data_type == data_type::kVarc || data_type == data_type::kText;
}

// Frees the default texts of the node's fields and of every node below it.
void FreeDefaultTexts(NodeDefinition& node) {
  for (auto& [id, field] : node.fields) {
    if ((field->field_flags & field_flag::kValueOwnsText) == 0 || !KeepsDefaultText(field->DataType())) continue;
    field->value_spec = std::monostate{};
    field->field_flags = static_cast<uint8_t>(field->field_flags & ~field_flag::kValueOwnsText);
  }
  for (auto& [id, child] : node.child_nodes) FreeDefaultTexts(*child);
}

}  // namespace

void DefinitionContext::ReleaseDefinitions(const std::function<void(std::string_view step)>& step_done) {
  for (DocumentType* type : type_order_) {
    if (type->root_array) FreeDefaultTexts(*type->root_array);
  }
  if (step_done) step_done("default texts");
  // Each type's nodes and fields take their entries out of the registries
  // as they go.
  while (!type_order_.empty()) {
    DocumentType* const type = type_order_.back();
    type_order_.pop_back();
    auto found = types_.find(std::u16string_view(type->name()));
    if (found == types_.end()) continue;
    std::unique_ptr<DocumentType> owned = std::move(found->second);
    types_.erase(found);
    owned.reset();
  }
  types_.clear();
  if (step_done) step_done("types");
  // The shared default is no text of the context's own.
  if (dad_version_ != kDefaultDadVersion) std::u16string().swap(dad_version_);
  role_catalog_.reset();
  if (step_done) step_done("catalogue");
}

}  // namespace vantorel
