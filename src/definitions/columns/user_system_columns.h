#pragma once
// The fixed column names of the user attributes in the users area's table.
// Where no field is mapped to an attribute the array generator adds a column
// of that name, and every generated procedure and seed statement reads the
// attribute from it; a mapped field's own column takes its place. On upgrade
// a newly mapped field takes the system-named column over by renaming it, so
// the stored values stay.
#include <cstdint>
#include <span>
#include <string_view>

#include "definitions/definition_references.h"

namespace vantorel {

class ExistingSchema;
class FieldDefinition;

struct UserSystemColumn {
  ReferencedField attribute;
  std::u16string_view column;
};

// Every attribute that has a system column, in the fixed order in which a
// field is matched against them. add_role, oauth_profile, oauth_negative and
// oauth_scope have none: their fields stand in child arrays of the users area
// and always have columns of their own.
std::span<const UserSystemColumn> UserSystemColumns();

// The system column of `attribute`; empty for an attribute without one.
std::u16string_view SystemColumnName(ReferencedField attribute);

// The column of a user attribute: the name of the field mapped to it when
// one is recorded, otherwise its system column (empty for an attribute
// without one). Every generator that names a user column asks this.
std::u16string_view UserAttributeColumn(const DefinitionReferences& references, ReferencedField attribute);

// Where a mapped field's system-named column is.
struct SystemNamedColumn {
  std::u16string_view table;   // the field's table
  std::u16string_view column;  // the system column of its attribute
};

// For a field recorded as the field of a user attribute that has a system
// column: fills `column` with the field's table and that system name, and
// answers whether the snapshot holds that column (its row in `position`).
// False for any other field and for a column the snapshot lacks.
[[nodiscard]] bool FindSystemNamedColumn(const FieldDefinition& field, const ExistingSchema& snapshot,
                                         uint32_t& position, SystemNamedColumn& column);

}  // namespace vantorel
