#pragma once
// Small rewrites of generated CREATE texts that the synchronisation queues.
#include <string>
#include <string_view>

#include "database/sync/created_object_name.h"

namespace vantorel {

// The text with "OR REPLACE " before its object keyword, unless it has it.
std::u16string WithOrReplace(std::u16string_view text, const CreatedObjectName& head);

}  // namespace vantorel
