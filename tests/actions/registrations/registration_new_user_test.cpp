// The new user of a login registration read from its run's reply: only a
// successful save of the users' type counts, whatever else was saved.
#include "actions/registrations/registration_new_user.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantorel {
namespace {

// The cases run as a table through ReadNewUserKey, each a whole reply with the key it must give or
// nullopt. A save counts only when its type is ok, its doc-type equals the asked one in full and
// its dkey is a whole number. Two such saves are ambiguous and give nothing, while a failed second
// one leaves 41 standing.
TEST(RegistrationNewUser, TheUsersTypesSuccessfulSaveNamesIt) {
  const std::string user = R"(<save-result type="ok" doc-type="users" dkey="41" orig-dkey="#u"/>)";
  const std::string invoice = R"(<save-result type="ok" doc-type="invoice" dkey="77" orig-dkey="#i"/>)";
  struct Case {
    const char* name;
    std::string reply;
    // nullopt stands for no usable answer; the reader gives no reason, so a failed save and a
    // malformed key look alike to the caller.
    std::optional<int64_t> key;
  };
  const Case cases[] = {
      {"alone", "<save-document>" + user + "</save-document>", 41},
      {"another document saved after it", user + invoice, 41},
      {"another document saved before it", invoice + user, 41},
      {"only another document", invoice, std::nullopt},
      {"a failed save of a user", R"(<save-result type="error" doc-type="users" dkey="42" orig-dkey="#u"/>)",
       std::nullopt},
      {"a type whose name only begins the same", R"(<save-result type="ok" doc-type="users2" dkey="43"/>)",
       std::nullopt},
      {"a key that is no number", R"(<save-result type="ok" doc-type="users" dkey="4x"/>)", std::nullopt},
      {"an empty key", R"(<save-result type="ok" doc-type="users" dkey=""/>)", std::nullopt},
      {"the attribute's name inside a value", R"(<save-result type="ok" doc-type="users" orig-dkey="9"/>)",
       std::nullopt},
      {"two users: neither", user + R"(<save-result type="ok" doc-type="users" dkey="44"/>)", std::nullopt},
      {"two users, one of them failed", user + R"(<save-result type="error" doc-type="users" dkey="44"/>)", 41},
      {"an unclosed tag", R"(<save-result type="ok" doc-type="users" dkey="45")", std::nullopt},
      {"nothing saved", "<uuid/>", std::nullopt},
  };
  for (const Case& c : cases) {
    // The case's name is streamed in because the table shares this one expectation, and the line
    // number alone would not tell which reply failed.
    EXPECT_EQ(ReadNewUserKey(c.reply, u"users"), c.key) << c.name;
  }
}

}  // namespace
}  // namespace vantorel
