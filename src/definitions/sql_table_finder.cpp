#include "definitions/definition_context.h"

namespace vantorel {

bool DefinitionContext::FindSqlTables(std::u16string_view sql_text, bool mark) {
  (void)sql_text;
  (void)mark;
  return false;
}

std::u16string DefinitionContext::ListQueryFieldUsage() { return {}; }

void DefinitionContext::ReportQueryFieldUsage() {}

}  // namespace vantorel
