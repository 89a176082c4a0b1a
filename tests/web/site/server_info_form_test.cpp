/*
 * Feeds raw query strings through WantsServerInfoJson on GET requests: a missing output parameter
 * or xml in mixed case means XML, the other values tried mean JSON.
 */
#include "web/site/server_info_form.h"

#include <gtest/gtest.h>

#include <string>

#include "web/request/http_request.h"

namespace vantorel {
namespace {

TEST(WantsServerInfoJson, XmlUnlessOutputNamesAnotherForm) {
  // The whole name and value count: "outputx" is not "output", so XML stays, while "xml+" differs
  // from "xml" and gives JSON.
  const struct {
    const char* query;
    bool json;
  } kCases[] = {
      {"", false},           {"x=1", false},
      {"output=json", true}, {"output=JSON&x=1", true},
      {"output=XmL", false}, {"x=1&output=%78ml", false},  // the value is read decoded
      {"output=xml+", true}, {"outputx=json", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    HttpRequest request(false);
    request.method_flags = kMethodGet;
    const std::string query = c.query;
    request.raw_query = query;
    EXPECT_EQ(WantsServerInfoJson(request), c.json);
  }
}

}  // namespace
}  // namespace vantorel
