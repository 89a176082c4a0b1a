#pragma once
// A document link names one file field of one document row: parameters
// separated by "~", in any order, each found by its name at the start of the
// text or behind a "~":
//   type=   the document type's name, looked up without regard to case;
//   key=    the document key (signed 64-bit);
//   arrayid=, fieldid=   the array and the field (unsigned 32-bit);
//   arraykey=  the row key (signed 64-bit), -1 when absent;
//   histkey=   the history key (signed 64-bit), 0 when absent;
//   roles=  role numbers separated by "-", answered separated by ",".
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

class DefinitionContext;
class DocumentType;

struct DocumentLink {
  DocumentType* type = nullptr;
  int64_t key = 0;
  uint32_t array_id = 0;
  int64_t array_key = -1;
  uint32_t field_id = 0;
  int64_t history_key = 0;
  // Comma-separated role numbers; empty when the link names none.
  std::u16string roles;
};

// True when type, key, array id and field id are present, every number given
// reads whole as its kind (decimal digits, a sign only on the signed ones,
// within range) and the type is in the registry of `types`; `parsed` is then
// filled, and left as it was otherwise. The link text is not changed.
[[nodiscard]] bool ParseDocumentLink(std::u16string_view link, const DefinitionContext& types, DocumentLink& parsed);

}  // namespace vantorel
