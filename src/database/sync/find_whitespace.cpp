/*
 * Scans for the end of a name with one whitespace test, which the parsers of routine and view
 * texts use as well.
 */
#include "database/sync/find_whitespace.h"

namespace vantorel {

bool IsSqlWhitespace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

const char16_t* FindWhitespace(const char16_t* begin, const char16_t* end) {
  if (end < begin) {
    while (*begin != u'\0' && !IsSqlWhitespace(*begin)) ++begin;
    return begin;
  }
  while (begin != end && !IsSqlWhitespace(*begin)) ++begin;
  return begin;
}

}  // namespace vantorel
