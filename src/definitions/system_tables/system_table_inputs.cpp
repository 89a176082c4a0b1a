// What the system-table declarations take from the settings and the
// definitions.
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/system_tables/system_table_set.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {

// Both flags are copied, so the options stay as they are if the settings change later.
SystemTableOptions SystemTableOptionsOf(const ServerSettings& settings) {
  SystemTableOptions options;
  options.unicode = settings.Flag(flag::unicodedb);
  options.memory_optimized_ready = settings.Flag(flag::memory_optimized_ready);
  return options;
}

std::optional<UsersTableName> UsersTableOf(const DefinitionContext& context) {
  const ArrayDefinition* users_area = context.references().Array(ReferencedArray::kUsersArea);
  // Both are tested because the key field is dereferenced below; an area without a key cannot
  // serve as a foreign-key target.
  if (users_area == nullptr || users_area->key_field == nullptr) return std::nullopt;
  // The struct owns its strings, so the result does not depend on the context's lifetime.
  UsersTableName users;
  users.table = users_area->TableName();
  users.key_column = users_area->key_field->Name();
  users.identity = users_area->key_field->IsIdentity();
  return users;
}

}  // namespace vantorel
