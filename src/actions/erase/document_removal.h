#pragma once
// Removing one document through its delete routines, optionally after
// checking that no other document refers to it, and the reference check on
// its own. Both write the document's element into the reply.
#include <cstdint>

#include "actions/erase/erase_pass.h"

namespace vantorel {

class DocumentType;

// What a reference check found, for a caller that goes on after it.
struct ReferenceCheck {
  bool references_found = false;
  bool deleted = false;
  bool exists = false;
};

// Checks the document's existence in `existence` and lists the documents
// that refer to it from `references`. Without `found` the element is
// closed with its outcome; with it, references close it as an error, and
// without references it is left open after the deleted flag for the caller.
// False when a database step failed (the element then closed).
[[nodiscard]] bool ListReferences(const DocumentType& type, int64_t key, Database& existence, Database& references,
                                  ErasePass& pass, ReferenceCheck* found);

// Removes the document; with `with_test` the references are checked first
// as the type's removal kind says. True when it is gone (or never was).
[[nodiscard]] bool RemoveDocument(const DocumentType& type, int64_t key, ErasePass& pass, bool with_test);

}  // namespace vantorel
