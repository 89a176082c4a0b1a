/*
 * Follows child element names down from a starting element, either only looking or filling the
 * gaps as it goes.
 */
#include "definitions/xml/element_walk.h"

namespace vantorel {

QDomElement WalkElementPath(const QDomElement& from, const std::vector<QString>& path, std::size_t count) {
  QDomElement at = from;
  // A count past the path's end stops at its last name; a count of 0 gives `from` itself.
  for (std::size_t i = 0; i < count && i < path.size() && !at.isNull(); ++i) at = at.firstChildElement(path[i]);
  return at;
}

QDomElement WalkElementPathCreating(QDomDocument& document, const QDomElement& from, const std::vector<QString>& path,
                                    std::size_t count) {
  QDomElement at = from;
  for (std::size_t i = 0; i < count && i < path.size(); ++i) {
    QDomElement next = at.firstChildElement(path[i]);
    if (next.isNull()) {
      next = document.createElement(path[i]);
      at.appendChild(next);
    }
    at = next;
  }
  return at;
}

}  // namespace vantorel
