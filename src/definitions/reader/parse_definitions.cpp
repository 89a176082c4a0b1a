// The definition context's entry points into the reader.
#include "definitions/definition_context.h"
#include "definitions/reader/definition_reader.h"

namespace vantorel {

bool DefinitionContext::ParseDocumentType(NSquemot::GeneralLog& log, char* document_start, char* document_end,
                                          bool is_history_file, uint16_t role) {
  // The reader lives for this one call, so no reading state such as its role or pending records
  // passes to the next document; results that last must go into the context.
  DefinitionReader reader(*this, log, is_history_file, role);
  return reader.ReadDocument(document_start, document_end);
}

bool DefinitionContext::ParseArrayDefinition(NSquemot::GeneralLog& log, DocumentType& type, char* array_start,
                                             char* array_end, char* document_text, bool is_history_file, uint16_t role,
                                             NodeDefinition* parent_node) {
  // Works on a type the caller already holds, and takes the parent node from the caller too.
  DefinitionReader reader(*this, log, is_history_file, role);
  return reader.ReadArray(type, array_start, array_end, document_text, parent_node);
}

}  // namespace vantorel
