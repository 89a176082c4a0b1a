// The failed-login limiter over an explicit clock: when a name or an address
// is refused and for how long, what a success clears, when a trip is
// reported, and the bound of its table.
#include "web/login/failed_login_limiter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel {
namespace {

// Feeds the limiter failures at chosen seconds and checks how long it then refuses. RecordFailure
// counts an attempt against the address and, unless it is empty, the name, and returns true when
// that attempt brings one of them to its limit. RefusedFor gives the seconds until a slot frees,
// or 0 when the login may be checked. RecordSuccess clears a name, and SetLimits changes the rules
// without dropping the counts.
const uint32_t kHome = inet_addr("192.0.2.1");
const uint32_t kAway = inet_addr("192.0.2.2");
constexpr int64_t kT0 = 1'000'000;

// With this window a failure at second s counts through s + 99 and has left at s + 100. The
// address limit lies above the name's, so three failures of one name from one address refuse the
// name while the address stays open.
FailedLoginLimits Small() {
  FailedLoginLimits limits;
  limits.window_seconds = 100;
  limits.per_name = 3;
  limits.per_address = 5;
  limits.capacity = 64;
  return limits;
}

struct Failure {
  const char* name;
  uint32_t address;
  int64_t at;
};

struct WindowCase {
  const char* what;
  std::vector<Failure> failures;
  const char* name;  // the check asked for
  uint32_t address;
  int64_t at;
  int64_t refused_for;
};

// With failures at kT0, +10 and +20 a slot frees when the first one leaves at kT0 + 100: asked at
// +20 that is 80 seconds, at +99 it is 1. Those rows ask from kAway, which has no failures, so
// only the name can be the cause. In the address row five names fail once each, four at kT0 and
// one at +50, so zed, without a failure of its own, waits 50 seconds.
TEST(FailedLoginLimiter, RefusesANameOrAnAddressUntilTheWindowFreesASlot) {
  const WindowCase cases[] = {
      {"two failures stay below the name's limit",
       {{"ann", kHome, kT0}, {"ann", kHome, kT0 + 1}},
       "ann",
       kHome,
       kT0 + 2,
       0},
      {"the third failure refuses the name until the first leaves the window",
       {{"ann", kHome, kT0}, {"ann", kHome, kT0 + 10}, {"ann", kHome, kT0 + 20}},
       "ann",
       kAway,
       kT0 + 20,
       80},
      {"one second before the first failure leaves",
       {{"ann", kHome, kT0}, {"ann", kHome, kT0 + 10}, {"ann", kHome, kT0 + 20}},
       "ann",
       kAway,
       kT0 + 99,
       1},
      {"the first failure has left: a slot is free",
       {{"ann", kHome, kT0}, {"ann", kHome, kT0 + 10}, {"ann", kHome, kT0 + 20}},
       "ann",
       kAway,
       kT0 + 100,
       0},
      {"the name is folded", {{"Ann", kHome, kT0}, {"ANN", kAway, kT0}, {"ann", kHome, kT0}}, "aNn", kAway, kT0, 100},
      {"non-ASCII names fold too",
       {{"\xC5\xBDofie", kHome, kT0}, {"\xC5\xBEOFIE", kHome, kT0}, {"\xC5\xBDOFIE", kHome, kT0}},
       "\xC5\xBEofie",
       kAway,
       kT0,
       100},
      {"another name from a refused name's address is checked",
       {{"ann", kHome, kT0}, {"ann", kHome, kT0}, {"ann", kHome, kT0}},
       "bob",
       kHome,
       kT0,
       0},
      {"an address is refused for every name after its own limit",
       {{"a", kHome, kT0}, {"b", kHome, kT0}, {"c", kHome, kT0}, {"d", kHome, kT0}, {"e", kHome, kT0 + 50}},
       "zed",
       kHome,
       kT0 + 50,
       50},
      {"failures without a name count for the address alone",
       {{"", kHome, kT0}, {"", kHome, kT0}, {"", kHome, kT0}, {"", kHome, kT0}, {"", kHome, kT0}},
       "",
       kHome,
       kT0 + 1,
       99},
      {"the refused address's neighbour is not refused",
       {{"", kHome, kT0}, {"", kHome, kT0}, {"", kHome, kT0}, {"", kHome, kT0}, {"", kHome, kT0}},
       "",
       kAway,
       kT0 + 1,
       0},
  };
  for (const WindowCase& c : cases) {
    FailedLoginLimiter limiter(Small());
    for (const Failure& failure : c.failures) (void)limiter.RecordFailure(failure.name, failure.address, failure.at);
    EXPECT_EQ(limiter.RefusedFor(c.name, c.address, c.at), c.refused_for) << c.what;
  }
}

TEST(FailedLoginLimiter, ASuccessClearsTheNameAndEachTripIsReportedOnce) {
  FailedLoginLimiter limiter(Small());
  EXPECT_FALSE(limiter.RecordFailure("ann", kHome, kT0));
  EXPECT_FALSE(limiter.RecordFailure("ann", kHome, kT0));
  // Success clears the name, folded like any other, but not the address. The two failures before
  // it and the two after it make four for kHome, so bob's is the fifth and trips the address.
  limiter.RecordSuccess("ANN");
  EXPECT_EQ(limiter.RefusedFor("ann", kAway, kT0), 0);
  EXPECT_FALSE(limiter.RecordFailure("ann", kHome, kT0));
  EXPECT_FALSE(limiter.RecordFailure("ann", kHome, kT0));
  EXPECT_TRUE(limiter.RecordFailure("ann", kAway, kT0)) << "the name's third failure trips";
  EXPECT_FALSE(limiter.RecordFailure("ann", kAway, kT0)) << "a refused name is reported once";
  // The address: two failures of ann, then three of others, trip it once.
  EXPECT_TRUE(limiter.RecordFailure("bob", kHome, kT0 + 1));
  // The sixth failure from kHome finds the address already refused, so it is not a new trip.
  EXPECT_FALSE(limiter.RecordFailure("cid", kHome, kT0 + 1));
  // Once the window has passed, a new trip is a new line.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(limiter.RecordFailure("ann", kAway, kT0 + 200));
  // At kT0 + 200 the earlier failures are at least 199 seconds old and no longer count, so the
  // name again trips on its third.
  EXPECT_TRUE(limiter.RecordFailure("ann", kAway, kT0 + 200));
}

TEST(FailedLoginLimiter, TheTableKeepsItsBoundAndDropsTheOldestFirst) {
  FailedLoginLimits limits = Small();
  // Names and addresses share the capacity: "old" and kHome take two places, n0 and kAway the
  // other two, so n1 already has to push something out.
  limits.capacity = 4;
  FailedLoginLimiter limiter(limits);
  for (int i = 0; i < 3; ++i) (void)limiter.RecordFailure("old", kHome, kT0);
  // The refusal must stand first, or the 0 at the end would not show that the name was dropped.
  ASSERT_EQ(limiter.RefusedFor("old", kAway, kT0), 100);
  // Names from one address: each adds a name, the address track stays one.
  for (int i = 0; i < 50; ++i) {
    (void)limiter.RecordFailure("n" + std::to_string(i), kAway, kT0 + 1);
    EXPECT_LE(limiter.TrackedCount(), 4U);
  }
  // A third address is used because kAway has 50 failures and would be refused on its own account.
  // Were "old" still tracked, the answer would be 99.
  EXPECT_EQ(limiter.RefusedFor("old", inet_addr("192.0.2.3"), kT0 + 1), 0) << "the oldest name was dropped";
}

TEST(FailedLoginLimiter, NewLimitsApplyToTheCountsMade) {
  FailedLoginLimiter limiter(Small());
  for (int i = 0; i < 3; ++i) (void)limiter.RecordFailure("ann", kHome, kT0);
  FailedLoginLimits shorter = Small();
  shorter.window_seconds = 10;
  // The limiter keeps the failure times, so the shorter window applies to them at once: made at
  // kT0, they now leave at kT0 + 10 instead of kT0 + 100.
  limiter.SetLimits(shorter);
  EXPECT_EQ(limiter.RefusedFor("ann", kAway, kT0 + 5), 5);
  EXPECT_EQ(limiter.RefusedFor("ann", kAway, kT0 + 10), 0);
}

}  // namespace
}  // namespace vantorel
