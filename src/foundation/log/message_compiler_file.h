#pragma once
// The source file of the Windows message compiler for one language's table
// ("-writemc"): UTF-16 little-endian, no byte-order mark.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/log/message_table.h"

namespace NSquemot {

// The file's text as UTF-8. Facilities and messages appear in ascending order;
// a message whose facility the table does not name gets the facility's number
// as its name, so that the file still compiles.
std::string BuildMessageCompilerText(const LanguageTables& tables, uint8_t language_index);

// Writes "<baseDirectory><language>.mc"; answers 0, or 1000108 when the
// language has no table loaded, the file cannot be created or the write is
// short.
[[nodiscard]] uint32_t WriteMessageCompilerFile(uint8_t language_index, std::string_view base_directory);

}  // namespace NSquemot
