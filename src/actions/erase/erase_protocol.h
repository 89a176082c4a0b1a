#pragma once
// The writers of the erase protocol in the main database, one routine call
// each: the header of one erase or removal (pradderase), an erased document
// (pradderasedoc), one of its rows (pradderasearray) and one logged field
// of that row (pradderasefield). Each answers false, logged, when the call
// failed; a routine that answered a status other than 0 also fails, except
// for the field writer, whose callers reply differently to the two.
#include <cstdint>
#include <optional>
#include <string_view>

#include "database/database.h"

namespace vantorel {

class DocumentType;
class FieldDefinition;
class NodeDefinition;

// The header: the user, the note (none: NULL) and whether documents are
// erased (true) or removed. Sets `erase_id`.
[[nodiscard]] bool AddEraseRecord(Database& main, GeneralLog* log, int64_t user_key,
                                  std::optional<std::u16string_view> note, bool erase, int64_t& erase_id);

// One document of `type` under the header `erase_id`; sets `document_id`.
[[nodiscard]] bool AddErasedDocument(const DocumentType& type, Database& main, GeneralLog* log, int64_t erase_id,
                                     int64_t key, int64_t& document_id);

// One row of `array`'s table: its key and history id as the archive listed
// them. The numbers are the array's definition number and, when it differs,
// its stored one. Sets `row_id`.
[[nodiscard]] bool AddErasedArray(const NodeDefinition& array, Database& main, GeneralLog* log, int64_t document_id,
                                  int64_t row_key, int64_t history_id, int64_t& row_id);

// What the field writer answered.
enum class ErasedFieldResult : uint8_t { kWritten, kCallFailed, kRefused };

// One logged field of the row `row_id`, with the digest as upper-case
// hexadecimal text, or none (NULL) for a field logged without its value.
[[nodiscard]] ErasedFieldResult AddErasedField(const FieldDefinition& field, Database& main, GeneralLog* log,
                                               int64_t row_id, std::optional<std::u16string_view> digest);

}  // namespace vantorel
