/*
 * Reads the head of a CREATE text from left to right: each word taken moves one position past
 * itself and its whitespace until the name is reached. A head that does not fit yields the default
 * result. Both names are views into the caller's text, which must outlive the result and stay
 * unchanged.
 */
#include "database/sync/created_object_name.h"

#include "database/sync/find_whitespace.h"

namespace vantorel {
namespace {

size_t SkipWhitespace(std::u16string_view text, size_t position) {
  while (position < text.size() && IsSqlWhitespace(text[position])) ++position;
  return position;
}

// Whether `word` stands at `position`, in any case, followed by whitespace;
// on success `position` moves past the word and the whitespace after it.
bool TakeWord(std::u16string_view text, size_t& position, std::u16string_view word) {
  // A word that ends the text fails, since whitespace must follow it. This check also keeps the
  // loop's reads inside the text.
  const size_t after = position + word.size();
  if (after >= text.size() || !IsSqlWhitespace(text[after])) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char16_t c = text[position + i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c != word[i]) return false;
  }
  position = SkipWhitespace(text, after);
  return true;
}

}  // namespace

const char16_t* ObjectKeyword(SqlObjectKind kind) {
  switch (kind) {
    case SqlObjectKind::kProcedure:
      return u"PROCEDURE";
    case SqlObjectKind::kFunction:
      return u"FUNCTION";
    case SqlObjectKind::kView:
      return u"VIEW";
    case SqlObjectKind::kUnknown:
      break;
  }
  return u"";
}

CreatedObjectName ParseCreatedObjectName(std::u16string_view text) {
  CreatedObjectName result;
  size_t position = SkipWhitespace(text, 0);
  if (!TakeWord(text, position, u"CREATE")) return result;
  // Tried on a copy, so that a failed OR REPLACE leaves `position` at the word after CREATE.
  size_t after_or = position;
  if (TakeWord(text, after_or, u"OR") && TakeWord(text, after_or, u"REPLACE")) {
    result.or_replace = true;
    position = after_or;
  }
  result.keyword_position = position;
  if (TakeWord(text, position, u"PROCEDURE")) {
    result.kind = SqlObjectKind::kProcedure;
  } else if (TakeWord(text, position, u"FUNCTION")) {
    result.kind = SqlObjectKind::kFunction;
  } else if (TakeWord(text, position, u"VIEW")) {
    result.kind = SqlObjectKind::kView;
  } else {
    result.or_replace = false;
    result.keyword_position = 0;
    return result;
  }
  size_t end = position;
  while (end < text.size() && end - position < kMaxObjectNameLength && !IsSqlWhitespace(text[end]) &&
         text[end] != u'(') {
    ++end;
  }
  result.qualified = text.substr(position, end - position);
  // In "CREATE VIEW dbo.v AS" the keyword starts at 7 and the name ends at 17; the last dot splits
  // "dbo.v" and leaves "v".
  const size_t dot = result.qualified.rfind(u'.');
  result.name = dot == std::u16string_view::npos ? result.qualified : result.qualified.substr(dot + 1);
  result.end = end;
  return result;
}

}  // namespace vantorel
