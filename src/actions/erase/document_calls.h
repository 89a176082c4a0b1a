#pragma once
// The per-document routines the erase and removal steps call, each under
// the type's stem: the existence check (main pa_), the reference list (pf_)
// and the status routines pd_ (delete) and pe_ (erase). Each lets its
// statement go on every way out; false means the call failed (logged).
#include <cstdint>
#include <functional>
#include <string>

#include "database/database.h"

namespace vantorel {

class DocumentType;

// Whether the document `key` exists; `deleted` (when given) is its deleted
// mark: a NULL mark counts as not deleted, a missing document as deleted.
[[nodiscard]] bool DocumentExists(const DocumentType& type, int64_t key, Database& database, bool& exists,
                                  GeneralLog* log, bool* deleted);

// Runs p<letter>_<stem>(key): 'd' deletes, 'e' erases. True when the call
// ran and answered 0.
[[nodiscard]] bool CallDocumentProcedure(const DocumentType& type, int64_t key, Database& database, GeneralLog* log,
                                         char letter);

// One row of pf_: a document that refers to the key.
struct DocumentReference {
  std::u16string document;
  std::u16string array;
  std::u16string key_name;
  int64_t document_key = 0;
  int64_t parent_key = 0;
};

// Runs pf_<stem>(key) on `database` and hands each row to `row`. False when
// the call or a read failed.
[[nodiscard]] bool ReadReferences(const DocumentType& type, int64_t key, Database& database, GeneralLog* log,
                                  const std::function<void(const DocumentReference&)>& row);

}  // namespace vantorel
