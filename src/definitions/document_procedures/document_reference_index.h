#pragma once
// The foreign-key fields of every document type by the key field they refer
// to. A schema check builds it once: each type's procedures then find the
// fields that refer to its arrays by a look-up per array, where a walk of
// every field of every type per array made the check grow as the square of
// the types.
#include <span>
#include <unordered_map>
#include <vector>

namespace vantorel {

class ArrayDefinition;
class DocumentType;
class FieldDefinition;

class DocumentReferenceIndex {
 public:
  // One foreign-key field and where it stands.
  struct Referrer {
    const DocumentType* type;
    const ArrayDefinition* array;  // the referring array
    const FieldDefinition* field;
  };

  // Indexes the stored fields of the arrays of `types`.
  explicit DocumentReferenceIndex(const std::vector<DocumentType*>& types);

  // The foreign-key fields whose join target is `key`, in the order of the
  // types, then of each type's arrays by table, then of field ids; empty for
  // a null key.
  std::span<const Referrer> To(const FieldDefinition* key) const;

 private:
  std::unordered_map<const FieldDefinition*, std::vector<Referrer>> by_key_;
};

}  // namespace vantorel
