// The XML of one history version: the document as it was, with the
// version's attributes on its root element.
#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <array>
#include <cstdio>

#include "documents/document.h"

namespace vantorel {

// WriteDom has to run first, because the attributes go on the root element it creates.
void HistoryItem::WriteXml(QDomDocument& dom, std::uint16_t role_index) {
  WriteDom(dom, role_index, 1);
  QDomElement root = dom.firstChildElement();
  // With no root element there is nothing to carry the attributes, and the document is left as it
  // is.
  if (root.isNull()) return;
  // The stored time is universal; the attributes show it as local time, without the fraction.
  NSquemot::DateTimeFields local{};
  (void)NSquemot::UtcToLocalDateTimeFields(history_time_, local);
  // Month, day and time parts are padded to two digits: 5 March 2024, 9:07:30 gives "2024-03-05"
  // and "09:07:30".
  std::array<char, 32> date{};
  std::array<char, 32> time{};
  (void)std::snprintf(date.data(), date.size(), "%hd-%.2hu-%.2hu", local.year, local.month, local.day);
  (void)std::snprintf(time.data(), time.size(), "%.2hu:%.2hu:%.2hu", local.hour, local.minute, local.second);
  root.setAttribute(QStringLiteral("id"), QString::number(version_key_));
  root.setAttribute(QStringLiteral("date"), QString::fromLatin1(date.data()));
  root.setAttribute(QStringLiteral("time"), QString::fromLatin1(time.data()));
  root.setAttribute(QStringLiteral("author"), QString::number(details_.author));
  root.setAttribute(QStringLiteral("version"),
                    QString::fromUtf16(details_.version.data(), static_cast<int>(details_.version.size())));
}

}  // namespace vantorel
