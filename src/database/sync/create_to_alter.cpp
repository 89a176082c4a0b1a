/*
 * Shortens the caller's string in place, six characters becoming five.
 */
#include "database/sync/create_to_alter.h"

namespace vantorel {

std::u16string& CreateToAlter(std::u16string& text) {
  if (text.size() < 6) return text;
  text.replace(0, 6, u"ALTER");
  return text;
}

}  // namespace vantorel
