#include "documents/role_xml_entry.h"

#include <QByteArray>
#include <QString>
#include <QTextStream>
#include <cstring>

namespace vantorel {
namespace {

bool IsXmlChar(char16_t unit) {
  if (unit < 0x20) return unit == u'\t' || unit == u'\n' || unit == u'\r';
  if (unit >= 0xD800 && unit <= 0xDFFF) return false;
  return unit != 0xFFFE && unit != 0xFFFF;
}

}  // namespace

RoleXmlEntry::~RoleXmlEntry() { delete[] text_.load(std::memory_order_acquire); }

const char* RoleXmlEntry::Text() {
  if (text_.load(std::memory_order_acquire) == nullptr) BuildText();
  return text_.load(std::memory_order_acquire);
}

uint64_t RoleXmlEntry::TextLength() {
  const char* text = Text();
  const uint64_t length = length_.load(std::memory_order_acquire);
  // The thread whose copy lost may ask before the winner has stored the
  // length; the text holds no zero before its end.
  return length != 0 ? length : std::strlen(text);
}

void RoleXmlEntry::BuildText() {
  QString saved;
  {
    QTextStream stream(&saved);
    dom_.save(stream, -1);
  }
  // A character XML does not allow becomes a space; a surrogate pair (a
  // character above U+FFFF, which XML allows) stays, a lone half does not.
  for (int i = 0; i < saved.size(); ++i) {
    const char16_t unit = saved[i].unicode();
    if (QChar::isHighSurrogate(unit) && i + 1 < saved.size() && QChar::isLowSurrogate(saved[i + 1].unicode())) {
      ++i;
      continue;
    }
    if (!IsXmlChar(unit)) saved[i] = QLatin1Char(' ');
  }
  // The DOM writes a carriage return in text as it is, which a reader of
  // the XML turns into a line feed: as a reference it reads back unchanged.
  saved.replace(QLatin1Char('\r'), QStringLiteral("&#13;"));
  const QByteArray utf8 = saved.toUtf8();
  const auto size = static_cast<std::size_t>(utf8.size());
  char* copy = new char[size + 1];
  std::memcpy(copy, utf8.constData(), size);
  copy[size] = '\0';
  char* expected = nullptr;
  if (text_.compare_exchange_strong(expected, copy, std::memory_order_acq_rel)) {
    length_.store(size, std::memory_order_release);
  } else {
    delete[] copy;  // another thread installed its copy first
  }
}

}  // namespace vantorel
