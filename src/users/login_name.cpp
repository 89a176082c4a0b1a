/*
 * Lower-cases a login name unit by unit, so its length never changes; the copying form runs its
 * copy through the in-place one.
 */
#include "users/login_name.h"

#include <QChar>

namespace vantorel {

void FoldLoginName(char16_t* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) text[i] = QChar::toLower(text[i]);
}

std::u16string FoldedLoginName(std::u16string_view name) {
  std::u16string folded(name);
  FoldLoginName(folded.data(), folded.size());
  return folded;
}

}  // namespace vantorel
