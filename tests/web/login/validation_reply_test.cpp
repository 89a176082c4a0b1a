// The reply of the service that validates an outside bearer token, and the
// time the token it describes is valid.
#include "web/login/validation_reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "local_time_zone.h"

namespace vantorel {
namespace {

// 2024-03-01T12:00:00 in Prague (UTC+1).
constexpr int64_t kNoonPrague = 1'709'290'800;

// A case without a user expects no result at all, so its other expectations go unread. In the
// "everything" case the scope nested in another element still counts, and the one without a name
// adds nothing.
TEST(ValidationReply, ReadsTheUserItsTimeAndItsScopes) {
  // The replies' times carry no offset, so the expected value holds only where noon is read as
  // Prague time: 12:00 there is 11:00 UTC, and the fraction .250 is dropped.
  const NSquemot::LocalTimeZone zone("Europe/Prague");
  struct Case {
    const char* what;
    std::string reply;
    std::optional<int64_t> user;
    uint16_t validity = 0;
    int64_t valid_from = 0;
    std::vector<std::string> scopes = {};
  };
  // One byte over the limit; its substr(1) has exactly 128 and must be kept, so one reply tests
  // both sides.
  const std::string long_scope(129, 's');
  const Case cases[] = {
      {"user only", R"(<r user-pdk="42"/>)", 42},
      {"everything",
       R"(<r user-pdk="-7" validity="3600" valid-from="2024-03-01T12:00:00.250">)"
       R"(<scope name="read"/><x><scope name="write"/></x><scope/></r>)",
       -7,
       3600,
       kNoonPrague,
       {"read", "write"}},
      {"a scope name over 128 bytes is left out",
       R"(<r user-pdk="1"><scope name=")" + long_scope + R"("/><scope name=")" + long_scope.substr(1) + R"("/></r>)",
       1,
       0,
       0,
       {long_scope.substr(1)}},
      {"an unreadable time counts as none", R"(<r user-pdk="5" validity="60" valid-from="yesterday"/>)", 5, 60, 0},
      {"a validity beyond 16 bits counts as none", R"(<r user-pdk="5" validity="70000"/>)", 5, 0, 0},
      {"no user id", R"(<r validity="60"/>)", std::nullopt},
      {"a user id that is no number", R"(<r user-pdk="4x"/>)", std::nullopt},
      {"not XML", "user-pdk:42", std::nullopt},
      {"a document type", R"(<!DOCTYPE r [<!ENTITY e "1">]><r user-pdk="&e;"/>)", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<ValidationReply> read = ReadValidationReply(c.reply);
    // Must be an ASSERT: going on with a result where none is expected would dereference an empty
    // c.user below.
    ASSERT_EQ(read.has_value(), c.user.has_value()) << c.what;
    if (!read) continue;
    EXPECT_EQ(read->user_id, *c.user) << c.what;
    EXPECT_EQ(read->validity, c.validity) << c.what;
    EXPECT_EQ(read->valid_from, c.valid_from) << c.what;
    EXPECT_EQ(read->scopes, c.scopes) << c.what;
  }
}

// The stated window stands while now is no later than valid_from + validity and no earlier than
// valid_from. With 3600 seconds, a start at kNow - 3600 ends at kNow and still counts; kNow - 3601
// ended a second before, so the window becomes kNow with 600 seconds.
TEST(ValidationReply, ATokenOutsideItsStatedTimeGetsTenMinutesFromNow) {
  struct Case {
    const char* what;
    int64_t valid_from;
    uint16_t validity;
    int64_t now;
    TokenWindow window;
  };
  constexpr int64_t kNow = 1'700'000'000;
  const Case cases[] = {
      {"inside", kNow - 100, 3600, kNow, {kNow - 100, 3600}},
      {"ends right now", kNow - 3600, 3600, kNow, {kNow - 3600, 3600}},
      {"ended a second ago", kNow - 3601, 3600, kNow, {kNow, 600}},
      {"starts later", kNow + 1, 3600, kNow, {kNow, 600}},
      {"no time given", 0, 3600, kNow, {kNow, 600}},
  };
  for (const Case& c : cases) {
    ValidationReply reply;
    reply.valid_from = c.valid_from;
    reply.validity = c.validity;
    const TokenWindow window = ValidationWindow(reply, c.now);
    EXPECT_EQ(window.start, c.window.start) << c.what;
    EXPECT_EQ(window.validity, c.window.validity) << c.what;
  }
}

}  // namespace
}  // namespace vantorel
