/*
 * Finds the checker for a link by parsing it and asking the document cache of its type.
 */
#include "definitions/links/file_reference_checker.h"

#include <string_view>

#include "definitions/nodes/document_type.h"

namespace vantorel {

FileReferenceChecker* FileReferenceCheckerFor(const QString& link, const DefinitionContext& types) {
  DocumentLink parsed;
  const std::u16string_view text(reinterpret_cast<const char16_t*>(link.utf16()),
                                 static_cast<std::size_t>(link.size()));
  // A parse that succeeds leaves type non-null, so only documents is tested.
  if (!ParseDocumentLink(text, types, parsed) || parsed.type->documents == nullptr) return nullptr;
  return parsed.type->documents->FileReferences();
}

}  // namespace vantorel
