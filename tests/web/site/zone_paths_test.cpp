// Requests that reach a security zone by dot segments, escapes, doubled
// slashes or letter case: the parser hands the zone look-up the path it
// normalised, so each falls into the zone its resolved path lies in, and a
// path that cannot be normalised reaches no zone but its 400.
#include <gtest/gtest.h>

#include <string>

#include "database/database.h"
#include "server_core/settings/settings_flags.h"
#include "web/request/request_parser.h"
#include "web_site_fixture.h"

namespace vantorel {
namespace {

using test_support::SiteWorld;

TEST(ZonePaths, TraversalFormsAreJudgedByTheNormalisedPath) {
  SiteWorld world;
  world.settings->SetFlag(flag::virtuals_in_db, false);
  (void)world.directory.Write("T.vdd",
                              "<vdd><security-zone><mapped-to value=\"private/\"/><user value=\"7\"/></security-zone>"
                              "</vdd>");
  Database unused;
  ASSERT_TRUE(world.web->virtual_directories().Load(unused, unused));
  RequestSite site;
  site.zones = world.web.get();

  struct Case {
    const char* target;
    bool in_zone;
    bool malformed;
  };
  const Case cases[] = {
      {"/private/a.htm", true, false},
      {"/PRIVATE/a.htm", true, false},
      {"/public/../private/a.htm", true, false},
      {"/./private/a.htm", true, false},
      {"/public/%2e%2e/private/a.htm", true, false},
      {"/public/%2E%2E/private/a.htm", true, false},
      {"/public/..%2fprivate/a.htm", false, true},
      {"//private//a.htm", true, false},
      {"/private/./x/../a.htm", true, false},
      {"/private/../public/a.htm", false, false},
      {"/privateer/a.htm", false, false},
      {"/%c0%ae%c0%ae/private/a.htm", false, true},
      {"/private/a.htm%00", false, true},
  };
  for (const Case& c : cases) {
    HttpRequestQueue queue;
    NSquemot::RequestContext identity(nullptr);
    PendingInput pending;
    uint8_t keep_alive = 0;
    const std::string head = std::string("GET ") + c.target + " HTTP/1.1\r\nHost: a\r\n\r\n";
    (void)ParseRequest(site, head.data(), static_cast<int64_t>(head.size()), queue, nullptr, identity, nullptr, pending,
                       keep_alive);
    ASSERT_NE(queue.Front(), nullptr) << c.target;
    const HttpRequest& request = *queue.Front();
    EXPECT_EQ((request.protocol_flags & kProtocolMalformed) != 0, c.malformed) << c.target;
    EXPECT_EQ((request.target_flags & kTargetZoneUser) != 0, c.in_zone) << c.target;
    if (c.in_zone) {
      EXPECT_EQ(request.zone_id, 7U) << c.target;
    }
  }
}

}  // namespace
}  // namespace vantorel
