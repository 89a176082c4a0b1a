/*
 * Copies a template and puts a user's fields in place of its placeholders. At each candidate
 * position the scan looks for a matching table row, whose kind decides how the value is written;
 * the text between two placeholders is copied in one piece. That text is not escaped, so the
 * template itself must supply the quotes and member names around the values.
 */
#include "web/oauth/user_info_template.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "foundation/encoding/json_escape.h"
#include "foundation/text/utf.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

enum class Number : uint8_t { kId, kRole, kDivision, kInternalId };

// The column is read for kText rows and the number for kNumber rows; in other rows they keep
// values that nothing uses.
struct Placeholder {
  std::string_view text;
  enum class Kind : uint8_t { kText, kNumber, kAdditionalRoles, kRights } kind;
  UserText column = UserText::kLoginName;
  Number number = Number::kId;
};

using Kind = Placeholder::Kind;

// The size must equal the number of rows: a spare row would have an empty text, which matches
// everywhere and would keep the scan from moving on. The kNumber rows name kLoginName just to
// reach the member behind it.
constexpr std::array<Placeholder, 24> kPlaceholders = {{
    {"%USERID%", Kind::kText, UserText::kLoginName},
    {"%NAME%", Kind::kText, UserText::kDisplayName},
    {"%EMAIL%", Kind::kText, UserText::kEmail},
    {"%FOLDER%", Kind::kText, UserText::kFolder},
    {"%TEAM%", Kind::kText, UserText::kTeam},
    {"%FUNCTION%", Kind::kText, UserText::kFunction},
    {"%FIRSTNAME%", Kind::kText, UserText::kFirstName},
    {"%LASTNAME%", Kind::kText, UserText::kLastName},
    {"%TITLE%", Kind::kText, UserText::kTitle},
    {"DEGREE", Kind::kText, UserText::kDegree},
    {"%INTSTR%", Kind::kText, UserText::kInternalString},
    {"%ASSISTANT%", Kind::kText, UserText::kAssistant},
    {"%PHONE%", Kind::kText, UserText::kPhone},
    {"%MOBILE%", Kind::kText, UserText::kMobile},
    {"%ADDRESS%", Kind::kText, UserText::kAddress},
    {"%NOTES%", Kind::kText, UserText::kNotes},
    {"%LANG%", Kind::kText, UserText::kLanguage},
    {"%IMPERSONATE%", Kind::kText, UserText::kImpersonationList},
    {"%ID%", Kind::kNumber, UserText::kLoginName, Number::kId},
    {"%ROLE%", Kind::kNumber, UserText::kLoginName, Number::kRole},
    {"%DIVISION%", Kind::kNumber, UserText::kLoginName, Number::kDivision},
    {"%INTID%", Kind::kNumber, UserText::kLoginName, Number::kInternalId},
    {"%ADDROLES%", Kind::kAdditionalRoles},
    {"%PRIVS%", Kind::kRights},
}};

// The right words in the order of the user's right flags.
constexpr std::array<std::string_view, kUserRightCount> kRightWords = {
    "admin ",  "power ",  "db ",       "stat ",    "guest ",   "import ", "export ", "unlock ",   "live ",
    "manage ", "efiles ", "pubsaves ", "fimport ", "request ", "action ", "repeat ", "publoads ", "impersonate "};

int64_t NumberOf(const UserEntry& user, Number which) {
  switch (which) {
    case Number::kId:
      return user.key();
    case Number::kRole:
      return user.role();
    case Number::kDivision:
      return user.division();
    case Number::kInternalId:
      return user.internal_id();
  }
  return 0;
}

void AppendValue(std::string& out, const Placeholder& placeholder, const UserEntry& user) {
  switch (placeholder.kind) {
    case Kind::kText:
      // Text fields can hold quotes or control characters; the other kinds write digits, blanks
      // and fixed words, which need no escaping.
      NSquemot::AppendJsonEscaped(out, NSquemot::ToUtf8(user.Text(placeholder.column)));
      return;
    case Kind::kNumber:
      out += std::to_string(NumberOf(user, placeholder.number));
      return;
    case Kind::kAdditionalRoles: {
      // Sorted in a copy because the user is const here: roles 7, 3 and 12 come out as "3 7 12".
      std::vector<uint16_t> roles(user.additional_roles.begin(), user.additional_roles.end());
      std::sort(roles.begin(), roles.end());
      for (std::size_t i = 0; i < roles.size(); ++i) {
        if (i != 0) out += ' ';
        out += std::to_string(roles[i]);
      }
      return;
    }
    case Kind::kRights:
      // The index serves both the right flag and its word, so the two orders must agree. Each word
      // brings its own blank: the first and third rights give "admin db " with a blank at the end.
      for (std::size_t right = 0; right < kUserRightCount; ++right) {
        if (user.HasRight(right)) out += kRightWords[right];
      }
      return;
  }
}

}  // namespace

std::string FillUserInfoTemplate(std::string_view text, const UserEntry& user) {
  std::string out;
  out.reserve(text.size() + 64);
  // Start of the template text not yet copied to the output.
  std::size_t plain_start = 0;
  for (std::size_t at = 0; at < text.size();) {
    // Every placeholder starts with "%" or with the "D" of "DEGREE".
    if (text[at] != '%' && text[at] != 'D') {
      ++at;
      continue;
    }
    const std::string_view rest = text.substr(at);
    const auto found = std::find_if(kPlaceholders.begin(), kPlaceholders.end(),
                                    [&](const Placeholder& placeholder) { return rest.starts_with(placeholder.text); });
    if (found == kPlaceholders.end()) {
      // A "%" or "D" that starts no placeholder stays plain text. The scan moves on by one byte,
      // so "%%ID%" still finds the placeholder at its second byte.
      ++at;
      continue;
    }
    // For "x%ID%y" and key 5, the match at 1 copies "x" and appends "5"; the scan and plain_start
    // then stand at 5, and the final append adds "y".
    out.append(text.substr(plain_start, at - plain_start));
    AppendValue(out, *found, user);
    at += found->text.size();
    plain_start = at;
  }
  out.append(text.substr(plain_start));
  return out;
}

}  // namespace vantorel
