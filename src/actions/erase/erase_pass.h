#pragma once
// What the per-document steps of one erase-document or remove-document
// request share, and the reply fragments they all write.
#include <cstdint>
#include <string_view>

#include "database/database.h"
#include "foundation/crypto/digest.h"

namespace NSquemot {
class Buffer;
struct BufferSegment;
}  // namespace NSquemot

namespace vantorel {

class DocumentType;

// The removal kinds of a type (DocumentType::RemovalMode) the steps tell
// apart; 3 ("true") removes without a check.
inline constexpr uint8_t kNotRemovable = 0;
inline constexpr uint8_t kHistoryCheck = 1;
inline constexpr uint8_t kActualCheck = 2;

struct ErasePass {
  Database& main;
  // Null in the modes that check references in main only.
  Database* archive;
  NSquemot::Buffer& reply;
  // The request's message collector, flushed into the reply by the error
  // forms.
  NSquemot::GeneralLog& log;
  // The protocol header's id; 0 in the modes without one.
  int64_t erase_id;
  // The digest of erased values: the password_hash kind.
  NSquemot::DigestType digest;
};

// "<document type=\"NAME\" dkey=\"KEY"; the name escaped.
void OpenDocumentElement(NSquemot::Buffer& reply, std::u16string_view type_name, int64_t key);
// `text`, the collected messages, then "</document>"; answers false.
bool FailDocument(ErasePass& pass, const char* text);
// Lets the empty mark segment `mark` show the constant `text`.
void FillMark(NSquemot::BufferSegment& mark, std::string_view text);

}  // namespace vantorel
