/*
 * Serializes the whole element and cuts its own two tags off the text.
 */
#include "foundation/encoding/inner_xml.h"

#include <QTextStream>

namespace NSquemot {

QString InnerXml(const QDomElement& element) {
  QString xml;
  QTextStream stream(&xml);
  element.save(stream, -1);
  stream.flush();
  // For "<a/>" this is the only tag, so nothing remains and the answer is empty.
  const int last_open = xml.lastIndexOf(QLatin1Char('<'));
  if (last_open >= 0) xml.truncate(last_open);
  const int first_close = xml.indexOf(QLatin1Char('>'));
  return first_close >= 0 ? xml.mid(first_close + 1) : QString();
}

}  // namespace NSquemot
