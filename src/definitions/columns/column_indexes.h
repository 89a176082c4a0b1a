#pragma once
// The plain indexes of a field's column: "i_<table>_<column>" on the column,
// and "i_<table>_<column>_order" on the column and __order__ for the key
// column of a child array, whose rows are read in order under their owner.
#include <cstdint>
#include <string>

namespace vantorel {

class ExistingSchema;
class FieldDefinition;
class SqlStatementList;

struct WantedIndexes {
  bool plain_main = false;     // i_ on the main database
  bool plain_archive = false;  // i_ on the archive database
  bool order = false;          // i_..._order on both
};

// Which indexes the field's column wants. The plain index serves a field
// that is indexed and not unique, a foreign key and an owner key; on the main
// database also author, reader-authorisation, last-author and identity
// columns; on the archive database also the key column, which repeats there
// over the history rows.
WantedIndexes WantedIndexesOf(const FieldDefinition& field);

// Queues "CREATE INDEX <name> ON <table>(<columns>)" on `index_list` for each
// wanted index the snapshot lacks, and again after a drop when `rebuild` (the
// column's indexes must be rebuilt); adds each unwanted index the snapshot
// holds to `drop_text` (AppendDropIndex). With `forced` nothing is looked up
// or dropped and every wanted index is created. The names are checked first:
// a refused name is logged and nothing is queued. Answers whether an index
// was created or dropped.
bool BuildIndexes(const FieldDefinition& field, uint8_t dialect, SqlStatementList& index_list,
                  std::u16string& drop_text, bool& first_drop, ExistingSchema& snapshot, bool forced, bool archive,
                  bool rebuild);

}  // namespace vantorel
