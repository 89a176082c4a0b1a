#pragma once
// Erasing one document for good: its protocol entry, then for every row of
// its erase-logged arrays as the archive lists them a row entry and one
// entry per logged field (the value's digest for fields erased by hash),
// then the erase routines on the archive and on main. The reply gets the
// document's element with its outcome.
#include <cstdint>

#include "actions/erase/erase_pass.h"

namespace vantorel {

class DocumentType;

// True when the document was erased and every entry written.
[[nodiscard]] bool EraseDocument(const DocumentType& type, int64_t key, ErasePass& pass);

}  // namespace vantorel
