#include "services/inherited_namespaces.h"

#include <QDomElement>
#include <QString>
#include <algorithm>
#include <string>
#include <vector>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/xml_escape.h"

namespace vantorel {
namespace {

// The element after `node` in document order within the subtree of `top`,
// or a null element.
QDomElement NextInSubtree(const QDomElement& node, const QDomElement& top) {
  const QDomElement child = node.firstChildElement();
  if (!child.isNull()) return child;
  for (QDomElement at = node; !at.isNull() && at != top; at = at.parentNode().toElement()) {
    const QDomElement sibling = at.nextSiblingElement();
    if (!sibling.isNull()) return sibling;
  }
  return {};
}

}  // namespace

void AppendInheritedNamespaces(NSquemot::Buffer& output, const QDomElement& element, std::string_view text,
                               const LocatedElement& span) {
  const std::string_view before = text.substr(0, span.begin);
  std::vector<QString> met;
  for (QDomElement at = element; !at.isNull(); at = NextInSubtree(at, element)) {
    const QString prefix = at.prefix();
    if (prefix.isEmpty() || std::find(met.begin(), met.end(), prefix) != met.end()) continue;
    met.push_back(prefix);
    const std::string name = prefix.toStdString();
    // A declaration of the element's own is already in the copied text.
    if (StartTagDeclaresPrefix(text, span, name)) continue;
    const std::string uri = at.namespaceURI().toStdString();
    std::string escaped = uri;
    NSquemot::XmlEscape(escaped);
    // A writer escapes the URI in its declaration as it escapes any value.
    if (uri.empty() || (before.find(uri) == std::string_view::npos && before.find(escaped) == std::string_view::npos)) {
      continue;
    }
    std::string declaration = " xmlns:";
    declaration.append(name).append("=\"").append(escaped).append("\"");
    output.AppendStdString(declaration);
  }
}

}  // namespace vantorel
