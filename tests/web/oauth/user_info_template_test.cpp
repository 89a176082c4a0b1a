// The user-information template: every placeholder, the right words, and
// values that would break the JSON or look like placeholders themselves.
#include "web/oauth/user_info_template.h"

#include <gtest/gtest.h>

#include <string>

#include "oauth_world.h"

namespace vantorel {
namespace {

// The template's members inside an object, parsed.
QJsonObject ParsedMembers(const std::string& members) {
  QJsonParseError error{};
  // The template text is bare members, so the braces make it an object Qt can parse. A parse error
  // is reported with the text and leaves an empty object, so the caller's value checks fail too.
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString("{" + members + "}"), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << members;
  return document.object();
}

TEST(UserInfoTemplateTest, PlaceholdersAreFilledFromTheUser) {
  const auto table = test_support::OAuthUsers(u"Anna Nov\u00E1");
  const UserEntry& anna = *table->FindByKey(1);
  const UserEntry& svc = *table->FindByKey(5);
  struct Case {
    const char* name;
    // A reference, not a copy: the table behind the users has to outlive the cases.
    const UserEntry& user;
    std::string text;
    std::string filled;
  };
  // DEGREE is matched as a bare word, without percent signs. Each right is followed by a space,
  // hence "admin live " with one at the end; "%ID " lacks its closing percent sign and stays as it
  // is.
  const Case cases[] = {
      {"texts", anna, "%USERID%|%NAME%|%EMAIL%|DEGREE|%LANG%", "anna|Anna Nov\xC3\xA1|anna@example.org|Ing.|"},
      {"numbers", anna, "%ID% %ROLE% %DIVISION% %INTID%", "1 2 7 901"},
      {"rights: admin and live", anna, "\"p\":\"%PRIVS%\"", "\"p\":\"admin live \""},
      {"no rights", svc, "[%PRIVS%]", "[]"},
      {"additional roles", anna, "[%ADDROLES%]", "[3]"},
      {"case matters", anna, "%userid% %Name% degree", "%userid% %Name% degree"},
      {"unfinished and unknown", anna, "%ID %X% 100%", "%ID %X% 100%"},
      {"every placeholder as often as it stands", anna, "%ID%%ID%DEGREEDEGREE", "11Ing.Ing."},
  };
  for (const Case& c : cases) EXPECT_EQ(FillUserInfoTemplate(c.text, c.user), c.filled) << c.name;
}

TEST(UserInfoTemplateTest, ValuesAreEscapedAndNeverReadAsPlaceholders) {
  const auto table = test_support::OAuthUsers(u"a\"b\\c\nd\u0001e %EMAIL% DEGREE");
  const UserEntry& anna = *table->FindByKey(1);
  const std::string filled = FillUserInfoTemplate("\"name\":\"%NAME%\",\"id\":%ID%,\"mail\":\"%EMAIL%\"", anna);
  const QJsonObject object = ParsedMembers(filled);
  // The literal is split because \x takes every hex digit that follows: "\x01e" would be the
  // single character 0x1E.
  EXPECT_EQ(object.value("name").toString().toStdString(),
            "a\"b\\c\nd\x01"
            "e %EMAIL% DEGREE");
  // %ID% stands unquoted in the template, so it must parse as a number; toInt() gives 0 for a
  // string.
  EXPECT_EQ(object.value("id").toInt(), 1);
  EXPECT_EQ(object.value("mail").toString().toStdString(), "anna@example.org");
}

}  // namespace
}  // namespace vantorel
