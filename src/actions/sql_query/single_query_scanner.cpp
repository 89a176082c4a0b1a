#include "actions/sql_query/single_query_scanner.h"

#include <array>
#include <cstddef>

namespace vantorel {
namespace {

constexpr std::size_t kNone = std::u16string_view::npos;

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v'; }

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

// PostgreSQL's identifier start: a letter, "_" or any non-ASCII character.
bool IsIdentifierStart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c >= 0x80;
}

bool IsIdentifierPart(char16_t c) { return IsIdentifierStart(c) || (c >= u'0' && c <= u'9') || c == u'$'; }

class Scanner {
 public:
  explicit Scanner(std::u16string_view text) : text_(text) {}

  // Walks the whole text; false when a construct stays open or a second
  // statement begins.
  bool Run() {
    while (at_ < text_.size()) {
      const char16_t c = text_[at_];
      if (IsSpace(c)) {
        ++at_;
      } else if (StartsWith(u"--")) {
        SkipLineComment();
      } else if (StartsWith(u"/*")) {
        if (!SkipBlockComment()) return false;
      } else if (!ScanToken(c)) {
        return false;
      }
    }
    return true;
  }

  std::size_t first_word_begin() const { return first_word_begin_; }
  std::size_t first_word_end() const { return first_word_end_; }
  std::size_t semicolon() const { return semicolon_; }

 private:
  bool StartsWith(std::u16string_view prefix) const { return text_.substr(at_, prefix.size()) == prefix; }

  // A significant token: the first one is remembered, and nothing may follow
  // a ";".
  bool ScanToken(char16_t c) {
    if (semicolon_ != kNone) return false;
    const std::size_t begin = at_;
    bool ok = true;
    if (c == u';') {
      semicolon_ = at_++;
    } else if (c == u'\'') {
      ok = SkipQuoted(u'\'', false);
    } else if (c == u'"') {
      ok = SkipQuoted(u'"', false);
    } else if ((c == u'e' || c == u'E') && Next(1) == u'\'') {
      ++at_;
      ok = SkipQuoted(u'\'', true);
    } else if (c == u'$' && DollarTagLength() != kNone) {
      ok = SkipDollarQuoted();
    } else if (IsIdentifierStart(c)) {
      while (at_ < text_.size() && IsIdentifierPart(text_[at_])) ++at_;
      // U&'…', B'…', X'…', N'…' are strings behind a prefix word.
      if (at_ < text_.size() && text_[at_] == u'\'') {
        ok = SkipQuoted(u'\'', false);
      } else if (at_ + 1 < text_.size() && text_[at_] == u'&' && (text_[at_ + 1] == u'\'' || text_[at_ + 1] == u'"')) {
        ++at_;
        ok = SkipQuoted(text_[at_], false);
      }
    } else {
      ++at_;
    }
    if (first_word_begin_ == kNone) {
      first_word_begin_ = begin;
      first_word_end_ = at_;
    }
    return ok;
  }

  char16_t Next(std::size_t offset) const { return at_ + offset < text_.size() ? text_[at_ + offset] : u'\0'; }

  // From the opening quote at at_: a doubled quote stays inside; in an
  // E-string a backslash takes the next character along.
  bool SkipQuoted(char16_t quote, bool backslash_escapes) {
    ++at_;
    while (at_ < text_.size()) {
      const char16_t c = text_[at_];
      if (backslash_escapes && c == u'\\') {
        at_ += 2;
      } else if (c == quote) {
        if (Next(1) != quote) {
          ++at_;
          if (quote == u'\'' && SkipContinuation()) continue;
          return true;
        }
        at_ += 2;
      } else {
        ++at_;
      }
    }
    return false;
  }

  // PostgreSQL continues a string whose closing quote is followed by white
  // space holding a line break (line comments count as white space) and an
  // opening quote, in the same kind (an E-string's continuation keeps its
  // backslash escapes). On such a continuation at_ moves behind its opening
  // quote.
  bool SkipContinuation() {
    std::size_t at = at_;
    bool line_break = false;
    while (at < text_.size()) {
      const char16_t c = text_[at];
      if (c == u'\n' || c == u'\r') {
        line_break = true;
        ++at;
      } else if (IsSpace(c)) {
        ++at;
      } else if (c == u'-' && at + 1 < text_.size() && text_[at + 1] == u'-') {
        while (at < text_.size() && text_[at] != u'\n' && text_[at] != u'\r') ++at;
      } else {
        break;
      }
    }
    if (!line_break || at >= text_.size() || text_[at] != u'\'') return false;
    at_ = at + 1;
    return true;
  }

  void SkipLineComment() {
    while (at_ < text_.size() && text_[at_] != u'\n' && text_[at_] != u'\r') ++at_;
  }

  bool SkipBlockComment() {
    std::size_t depth = 0;
    while (at_ < text_.size()) {
      if (StartsWith(u"/*")) {
        ++depth;
        at_ += 2;
      } else if (StartsWith(u"*/")) {
        at_ += 2;
        if (--depth == 0) return true;
      } else {
        ++at_;
      }
    }
    return false;
  }

  // The length of "$tag$" at at_, or kNone when no tag opens there (a "$1"
  // parameter, a lone "$").
  std::size_t DollarTagLength() const {
    std::size_t end = at_ + 1;
    if (end < text_.size() && text_[end] != u'$') {
      if (!IsIdentifierStart(text_[end])) return kNone;
      while (end < text_.size() && IsIdentifierPart(text_[end]) && text_[end] != u'$') ++end;
    }
    if (end >= text_.size() || text_[end] != u'$') return kNone;
    return end + 1 - at_;
  }

  bool SkipDollarQuoted() {
    const std::size_t length = DollarTagLength();
    const std::u16string_view tag = text_.substr(at_, length);
    const std::size_t close = text_.find(tag, at_ + length);
    if (close == kNone) return false;
    at_ = close + length;
    return true;
  }

  std::u16string_view text_;
  std::size_t at_ = 0;
  std::size_t first_word_begin_ = kNone;
  std::size_t first_word_end_ = kNone;
  std::size_t semicolon_ = kNone;
};

bool IsQueryWord(std::u16string_view word) {
  static constexpr std::array<std::u16string_view, 5> kWords = {u"select", u"with", u"values", u"table", u"("};
  for (const std::u16string_view allowed : kWords) {
    if (word.size() != allowed.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) same = Lower(word[i]) == allowed[i];
    if (same) return true;
  }
  return false;
}

}  // namespace

std::optional<std::u16string> ScanSingleQuery(std::u16string_view text) {
  Scanner scanner(text);
  if (!scanner.Run() || scanner.first_word_begin() == kNone) return std::nullopt;
  const std::u16string_view first =
      text.substr(scanner.first_word_begin(), scanner.first_word_end() - scanner.first_word_begin());
  if (!IsQueryWord(first)) return std::nullopt;
  std::u16string statement(text);
  if (scanner.semicolon() != kNone) statement.erase(scanner.semicolon(), 1);
  return statement;
}

}  // namespace vantorel
