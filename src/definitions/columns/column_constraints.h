#pragma once
// The constraints of a field's column: its primary key, the foreign key of
// an owner key, a numbered key or a user column, and its unique constraint.
// On PostgreSQL the foreign keys are DEFERRABLE (seeding writes rows that
// refer to each other and defers them), and a unique constraint is NULLS NOT
// DISTINCT, so that it admits one NULL as SQL Server's does.
#include <cstdint>
#include <string>

#include "definitions/columns/column_settings.h"

namespace vantorel {

class ExistingSchema;
class FieldDefinition;
class SqlStatementList;

// Queues the constraints the snapshot lacks as one "ALTER TABLE t ADD
// CONSTRAINT a ..., [ADD ]CONSTRAINT b ..." on `key_list`, or into
// `primary_key_text` when it adds the primary key. Constraints the column no
// longer wants are added to the table's `drop_text` ("ALTER TABLE t DROP
// CONSTRAINT a, [DROP ]CONSTRAINT b"; `first_drop` is cleared by the first).
// With `forced` nothing is looked up or dropped and every wanted constraint
// is added; with `rebuild` (the column's constraints must be rebuilt) an
// existing unique constraint is dropped and added again. With
// memory_optimized_ready no foreign key is added and existing ones are
// dropped. The names are checked first: a refused name is logged and nothing
// is queued. Answers whether anything was added or dropped.
bool BuildConstraints(const FieldDefinition& field, const ColumnSettings& settings, uint8_t dialect,
                      SqlStatementList& key_list, std::u16string& primary_key_text, std::u16string& drop_text,
                      bool& first_drop, const ExistingSchema& snapshot, bool forced, bool rebuild);

}  // namespace vantorel
