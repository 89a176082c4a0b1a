#pragma once
// Index statements shared by the table builders: the one DROP INDEX text of a
// schema pass and the rename of an index.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

class ExistingSchema;

// Adds the index `index` of `table` to `drop_text`, unless the snapshot lacks
// it or a drop of it is already queued (its mark byte). The first index starts
// the text with "DROP INDEX " and clears `first_drop`; later ones follow after
// ", ". SQL Server names each index as table.index; PostgreSQL by its own name
// (indexes live in the table's schema). The dialect is the snapshot's.
void AppendDropIndex(std::u16string& drop_text, ExistingSchema& snapshot, std::u16string_view table,
                     std::u16string_view index, bool& first_drop);

// The statement that renames index `old_name` of `table` to `new_name`; empty
// for a dialect other than SQL Server and PostgreSQL.
std::u16string BuildRenameIndex(uint8_t dialect, std::u16string_view table, std::u16string_view old_name,
                                std::u16string_view new_name);

}  // namespace vantorel
