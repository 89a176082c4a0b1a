#include "database/ddl/sql_names.h"

#include "database/odbc/db_connect_params.h"
#include "foundation/text/text_case.h"

namespace vantorel {
namespace {

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

void AppendDoubling(std::u16string& out, std::u16string_view text, char16_t doubled) {
  for (char16_t c : text) {
    out.push_back(c);
    if (c == doubled) out.push_back(c);
  }
}

}  // namespace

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
    AppendDoubling(out, name, u']');
    out.push_back(u']');
  } else {
    out.push_back(u'"');
    AppendDoubling(out, name, u'"');
    out.push_back(u'"');
  }
}

void AppendLiteralText(std::u16string& out, std::u16string_view value) { AppendDoubling(out, value, u'\''); }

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

std::u16string FoldedIdentifier(std::u16string_view name) {
  std::u16string folded(name);
  if (IsPlainIdentifier(name)) NSquemot::ToLowerW(folded);
  return folded;
}

}  // namespace vantorel
