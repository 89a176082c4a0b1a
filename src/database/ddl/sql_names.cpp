/*
 * Writes names and text values into SQL so that they are read back unchanged. AppendIdentifier
 * leaves plain names bare and quotes the rest in the dialect's style, and AppendDoubling does the
 * escaping for identifiers and literals alike. The last two functions answer how PostgreSQL treats
 * a name: whether it is a reserved kind of word and how its case is folded.
 */
#include "database/ddl/sql_names.h"

#include "database/odbc/db_connect_params.h"
#include "foundation/text/text_case.h"

namespace vantorel {
namespace {

// PostgreSQL 15's key words that are not unreserved, each between blanks.
constexpr std::u16string_view kQuotedKeyWords =
    u" all analyse analyze and any array as asc asymmetric authorization between bigint binary bit boolean both "
    u"case cast char character check coalesce collate collation column concurrently constraint create cross "
    u"current_catalog current_date current_role current_schema current_time current_timestamp current_user dec "
    u"decimal default deferrable desc distinct do else end except exists extract false fetch float for foreign "
    u"freeze from full grant greatest group grouping having ilike in initially inner inout int integer intersect "
    u"interval into is isnull join lateral leading least left like limit localtime localtimestamp national natural "
    u"nchar none normalize not notnull null nullif numeric offset on only or order out outer overlaps overlay "
    u"placing position precision primary real references returning right row select session_user setof similar "
    u"smallint some substring symmetric table tablesample then time timestamp to trailing treat trim true union "
    u"unique user using values varchar variadic verbose when where window with xmlattributes xmlconcat "
    u"xmlelement xmlexists xmlforest xmlnamespaces xmlparse xmlpi xmlroot xmlserialize xmltable ";

// Only ASCII counts, whatever the locale, so a name with an accented letter is not plain and gets
// quoted.
bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

void AppendDoubling(std::u16string& out, std::u16string_view text, char16_t doubled) {
  for (char16_t c : text) {
    out.push_back(c);
    if (c == doubled) out.push_back(c);
  }
}

}  // namespace

// Looks at the characters alone. A key word such as "order" is plain here; IsQuotedPostgresKeyWord
// answers that question.
bool IsPlainIdentifier(std::u16string_view name) {
  if (name.empty() || IsAsciiDigit(name.front())) return false;
  for (char16_t c : name) {
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != u'_') return false;
  }
  return true;
}

void AppendIdentifier(std::u16string& out, std::u16string_view name, uint8_t dialect) {
  if (IsPlainIdentifier(name)) {
    out.append(name);
  } else if (dialect == kDialectSqlServer) {
    out.push_back(u'[');
    // Only the closing bracket needs doubling: a]b becomes [a]]b]. In the other branch a"b becomes
    // "a""b".
    AppendDoubling(out, name, u']');
    out.push_back(u']');
  } else {
    out.push_back(u'"');
    AppendDoubling(out, name, u'"');
    out.push_back(u'"');
  }
}

void AppendLiteralText(std::u16string& out, std::u16string_view value) { AppendDoubling(out, value, u'\''); }

// Gives, for example, EXEC sp_rename 'orders.i_old', 'i_new', 'INDEX'. The new name stands without
// its table, because sp_rename takes it literally. `kind` is inserted as it is and must not
// contain a quote.
std::u16string SqlServerRenameText(std::u16string_view table, std::u16string_view old_name,
                                   std::u16string_view new_name, std::u16string_view kind) {
  std::u16string text = u"EXEC sp_rename '";
  AppendLiteralText(text, table);
  text.push_back(u'.');
  AppendLiteralText(text, old_name);
  text.append(u"', '");
  AppendLiteralText(text, new_name);
  text.append(u"', '");
  text.append(kind);
  text.push_back(u'\'');
  return text;
}

bool IsQuotedPostgresKeyWord(std::u16string_view folded) {
  // Keeps out names with blanks, which could otherwise match two neighbouring words of the list.
  if (!IsPlainIdentifier(folded)) return false;
  // The blanks on both sides force a whole-word match, so "elect" is not found inside "select".
  // The list is lower case, so the name must be folded first.
  std::u16string delimited = u" ";
  delimited.append(folded).push_back(u' ');
  return kQuotedKeyWords.find(delimited) != std::u16string_view::npos;
}

std::u16string FoldedIdentifier(std::u16string_view name) {
  std::u16string folded(name);
  // PostgreSQL folds unquoted names to lower case, so Orders becomes orders. A name that has to be
  // quoted, such as "Order Items", keeps its case.
  if (IsPlainIdentifier(name)) NSquemot::ToLowerW(folded);
  return folded;
}

}  // namespace vantorel
