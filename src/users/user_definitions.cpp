/*
 * Turns what the definitions say about users into plain values for a user load: a length for each
 * text column, and whether the users area sits under a parent.
 */
#include "users/user_definitions.h"

#include <algorithm>

#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"

namespace vantorel {

UserTextLengths UserTextLengthsOf(const DefinitionContext& definitions) {
  // In the order of UserText.
  static constexpr ReferencedField kAttributes[kUserTextCount] = {
      ReferencedField::kUserId,     ReferencedField::kDisplayName, ReferencedField::kEmail,
      ReferencedField::kPassword,   ReferencedField::kFolder,      ReferencedField::kTeam,
      ReferencedField::kFunction,   ReferencedField::kFirstName,   ReferencedField::kLastName,
      ReferencedField::kTitle,      ReferencedField::kDegree,      ReferencedField::kIntStr,
      ReferencedField::kAssistant,  ReferencedField::kPhone,       ReferencedField::kMobile,
      ReferencedField::kAddress,    ReferencedField::kNotes,       ReferencedField::kLang,
      ReferencedField::kImpersonate};
  // Starting from the defaults means an unmapped field, or one of length 0, leaves its column's
  // default in place.
  UserTextLengths lengths = DefaultUserTextLengths();
  for (std::size_t c = 0; c < kUserTextCount; ++c) {
    const FieldDefinition* field = definitions.references().Field(kAttributes[c]);
    if (field != nullptr && field->Length() > 0) {
      // Capped before narrowing to 16 bits: 70000 becomes 65534, where a bare cast would wrap to
      // 4464.
      lengths[c] = static_cast<uint16_t>(std::min<uint32_t>(field->Length(), 0xFFFE));
    }
  }
  return lengths;
}

bool UsersAsArrayRowsOf(const DefinitionContext& definitions) {
  const ArrayDefinition* area = definitions.references().Array(ReferencedArray::kUsersArea);
  // Without a users area the answer is false, as for an area without a parent.
  return area != nullptr && area->parent != nullptr;
}

}  // namespace vantorel
