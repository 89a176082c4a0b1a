#pragma once
// The namespace declarations an element copied as text out of a larger
// answer needs from its ancestors.
#include <string_view>

#include "services/located_element.h"

class QDomElement;

namespace NSquemot {
class Buffer;
}  // namespace NSquemot

namespace vantorel {

// Walks `element` and, depth first, every element below it. For each element
// prefix met for the first time: when the copied element's own start tag
// (`span` in `text`) does not declare it, and its namespace URI (as it is,
// or escaped) occurs in the text before that start tag, appends ` xmlns:PREFIX="URI"` (the URI
// escaped). The prefixes of attributes are not looked at.
void AppendInheritedNamespaces(NSquemot::Buffer& output, const QDomElement& element, std::string_view text,
                               const LocatedElement& span);

}  // namespace vantorel
