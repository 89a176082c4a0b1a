#pragma once
// Walks along an element path in a document's XML: each name is the first
// child element of that name below the element reached so far.
#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <cstddef>
#include <vector>

namespace vantorel {

// The element reached through the first `count` names of `path` from `from`;
// a null element when one of them is missing.
QDomElement WalkElementPath(const QDomElement& from, const std::vector<QString>& path, std::size_t count);

// The same, but a missing element is created and appended on the way.
QDomElement WalkElementPathCreating(QDomDocument& document, const QDomElement& from, const std::vector<QString>& path,
                                    std::size_t count);

}  // namespace vantorel
