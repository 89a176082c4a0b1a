#pragma once
// Normalising the element and attribute names of a DOM tree in place.
#include <QDomNode>

namespace NSquemot {

// Lower-cases every element and attribute name (Qt's full Unicode case
// mapping). A document works on its root element. Answers the node passed in.
QDomNode LowerCaseDomNames(QDomNode node);

// Drops the prefix up to the first ":" of every element and attribute name
// ("soap:Body" becomes "Body", "xmlns:soap" becomes "soap").
QDomNode StripDomPrefixes(QDomNode node);

}  // namespace NSquemot
