#pragma once
// The masks of load-files: wildcard patterns ("?" one unit, "*" any run,
// case ignored) separated by "|", or regular expressions separated by "~".
// A wildcard pattern matches exactly where the anchored expression built
// from it would ("?" and "*" never take a line terminator, every other
// character stands for itself), but in one pass without an expression
// engine. Regular expressions run through PCRE2; one that does not compile,
// is longer than kLongestMaskExpression, or hits the engine's limits
// matches nothing.
#include <QRegularExpression>
#include <QString>
#include <cstddef>
#include <string_view>
#include <vector>

namespace vantorel {

inline constexpr int kLongestMaskExpression = 1024;

// `text` without leading and trailing spaces and tabs.
QString TrimBlanks(const QString& text);

// Whether `name` matches the wildcard `pattern`, both compared unit by unit
// after QChar::toLower. The pattern is taken as it is (not trimmed).
bool WildcardMatches(std::u16string_view pattern, std::u16string_view name);
// The same over bytes (names inside zip archives): one byte is one unit and
// only ASCII letters are folded.
bool WildcardMatchesBytes(std::string_view pattern, std::string_view name);

class LoadMaskList {
 public:
  LoadMaskList() = default;
  // Splits and prepares `text`: at "|" with each part trimmed of blanks, or,
  // with `regex`, at "~" with a leading "$" removed (making that expression
  // ignore case) and the rest trimmed.
  LoadMaskList(const QString& text, bool regex);

  // Whether any mask matches a file name.
  bool Matches(std::u16string_view name) const;
  // Whether any mask matches an entry name of a zip archive (its bytes).
  bool MatchesBytes(std::string_view name) const;

  bool empty() const { return wildcards_.empty() && expressions_.empty(); }
  std::size_t size() const { return regex_ ? expressions_.size() : wildcards_.size(); }

 private:
  struct Wildcard {
    std::u16string units;  // lower-cased
    std::string bytes;     // UTF-8, ASCII lower-cased
  };

  bool regex_ = false;
  std::vector<Wildcard> wildcards_;
  std::vector<QRegularExpression> expressions_;  // invalid ones stay invalid
};

}  // namespace vantorel
