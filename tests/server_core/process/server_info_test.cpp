// Names of database kinds and login methods, and the server-information
// reply in XML and JSON.
#include "server_core/process/server_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "settings_test_support.h"

namespace vantorel {
namespace {

using test_support::LoadSettings;

// The two names are looked up independently: value 3 has no database kind but still names a login
// method. Values outside the known ones fall back to "unknown" and BASIC.
TEST(ServerInfo, DatabaseKindAndDefaultAuthNames) {
  const struct {
    uint8_t value;
    std::string_view kind;
    std::string_view default_auth;
  } kCases[] = {{0, "unknown", "BASIC"},
                {1, "MSSQL", "BASIC"},
                {2, "PGSQL", "FORM"},
                {3, "unknown", "OAUTH"},
                {255, "unknown", "BASIC"}};
  for (const auto& c : kCases) {
    EXPECT_EQ(DatabaseKindName(c.value), c.kind);
    EXPECT_EQ(DefaultAuthName(c.value), c.default_auth);
  }
}

// The bits select the login methods and the flags refine them. 0x0D gives BASIC from 0x01 and FORM
// from 0x04, and OAUTH joins only if its flag is set. 0x09 lacks 0x04, so OAUTH drops out despite
// the flag. 0x8F adds 0x82 to 0x0D, which brings XML and SINGLE. The last flag only chooses
// between the names BASIC and FORM and the names HEADER and COOKIE.
TEST(ServerInfo, SupportedAuthText) {
  const struct {
    uint8_t bits;
    bool external_oauth;
    bool oauth;
    bool basic_form_names;
    const char* text;
  } kCases[] = {
      {0x0D, false, true, true, "BASIC, FORM, OAUTH"},
      {0x0D, false, false, true, "BASIC, FORM"},
      {0x09, false, true, true, "BASIC"},  // OAuth needs the cookie login
      {0x08, true, true, true, ""},
      {0x00, true, true, false, ""},
      {0x01, true, false, true, "BASIC, EXTOAUTH"},
      {0x04, true, false, true, "FORM"},  // external OAuth needs the header login
      {0x8F, true, true, false, "HEADER, XML, COOKIE, OAUTH, EXTOAUTH, SINGLE"},
      {0xFF, true, true, true, "BASIC, XML, FORM, OAUTH, EXTOAUTH, SINGLE"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    SupportedAuthBuffer out;
    // Filling the buffer first shows that the function writes its own terminator, also for the
    // empty list, where the first byte has to become zero.
    out.fill('x');
    const char* text = SupportedAuthText(out, c.bits, c.external_oauth, c.oauth, c.basic_form_names);
    EXPECT_EQ(text, out.data());
    EXPECT_STREQ(text, c.text);
  }
  // The longest list and its terminator fit with a byte to spare.
  SupportedAuthBuffer out;
  // HEADER and COOKIE are longer than BASIC and FORM, so the last argument is false here. The list
  // has 44 characters and takes 45 bytes with its terminator, which makes the buffer size 46. A
  // new or longer method name has to be weighed against this limit.
  EXPECT_EQ(std::strlen(SupportedAuthText(out, 0xFF, true, true, false)) + 1, kSupportedAuthTextSize - 1);
}

// OAuth is offered only when both the service and its address are configured; the service alone
// changes nothing. An authentication setting replaces the default pair, and the header login is
// still listed as BASIC.
TEST(ServerInfo, SupportedAuthFollowsTheSettings) {
  const struct {
    const char* file;
    const char* text;
  } kCases[] = {
      {"", "BASIC, FORM"},
      {"authservice=svc\nauthuri=https://auth", "BASIC, FORM, OAUTH"},
      {"authservice=svc", "BASIC, FORM"},
      {"external_oauth_service=ext\nauthentication=header,single", "BASIC, EXTOAUTH, SINGLE"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    SupportedAuthBuffer out;
    EXPECT_STREQ(SupportedAuth(out, *LoadSettings(c.file)->settings), c.text);
  }
}

std::string ServerInfo(const char* file, const char* name, bool json, std::string_view build_number) {
  // The settings belong to the loaded object, so it is kept in a local for as long as the reply is
  // being written.
  const auto loaded = LoadSettings(file);
  NSquemot::Buffer reply;
  reply.AppendText("<");  // what the caller wrote before stays in front
  // The writer returns the very buffer it was given, so calls can be chained.
  EXPECT_EQ(&WriteServerInfo(reply, name, json, *loaded->settings, build_number), &reply);
  std::string text;
  return reply.MoveToStdString(text);
}

// The replies stop inside the last value, with neither the closing quote nor the closing bracket,
// so the caller has to finish them. XML uses the name as the element and hyphens in the attribute
// names; JSON uses underscores and wraps the object in a member only when a name is given. The
// address appears whenever it is set, even where the missing service keeps OAUTH out of the list.
TEST(ServerInfo, WriteServerInfoInXmlAndJson) {
  const struct {
    const char* file;
    const char* name;
    bool json;
    std::string_view build;
    const char* reply;
  } kCases[] = {
      {"default_auth=form", "server-info", false, "1234",
       "<<server-info build=\"2.08.01.27\" library=\"1.04.01.04 amd64 Vista Core\" "
       "master=\"1234\" supported-auth=\"BASIC, FORM\" default-auth=\"FORM"},
      {"", nullptr, true, "",
       "<{\"build\":\"2.08.01.27\", \"library\":\"1.04.01.04 amd64 Vista Core\", "
       "\"master\":\"\", \"supported_auth\":\"BASIC, FORM\", \"default_auth\":\"BASIC"},
      {"authuri=https://auth/a?x=1&y=2\nauthservice=svc", "versions", true, "7",
       "<{\"versions\":{\"build\":\"2.08.01.27\", \"library\":\"1.04.01.04 amd64 Vista Core\", "
       "\"master\":\"7\", \"supported_auth\":\"BASIC, FORM, OAUTH\", "
       "\"default_auth\":\"BASIC\", \"auth_uri\":\"https://auth/a?x=1\\u0026y=2"},
      // Values that would end the attribute or the string are escaped.
      {"authuri=x\"<y>", "get-versions", false, "1",
       "<<get-versions build=\"2.08.01.27\" library=\"1.04.01.04 amd64 Vista Core\" "
       "master=\"1\" supported-auth=\"BASIC, FORM\" default-auth=\"BASIC\" "
       "auth-uri=\"x&quot;&lt;y&gt;"},
      {"authuri=x\"<y>\\", "a\"b", true, "1\"",
       "<{\"a\\\"b\":{\"build\":\"2.08.01.27\", \"library\":\"1.04.01.04 amd64 Vista Core\", "
       "\"master\":\"1\\\"\", \"supported_auth\":\"BASIC, FORM\", \"default_auth\":\"BASIC\", "
       "\"auth_uri\":\"x\\\"\\u003Cy\\u003E\\\\"},
  };
  for (const auto& c : kCases) {
    // The trace names the settings text of the failing case, as the cases share one assertion.
    SCOPED_TRACE(c.file);
    EXPECT_EQ(ServerInfo(c.file, c.name, c.json, c.build), c.reply);
  }
}

}  // namespace
}  // namespace vantorel
