/*
 * Builds a document type, derives its rights bitmap from the role settings and takes it apart in a
 * fixed order. BuildRights reads the type's own settings and those of the root array, so both must
 * be in place before it runs.
 */
#include "definitions/nodes/document_type.h"

#include "definitions/definition_context.h"
#include "definitions/nodes/array_definition.h"

namespace vantorel {

// The removal mode is shifted into bits 4 and 5 and masked: 3 becomes 0x30, while 4 would lose its
// only bit and read back as 0.
DocumentType::DocumentType(DefinitionContext& context, std::u16string name, uint8_t removal_mode, bool trash_only,
                           bool built_in)
    : type_flags(static_cast<uint8_t>(((removal_mode << kTypeRemovalModeShift) & kTypeRemovalModeMask) |
                                      (trash_only ? kTypeTrashOnly : 0) | (built_in ? kTypeBuiltIn : 0))),
      settings(std::make_unique<DocumentTypeRoleSettings>(this, context.role_count())),
      name_(std::move(name)),
      context_(context) {
  if (context.document_cache_factory()) documents = context.document_cache_factory()(*this);
}

DocumentType::~DocumentType() {
  if (documents) documents->ReleaseContent();
  rights.Release();
  // The tree goes next; its nodes and fields find nothing left to take out
  // of these two.
  nodes_by_id.clear();
  fields_by_id.clear();
  // Left to the implicit member destruction, the maps would go before the tree, as they are
  // declared after it, and the node destructors would search a destroyed nodes_by_id.
  root_array.reset();
  settings.reset();
  documents.reset();
}

bool DocumentType::IsMailProfiles() const {
  const ArrayDefinition* root = context_.references().Array(ReferencedArray::kMailProfileRoot);
  return root != nullptr && &root->document_type() == this;
}

bool DocumentType::IsOAuthRegistrations() const {
  const ArrayDefinition* root = context_.references().Array(ReferencedArray::kOAuthRegistrationRoot);
  return root != nullptr && &root->document_type() == this;
}

void DocumentType::BuildRights() {
  if (!settings) return;
  const uint16_t role_count = context_.role_count();
  rights.Reset(role_count);
  const NodeRoleSettings* root_settings = root_array ? root_array->settings.get() : nullptr;
  for (uint16_t index = 0; index < role_count; ++index) {
    if (index < settings->current_presence.size() && settings->current_presence[index] != 0) {
      rights.Set(index, kRightCurrentView);
    }
    if (index < settings->history_presence.size() && settings->history_presence[index] != 0) {
      rights.Set(index, kRightHistoryView);
    }
    // admin_select is keyed by role number, which starts at 1, so index 0 looks up role 1.
    if (root_settings != nullptr && root_settings->admin_select.contains(static_cast<uint16_t>(index + 1))) {
      rights.Set(index, kRightThird);
    }
  }
}

}  // namespace vantorel
