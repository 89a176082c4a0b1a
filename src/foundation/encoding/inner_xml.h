#pragma once
// An element's content as markup: what lies between the end of its start
// tag and the start of its end tag when the DOM writes it without added
// white space.
#include <QDomElement>
#include <QString>

namespace NSquemot {

// Empty for an element without content.
QString InnerXml(const QDomElement& element);

}  // namespace NSquemot
