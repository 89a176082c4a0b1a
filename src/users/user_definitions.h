#pragma once
// What a user load reads from the definitions: the maximum lengths of the
// users document's mapped text fields and where the users are kept.
#include "users/user_entry.h"

namespace vantorel {

class DefinitionContext;

// The length of the field mapped to each text attribute; the default length
// where no field is mapped (or the field has no length).
UserTextLengths UserTextLengthsOf(const DefinitionContext& definitions);
// Users kept as rows of an array inside a document (keyed by psk).
bool UsersAsArrayRowsOf(const DefinitionContext& definitions);

}  // namespace vantorel
