#pragma once
// What acquiring the attached documents of a save request needs of the save:
// the values of the document being saved that error replies name, and the
// save's map of attached documents. The document store implements the map.
#include <cstdint>
#include <string>

namespace NSquemot {
class Buffer;
}  // namespace NSquemot

namespace vantorel {

class CachedDocument;

// The document a save request saves, as its replies name it. The keys are
// texts as the request gave them (a new document's key may be "#1").
struct SaveContext {
  std::u16string type_name;
  std::u16string dkey;
  std::u16string orig_dkey;
  // The message language of the request, for the collected messages.
  uint8_t message_language = 0;
};

class SaveKeyMap {
 public:
  SaveKeyMap() = default;
  SaveKeyMap(const SaveKeyMap&) = delete;
  SaveKeyMap& operator=(const SaveKeyMap&) = delete;

  // Enters the document into the save's map of attached documents; true when
  // this is its first entry.
  [[nodiscard]] virtual bool Add(CachedDocument& document, NSquemot::Buffer& reply) = 0;

 protected:
  ~SaveKeyMap() = default;
};

}  // namespace vantorel
