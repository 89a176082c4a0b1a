/*
 * Compares pairs member by member over their whole length, settling null members first so that
 * CompareNoCase is given only non-null strings.
 */
#include "foundation/text/string_pair.h"

#include "foundation/text/text_case.h"

namespace NSquemot {
namespace {

bool SameNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return CompareNoCase(a, b, -1) == 0;
}

}  // namespace

bool StringPair::operator==(const StringPair& other) const {
  return SameNoCase(first.get(), other.first.get()) && SameNoCase(second.get(), other.second.get());
}

}  // namespace NSquemot
