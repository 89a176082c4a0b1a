#pragma once
// The user-information template of a client registration: further members
// of the token answer, with placeholders that the token endpoint fills with
// the user's fields. Every inserted value is JSON-escaped, so that a field
// holding a quote, a backslash or a control character keeps the answer
// valid JSON.
#include <string>
#include <string_view>

namespace vantorel {

class UserEntry;

// The template with each placeholder replaced (case-sensitively) by the
// user's field of that name: the texts "%USERID%" (login name), "%NAME%",
// "%EMAIL%", "%FOLDER%", "%TEAM%", "%FUNCTION%", "%FIRSTNAME%",
// "%LASTNAME%", "%TITLE%", "DEGREE" (without percent signs), "%INTSTR%",
// "%ASSISTANT%", "%PHONE%", "%MOBILE%", "%ADDRESS%", "%NOTES%", "%LANG%",
// "%IMPERSONATE%" in UTF-8; the numbers "%ID%", "%ROLE%", "%DIVISION%",
// "%INTID%" in decimal; "%ADDROLES%", the additional roles in ascending
// order separated by one blank; "%PRIVS%", each right word the user holds
// followed by one blank. The template is read once from left to right, so
// an inserted value is never taken for a placeholder; where two
// placeholders start at one place the earlier in this list wins.
std::string FillUserInfoTemplate(std::string_view text, const UserEntry& user);

}  // namespace vantorel
