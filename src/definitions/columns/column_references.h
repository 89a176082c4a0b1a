#pragma once
// What a field's keys refer to, read from the definition model: the table a
// foreign-key constraint of the column references and that table's key
// column. The constraint and name builders share these answers.
#include <string_view>

namespace vantorel {

class FieldDefinition;

// Which reference constraint a column carries, if any.
enum class ColumnReference {
  kNone,
  kOwner,       // nk_: tak to the parent array, tdk to the type's root
  kPairedJoin,  // no constraint; an old fk_ is dropped
  kForeign,     // fk_: a numbered fdk/fsk key to its join target
  kUser,        // uk_: author, reader-authorisation or last author to the users area
};

ColumnReference ReferenceOf(const FieldDefinition& field);

struct ReferencedColumn {
  std::u16string_view table;
  std::u16string_view column;
};

// The table and column a constraint of `reference` points at; empty names
// when the model lacks them (no parent, no join target, no users area).
ReferencedColumn ReferencedColumnOf(const FieldDefinition& field, ColumnReference reference);

// The prefix of the constraint name of `reference` ("nk_", "fk_", "uk_"), or
// empty for none.
std::u16string_view ReferencePrefix(ColumnReference reference);

}  // namespace vantorel
