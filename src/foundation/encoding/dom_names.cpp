/*
 * Rewrites element and attribute names throughout a DOM tree, with the two public functions
 * supplying only the rule for a single name. RenameNames picks the starting element and RenameTree
 * recurses from it. QDom objects are handles to shared nodes, so passing them by value still edits
 * the caller's tree.
 */
#include "foundation/encoding/dom_names.h"

#include <QDomElement>
#include <QDomNamedNodeMap>
#include <QString>
#include <QStringList>

namespace NSquemot {
namespace {

template <typename Rename>
void RenameTree(QDomElement element, const Rename& rename) {
  // Reached for a document without a root, or a node such as text, where toElement gives a null
  // element.
  if (element.isNull()) return;
  QString tag = rename(element.tagName());
  if (tag != element.tagName()) element.setTagName(tag);

  // Collect the names first: renaming changes the attribute map being read.
  QDomNamedNodeMap attributes = element.attributes();
  QStringList names;
  for (int i = 0; i < attributes.count(); ++i) names << attributes.item(i).nodeName();
  for (const QString& name : names) {
    QString renamed = rename(name);
    if (renamed == name) continue;
    // The value has to be read before the old attribute is removed.
    QString value = element.attribute(name);
    element.removeAttribute(name);
    element.setAttribute(renamed, value);
  }

  for (QDomNode child = element.lastChild(); !child.isNull(); child = child.previousSibling())
    if (child.isElement()) RenameTree(child.toElement(), rename);
}

template <typename Rename>
QDomNode RenameNames(QDomNode node, const Rename& rename) {
  QDomElement element = node.isDocument() ? node.toDocument().documentElement() : node.toElement();
  RenameTree(element, rename);
  return node;
}

}  // namespace

QDomNode LowerCaseDomNames(QDomNode node) {
  return RenameNames(node, [](const QString& name) { return name.toLower(); });
}

QDomNode StripDomPrefixes(QDomNode node) {
  return RenameNames(node, [](const QString& name) {
    int colon = name.indexOf(QLatin1Char(':'));
    return colon < 0 ? name : name.mid(colon + 1);
  });
}

}  // namespace NSquemot
