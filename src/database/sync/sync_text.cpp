/*
 * Inserts "OR REPLACE " at the parsed keyword position; a head of unknown kind leaves the text
 * unchanged.
 */
#include "database/sync/sync_text.h"

namespace vantorel {

std::u16string WithOrReplace(std::u16string_view text, const CreatedObjectName& head) {
  std::u16string result(text);
  if (!head.or_replace && head.kind != SqlObjectKind::kUnknown) result.insert(head.keyword_position, u"OR REPLACE ");
  return result;
}

}  // namespace vantorel
