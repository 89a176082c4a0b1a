// Which fields of which arrays a free SQL text uses, found by plain text
// scanning: tables after FROM and JOIN, their " AS " aliases, and every
// "alias.column" after the first table name. Runs for every sql-query
// request when counting is on, so the scan allocates nothing: stems and
// column names are looked up as views into the text.
#include <QChar>
#include <array>
#include <cstddef>
#include <string_view>

#include "definitions/definition_context.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"

namespace vantorel {
namespace {

constexpr std::size_t kNotFound = std::u16string_view::npos;
constexpr std::u16string_view kOwnerPrefix = u"dbo.";
// A table name may carry this suffix; it is not part of the stem.
constexpr std::u16string_view kStemSuffix = u"-!-";
constexpr std::u16string_view kAliasKeyword = u" as ";

char16_t FoldCase(char16_t character) {
  if (character < 0x80)
    return (character >= u'A' && character <= u'Z') ? static_cast<char16_t>(character + 0x20) : character;
  return QChar(character).toLower().unicode();
}

bool IsWhiteSpace(char16_t character) {
  return character == u' ' || character == u'\t' || character == u'\n' || character == u'\r' || character == u'\v' ||
         character == u'\f';
}

bool EndsName(char16_t character) { return IsWhiteSpace(character) || character == u')'; }

bool EqualAt(std::u16string_view text, std::size_t at, std::u16string_view pattern, bool fold) {
  if (text.size() - at < pattern.size()) return false;
  for (std::size_t index = 0; index < pattern.size(); ++index) {
    const char16_t left = text[at + index];
    const char16_t right = pattern[index];
    if (fold ? FoldCase(left) != FoldCase(right) : left != right) return false;
  }
  return true;
}

// The first position at or after `from` where `pattern` stands, letters
// compared without regard to case; kNotFound when there is none.
std::size_t FindFolded(std::u16string_view text, std::u16string_view pattern, std::size_t from) {
  if (pattern.empty() || from > text.size()) return kNotFound;
  for (std::size_t at = from; text.size() - at >= pattern.size(); ++at) {
    if (EqualAt(text, at, pattern, true)) return at;
  }
  return kNotFound;
}

std::size_t SkipWhiteSpace(std::u16string_view text, std::size_t at) {
  while (at < text.size() && IsWhiteSpace(text[at])) ++at;
  return at;
}

// The end of a name that starts at `at`: the next white space or ")".
std::size_t NameEnd(std::u16string_view text, std::size_t at) {
  while (at < text.size() && !EndsName(text[at])) ++at;
  return at;
}

// Keys and the fields the server fills for its own bookkeeping are indexed
// already or never searched on; only the rest is worth an index.
bool IsEligible(const FieldDefinition& field) {
  return !field.IsIndexed() && !field.IsPrimaryKey() && !field.IsForeignKey() && !field.IsOwnerKey() &&
         !field.IsAuthorField() && !field.IsReaderAuthField();
}

// The alias given to a table whose name ends at `name_end`: " AS " (any
// case) after nothing but white space, then the name up to white space or
// ")". Empty when the table has none.
std::u16string_view AliasAfter(std::u16string_view text, std::size_t name_end) {
  const std::size_t keyword = FindFolded(text, kAliasKeyword, name_end);
  if (keyword == kNotFound) return {};
  // The " AS " of a later table is not this table's alias.
  for (std::size_t at = name_end; at < keyword; ++at) {
    if (!IsWhiteSpace(text[at])) return {};
  }
  const std::size_t start = SkipWhiteSpace(text, keyword + kAliasKeyword.size());
  return text.substr(start, NameEnd(text, start) - start);
}

}  // namespace

bool DefinitionContext::FindSqlTables(std::u16string_view sql_text, bool mark) {
  static constexpr std::array<std::u16string_view, 2> kKeywords = {u"from", u"join"};
  bool found_any = false;
  // References before the first table name (the select list) are not read.
  std::size_t alias_search_start = kNotFound;
  for (const std::u16string_view keyword : kKeywords) {
    std::size_t search_from = 0;
    for (;;) {
      const std::size_t keyword_at = FindFolded(sql_text, keyword, search_from);
      if (keyword_at == kNotFound) break;
      // The keyword and the one character after it.
      std::size_t at = keyword_at + keyword.size() + 1;
      if (at >= sql_text.size()) break;
      at = SkipWhiteSpace(sql_text, at);
      if (EqualAt(sql_text, at, kOwnerPrefix, false)) at += kOwnerPrefix.size();
      if (EqualAt(sql_text, at, kArrayTablePrefix, false)) at += kArrayTablePrefix.size();
      if (at >= sql_text.size()) break;
      const std::size_t stem_start = at;
      // A stem has at least one character.
      const std::size_t name_end = NameEnd(sql_text, stem_start + 1);
      search_from = name_end;
      std::u16string_view stem = sql_text.substr(stem_start, name_end - stem_start);
      if (stem.ends_with(kStemSuffix)) stem.remove_suffix(kStemSuffix.size());
      if (alias_search_start == kNotFound) alias_search_start = name_end;

      ArrayDefinition* const array = FindArray(stem);
      if (array == nullptr) continue;
      const std::u16string_view alias = AliasAfter(sql_text, name_end);
      // An empty alias would take every "." of the text for a reference.
      if (alias.empty()) continue;

      std::size_t reference_from = alias_search_start;
      for (;;) {
        const std::size_t alias_at = FindFolded(sql_text, alias, reference_from);
        if (alias_at == kNotFound) break;
        const std::size_t dot = alias_at + alias.size();
        if (dot >= sql_text.size()) break;
        if (sql_text[dot] != u'.') {
          reference_from = alias_at + 1;
          continue;
        }
        const std::size_t column_start = dot + 1;
        const std::size_t column_end = NameEnd(sql_text, column_start);
        reference_from = column_end;
        FieldDefinition* const field = array->FieldByName(sql_text.substr(column_start, column_end - column_start));
        if (field == nullptr || !IsEligible(*field)) continue;
        found_any = true;
        if (mark) {
          // Linking marks before the definitions are shared; an array's
          // fields are data fields, the ones that own the flags.
          if (auto* const data_field = dynamic_cast<DataFieldDefinition*>(field->DataField())) {
            data_field->option_flags |= option_flag::kIndexed | option_flag::kIndexRequested;
          }
        } else {
          query_field_usage_lock_.Lock();
          ++query_field_usage_[field];
          query_field_usage_lock_.Unlock();
        }
      }
    }
  }
  return found_any;
}

}  // namespace vantorel
