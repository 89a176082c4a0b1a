/*
 * Checks how a registration id is taken from a query string: the first parameter named RID, in
 * upper or lower case, must hold exactly 32 hexadecimal digits, or no id is found.
 */
#include "web/site/registration_id.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel {
namespace {

TEST(ReadRegistrationId, OnlyThirtyTwoHexadecimalDigitsNamedRidAreAnId) {
  // Sixteen digits in lower case and sixteen in upper: the id must come back as written.
  const std::string id = "0123456789abcdef0123456789ABCDEF";
  struct Case {
    std::string query;
    bool found;
    std::string id;
  };
  const Case cases[] = {
      {"RID=" + id, true, id},
      {"rid=" + id + "&x=1", true, id},
      {"x=1&Rid=" + id, true, id},
      // Only a whole parameter name counts.
      {"xRID=" + id, false, ""},
      {"x=RID=" + id, false, ""},
      {"", false, ""},
      {"RID=", false, ""},
      {"RID=" + id + "0", false, ""},  // 33 characters
      {"RID=" + id.substr(1), false, ""},
      {"RID=" + id.substr(1) + "g", false, ""},
      {"RID=" + id.substr(2) + "%41", false, ""},  // escapes are not decoded
      // The first RID decides.
      {"RID=short&RID=" + id, false, ""},
  };
  for (const Case& c : cases) {
    std::string_view found;
    EXPECT_EQ(ReadRegistrationId(c.query, found), c.found) << c.query;
    // The view is compared only after a success.
    if (c.found) EXPECT_EQ(found, c.id) << c.query;
  }
}

}  // namespace
}  // namespace vantorel
