#pragma once
// The names a field's DDL writes, checked before anything is written: the
// table and column names must be plain identifiers (message 1000980), and
// they and every constraint or index name derived from them must fit the
// dialect's identifier length (message 1000981). PostgreSQL would otherwise
// cut a long name silently, so that the stored object never matches the name
// the next comparison looks for.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

class FieldDefinition;

// "<prefix><table>_<column><suffix>", the form of every constraint and index
// name of a column (pk_, nk_, fk_, uk_, uq_, i_; suffix "_order").
std::u16string ColumnObjectName(std::u16string_view prefix, std::u16string_view table, std::u16string_view column,
                                std::u16string_view suffix = {});

// Checks the field's table and column names. The first fault is logged
// through the context's log with "<table>.<column>" and answers false.
[[nodiscard]] bool CheckColumnNames(const FieldDefinition& field, uint8_t dialect);

// Checks the table and column names, the names of the tables and columns the
// field's keys refer to, and every constraint and index name the field may
// create in `dialect`.
[[nodiscard]] bool CheckColumnObjectNames(const FieldDefinition& field, uint8_t dialect);

}  // namespace vantorel
