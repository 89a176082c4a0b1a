#pragma once
// The anchored expression a wildcard mask stands for, run by PCRE2: every
// character other than "?" and "*" literal, "?" one unit and "*" any run of
// units except the line terminators of ECMAScript's ".", case ignored by
// lower-casing both sides with QChar::toLower. The matcher must answer as
// this does. PCRE2 reads UTF-16 by code points, so the texts given here
// hold no surrogate units.
#include <QChar>
#include <QRegularExpression>
#include <QString>
#include <string_view>

namespace vantorel::test_support {

inline QString LowerUnits(std::u16string_view text) {
  QString lowered;
  lowered.reserve(static_cast<int>(text.size()));
  for (const char16_t unit : text) lowered.append(QChar(static_cast<char16_t>(QChar::toLower(unit))));
  return lowered;
}

class MaskExpression {
 public:
  explicit MaskExpression(std::u16string_view mask) {
    static const QString kAnyUnit = QStringLiteral("[^\\n\\r\\x{2028}\\x{2029}]");
    QString pattern = QStringLiteral("\\A");
    for (const QChar unit : LowerUnits(mask)) {
      if (unit == u'?') {
        pattern += kAnyUnit;
      } else if (unit == u'*') {
        pattern += kAnyUnit + QStringLiteral("*");
      } else {
        pattern += QStringLiteral("\\x{") + QString::number(unit.unicode(), 16) + QStringLiteral("}");
      }
    }
    pattern += QStringLiteral("\\z");
    expression_.setPattern(pattern);
  }

  bool Matches(std::u16string_view name) const { return expression_.match(LowerUnits(name)).hasMatch(); }

 private:
  QRegularExpression expression_;
};

}  // namespace vantorel::test_support
