/*
 * Rebuilds a settings text as CREATE DATABASE options, so that only what the grammar here
 * recognises reaches the statement. AppendCreateDatabaseOptions drives an OptionReader, a cursor
 * that moves forward through the text: a name, an optional equals sign, then a value, until the
 * end is reached. The pieces collect in a local string that is appended to the caller's statement
 * once the whole text has been read, so a refusal halfway adds nothing.
 */
#include "database/admin/create_database_options.h"

#include "database/ddl/sql_names.h"
#include "foundation/text/ascii.h"

namespace vantorel {
namespace {

constexpr std::u16string_view kOptionNames[] = {u"OWNER", u"ENCODING", u"LC_COLLATE", u"LC_CTYPE", u"TABLESPACE"};
constexpr std::u16string_view kConnectionLimit = u"CONNECTION LIMIT";

bool IsOptionSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
// Decides where an unquoted value ends. With LC_COLLATE cs_CZ.UTF8 the word stops at the dot, the
// next option name is then empty and the whole text is refused; such a value needs quotes.
bool IsWordChar(char16_t c) {
  return NSquemot::IsAsciiDigit(c) || c == u'_' || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

class OptionReader {
 public:
  explicit OptionReader(std::u16string_view text) : text_(text) {}

  bool AtEnd() {
    SkipSpace();
    return pos_ == text_.size();
  }

  // The next word, upper-cased; empty when none stands here.
  std::u16string Keyword() {
    SkipSpace();
    std::u16string word;
    while (pos_ < text_.size() && IsWordChar(text_[pos_])) word.push_back(Upper(text_[pos_++]));
    return word;
  }

  void SkipEquals() {
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == u'=') ++pos_;
  }

  // An integer with an optional minus sign, written as it stands.
  bool Integer(std::u16string& out) {
    SkipSpace();
    size_t end = pos_;
    if (end < text_.size() && text_[end] == u'-') ++end;
    const size_t digits = end;
    while (end < text_.size() && NSquemot::IsAsciiDigit(text_[end])) ++end;
    // A number running into a word character is no integer. Since neither the position nor `out`
    // has changed yet, Value can read the same characters again as a word: 12 is written plain,
    // 12abc as '12abc'.
    if (end == digits || (end < text_.size() && IsWordChar(text_[end]))) return false;
    out.append(text_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
  }

  // A string literal, a word or an integer, written as a literal (or plain,
  // for an integer).
  bool Value(std::u16string& out) {
    SkipSpace();
    if (pos_ == text_.size()) return false;
    if (text_[pos_] == u'\'') return Literal(out);
    if (Integer(out)) return true;
    std::u16string word;
    while (pos_ < text_.size() && IsWordChar(text_[pos_])) word.push_back(NSquemot::ToLowerAscii(text_[pos_++]));
    if (word.empty()) return false;
    out.push_back(u'\'');
    AppendLiteralText(out, word);
    out.push_back(u'\'');
    return true;
  }

 private:
  bool Literal(std::u16string& out) {
    std::u16string value;
    // Starts past the opening quote. A doubled quote yields one in `value`, so 'a''b' is read as
    // a'b and doubled again on writing; a literal that is not closed is refused with `out`
    // untouched.
    for (++pos_; pos_ < text_.size(); ++pos_) {
      if (text_[pos_] != u'\'') {
        value.push_back(text_[pos_]);
      } else if (pos_ + 1 < text_.size() && text_[pos_ + 1] == u'\'') {
        value.push_back(u'\'');
        ++pos_;
      } else {
        ++pos_;
        out.push_back(u'\'');
        AppendLiteralText(out, value);
        out.push_back(u'\'');
        return true;
      }
    }
    return false;
  }

  void SkipSpace() {
    while (pos_ < text_.size() && IsOptionSpace(text_[pos_])) ++pos_;
  }

  std::u16string_view text_;
  size_t pos_ = 0;
};

bool IsOptionName(std::u16string_view name) {
  for (std::u16string_view known : kOptionNames) {
    if (name == known) return true;
  }
  return false;
}

}  // namespace

bool AppendCreateDatabaseOptions(std::u16string& out, std::u16string_view text) {
  OptionReader reader(text);
  std::u16string written;
  // Each round must consume a name, so a stray character such as a semicolon gives an empty name
  // and ends in refusal. Blank text skips the loop and succeeds with nothing appended. For
  // example, "encoding=UTF8 connection limit 5" becomes " ENCODING 'utf8' CONNECTION LIMIT 5".
  while (!reader.AtEnd()) {
    std::u16string name = reader.Keyword();
    if (name == u"CONNECTION") {
      if (reader.Keyword() != u"LIMIT") return false;
      written.push_back(u' ');
      written.append(kConnectionLimit);
      written.push_back(u' ');
      reader.SkipEquals();
      if (!reader.Integer(written)) return false;
      continue;
    }
    if (!IsOptionName(name)) return false;
    written.push_back(u' ');
    written.append(name);
    written.push_back(u' ');
    reader.SkipEquals();
    if (!reader.Value(written)) return false;
  }
  out.append(written);
  return true;
}

}  // namespace vantorel
