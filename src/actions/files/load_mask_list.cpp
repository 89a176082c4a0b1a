#include "actions/files/load_mask_list.h"

#include <QChar>
#include <QStringList>

namespace vantorel {

namespace {

bool IsBlank(QChar unit) { return unit == u' ' || unit == u'\t'; }

}  // namespace

QString TrimBlanks(const QString& text) {
  int begin = 0;
  int end = text.size();
  while (begin < end && IsBlank(text.at(begin))) ++begin;
  while (end > begin && IsBlank(text.at(end - 1))) --end;
  return text.mid(begin, end - begin);
}

namespace {

struct WideUnits {
  static char16_t Fold(char16_t unit) { return QChar::toLower(unit); }
  static bool IsLineEnd(char16_t unit) { return unit == u'\n' || unit == u'\r' || unit == 0x2028 || unit == 0x2029; }
};

struct ByteUnits {
  static char Fold(char unit) { return unit >= 'A' && unit <= 'Z' ? static_cast<char>(unit - 'A' + 'a') : unit; }
  static bool IsLineEnd(char unit) { return unit == '\n' || unit == '\r'; }
};

// One line of a pattern against one line of a name: neither holds a line
// terminator. The last star seen is the only one ever widened: a match of
// everything before it at the earliest place is as good as any later one.
template <typename Units, typename View>
bool LineMatches(View pattern, View name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = View::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || Units::Fold(pattern[p]) == Units::Fold(name[n]))) {
      ++p;
      ++n;
    } else if (star != View::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// "?" and "*" never take a line terminator, so every terminator of the name
// must meet the same one in the pattern, and the lines between match alone.
template <typename Units, typename View>
bool UnitsMatch(View pattern, View name) {
  std::size_t pattern_start = 0;
  std::size_t name_start = 0;
  for (;;) {
    std::size_t pattern_end = pattern_start;
    while (pattern_end < pattern.size() && !Units::IsLineEnd(pattern[pattern_end])) ++pattern_end;
    std::size_t name_end = name_start;
    while (name_end < name.size() && !Units::IsLineEnd(name[name_end])) ++name_end;
    if (!LineMatches<Units>(pattern.substr(pattern_start, pattern_end - pattern_start),
                            name.substr(name_start, name_end - name_start))) {
      return false;
    }
    const bool pattern_done = pattern_end == pattern.size();
    const bool name_done = name_end == name.size();
    if (pattern_done || name_done) return pattern_done && name_done;
    if (pattern[pattern_end] != name[name_end]) return false;
    pattern_start = pattern_end + 1;
    name_start = name_end + 1;
  }
}

bool ExpressionMatches(const QRegularExpression& expression, const QString& name) {
  // An expression that did not compile matches nothing; so does a match that
  // ran into the engine's limits, which QRegularExpression reports as none.
  return expression.isValid() && expression.match(name).hasMatch();
}

}  // namespace

bool WildcardMatches(std::u16string_view pattern, std::u16string_view name) {
  return UnitsMatch<WideUnits>(pattern, name);
}

bool WildcardMatchesBytes(std::string_view pattern, std::string_view name) {
  return UnitsMatch<ByteUnits>(pattern, name);
}

LoadMaskList::LoadMaskList(const QString& text, bool regex) : regex_(regex) {
  const QStringList parts = text.split(regex ? u'~' : u'|');
  if (!regex) {
    wildcards_.reserve(static_cast<std::size_t>(parts.size()));
    for (const QString& part : parts) {
      Wildcard wildcard;
      const QString lowered = TrimBlanks(part);
      wildcard.units.reserve(static_cast<std::size_t>(lowered.size()));
      for (const QChar unit : lowered) wildcard.units.push_back(QChar::toLower(unit.unicode()));
      wildcard.bytes = lowered.toUtf8().toStdString();
      for (char& byte : wildcard.bytes) byte = ByteUnits::Fold(byte);
      wildcards_.push_back(std::move(wildcard));
    }
    return;
  }
  expressions_.reserve(static_cast<std::size_t>(parts.size()));
  for (const QString& part : parts) {
    const bool ignore_case = part.startsWith(u'$');
    const QString pattern = TrimBlanks(ignore_case ? part.mid(1) : part);
    if (pattern.size() > kLongestMaskExpression) {
      expressions_.emplace_back(QStringLiteral("("));  // never valid: matches nothing
      continue;
    }
    QRegularExpression expression(
        pattern, ignore_case ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
    expressions_.push_back(std::move(expression));
  }
}

bool LoadMaskList::Matches(std::u16string_view name) const {
  if (regex_) {
    const QString text =
        QString::fromRawData(reinterpret_cast<const QChar*>(name.data()), static_cast<int>(name.size()));
    for (const QRegularExpression& expression : expressions_) {
      if (ExpressionMatches(expression, text)) return true;
    }
    return false;
  }
  for (const Wildcard& wildcard : wildcards_) {
    if (WildcardMatches(wildcard.units, name)) return true;
  }
  return false;
}

bool LoadMaskList::MatchesBytes(std::string_view name) const {
  if (regex_) {
    const QString text = QString::fromUtf8(name.data(), static_cast<int>(name.size()));
    for (const QRegularExpression& expression : expressions_) {
      if (ExpressionMatches(expression, text)) return true;
    }
    return false;
  }
  for (const Wildcard& wildcard : wildcards_) {
    if (WildcardMatchesBytes(wildcard.bytes, name)) return true;
  }
  return false;
}

}  // namespace vantorel
