#pragma once
// Writes a DOM tree with its attributes in name order, one element a line,
// so that goldens do not depend on the order in which QDom happens to keep
// attributes. An element with only text children is written on one line
// ("<a></a>" when the text is empty, "<a/>" when it has no child at all).
#include <QDomElement>
#include <QDomNamedNodeMap>
#include <QDomNode>
#include <QString>
#include <map>
#include <string>

#include "foundation/encoding/xml_escape.h"

namespace vantorel::test_support {

inline void AppendSortedXml(const QDomElement& element, int depth, std::string& out) {
  out.append(static_cast<std::size_t>(depth), ' ').append("<").append(element.tagName().toStdString());
  std::map<std::string, std::string> attributes;
  const QDomNamedNodeMap map = element.attributes();
  for (int i = 0; i < map.count(); ++i) {
    const QDomAttr attribute = map.item(i).toAttr();
    attributes[attribute.name().toStdString()] = attribute.value().toStdString();
  }
  for (auto& [name, value] : attributes)
    out.append(" ").append(name).append("=\"").append(NSquemot::XmlEscape(value)).append("\"");
  if (element.firstChild().isNull()) {
    out.append("/>\n");
    return;
  }
  if (element.firstChildElement().isNull()) {
    std::string text = element.text().toStdString();
    out.append(">")
        .append(NSquemot::XmlEscape(text))
        .append("</")
        .append(element.tagName().toStdString())
        .append(">\n");
    return;
  }
  out.append(">\n");
  for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
    AppendSortedXml(child, depth + 1, out);
  }
  out.append(static_cast<std::size_t>(depth), ' ').append("</").append(element.tagName().toStdString()).append(">\n");
}

inline std::string SortedXml(const QDomElement& element) {
  std::string out;
  AppendSortedXml(element, 0, out);
  return out;
}

}  // namespace vantorel::test_support
