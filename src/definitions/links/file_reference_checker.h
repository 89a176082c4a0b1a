#pragma once
// The access check of a link into a document's file field: whether the
// caller's role may read the document and whether the named field holds the
// file's text. The document cache of the link's type answers it.
#include <QString>
#include <cstdint>

#include "definitions/links/document_link.h"
#include "foundation/log/message_collector.h"

namespace vantorel {

enum class FileReferenceState : uint8_t {
  kUnreadable,      // missing, or the role may not read it
  kFieldHoldsText,  // readable, and the named field holds the text
  kFieldLacksText,  // readable, but the named field holds another text
};

class FileReferenceChecker {
 public:
  FileReferenceChecker() = default;
  FileReferenceChecker(const FileReferenceChecker&) = delete;
  FileReferenceChecker& operator=(const FileReferenceChecker&) = delete;

  // Messages of the check (a missing document: 1002109) go to `messages`.
  virtual FileReferenceState CheckFileReference(const DocumentLink& link, uint16_t role, const QString& field_text,
                                                NSquemot::MessageCollector& messages) = 0;

 protected:
  ~FileReferenceChecker() = default;
};

// The checker of the type `link` names: null when the link does not read,
// its type is not in `types` or the type has no cache that checks links.
FileReferenceChecker* FileReferenceCheckerFor(const QString& link, const DefinitionContext& types);

}  // namespace vantorel
