// get-statistics through the dispatcher: who may read the report, which hour
// a request selects, the refusals of dates and hours that are not of the
// form, and the second name answering alike.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "foundation/text/utf.h"
#include "foundation/time/hour_stamp.h"
#include "local_time_zone.h"
#include "statistics/actions/statistics_actions.h"
#include "statistics/statistics.h"
#include "statistics_fakes.h"
#include "support/action_fixture.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

using test_support::FakeStatisticsHost;

// The stamp of a local hour built field by field, as the action does.
int64_t ActionHourStamp(int year, int month, int day, int hour) {
  // A tm counts years from 1900 and months from 0, so March 2026 is stored as 126 and 2.
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  // A negative value leaves it to mktime to find out whether summer time applies at that local
  // time.
  local.tm_isdst = -1;
  // Days and months out of range carry over here: 29 February 2026 becomes 1 March, and month 13
  // of 2025 becomes January 2026. The stamp is then made from the fields read back, not from those
  // passed in.
  const std::time_t calendar = std::mktime(&local);
  std::tm normalised{};
  (void)localtime_r(&calendar, &normalised);
  return static_cast<int64_t>(NSquemot::MakeHourStamp(&normalised));
}

// Statistics whose database holds one hour, with 42 database errors.
class OneStoredHour final : public Statistics {
 public:
  using Statistics::Statistics;
  int64_t stored = 0;

 protected:
  bool LoadSlot(int64_t key, StatisticsSlot& slot) override {
    // Any other hour leaves the slot untouched and still answers true, so a missing hour is not
    // reported as a failed load.
    if (key != stored) return true;
    slot.key = key;
    slot.flags = kSlotComplete;
    // A value no other part of the fixture sets; finding 42 in a reply shows that the figures came
    // through this load.
    slot.system.dberrors = 42;
    return true;
  }
};

class GetStatisticsActionTest : public ::testing::Test {
 protected:
  static constexpr int64_t kStatisticsUser = test_support::kPlainUser;
  static constexpr int64_t kNobody = test_support::kLiveUser;

  void SetUp() override {
    users_ = test_support::ActionUsers();
    users_->columns().rights[kRightStatistics][1] = 1;  // row 1: the plain user
    action_host_.users = users_.get();
    // The stamp depends on the local zone. The zone member is constructed before SetUp runs, so
    // this hour is 08:00 in Prague whatever the machine is set to.
    statistics_.stored = ActionHourStamp(2026, 3, 10, 8);
    host_.web_requests = 12;
    ASSERT_TRUE(RegisterStatisticsActions(action_host_.registry, statistics_));
  }

  // Runs one request as the given user and answers the reply text; the success flag of the action
  // comes back through `result`.
  std::string RunAs(int64_t user, const std::u16string& request, bool& result) {
    test_support::ActionCaller caller(action_host_, users_->FindByKey(user));
    std::string reply = caller.Run(QString::fromStdU16String(request));
    result = caller.result();
    return reply;
  }

  // Declared first, so the zone is in force before the other members are built and until they are
  // gone.
  NSquemot::LocalTimeZone zone_{"Europe/Prague"};
  std::unique_ptr<UserTable> users_;
  test_support::RecordingActionHost action_host_;
  FakeStatisticsHost host_;
  // Built on host_, so it has to be declared after it.
  OneStoredHour statistics_{host_};
};

TEST_F(GetStatisticsActionTest, RightsAndTheHourARequestSelects) {
  // The running hour is reported under id 0 with actual="true", a stored hour under its own stamp
  // with actual="false".
  const std::string current = "<statistics type=\"ok\" id=\"0\" actual=\"true\" complete=\"true\">";
  const std::string stored = "<statistics type=\"ok\" id=\"" + std::to_string(ActionHourStamp(2026, 3, 10, 8)) +
                             "\" actual=\"false\" complete=\"true\">\n<system>\n<looptime>0</looptime>\n"
                             "<dberrors>42</dberrors>";
  const std::string refused = "<statistics status=\"error\" detail=\"Nemate patricna opravneni\"/>";
  const std::string malformed = "<statistics status=\"error\" detail=\"Chybne datum nebo hodina\"/>";
  struct Case {
    const char* name;
    int64_t user;
    std::u16string request;
    std::string reply_start;  // the whole reply for the error forms
    bool result;
  };
  // Date and hour select a stored hour only when both are present; one alone gives the current
  // figures. The hour must lie in 0 to 23, while the day may run over: 2026-2-38 is ten days past
  // 28 February, which is 10 March and so the stored hour.
  const Case cases[] = {
      {"administrator", test_support::kAdminUser, u"<r><get-statistics/></r>", current, true},
      {"statistics right", kStatisticsUser, u"<r><get-statistics/></r>", current, true},
      {"neither right", kNobody, u"<r><get-statistics/></r>", refused, false},
      {"neither right, asking an hour", kNobody, u"<r><get-statistics date=\"2026-03-10\" hour=\"8\"/></r>", refused,
       false},
      {"a stored hour", kStatisticsUser, u"<r><get-statistics date=\"2026-03-10\" hour=\"8\"/></r>", stored, true},
      {"a stored hour without leading zeros", test_support::kAdminUser,
       u"<r><get-statistics date=\"2026-3-10\" hour=\"08\"/></r>", stored, true},
      {"the hour through the calendar", test_support::kAdminUser,
       u"<r><get-statistics date=\"2026-2-38\" hour=\"8\"/></r>", stored, true},
      {"date alone", kStatisticsUser, u"<r><get-statistics date=\"2026-03-10\"/></r>", current, true},
      {"hour alone", kStatisticsUser, u"<r><get-statistics hour=\"8\"/></r>", current, true},
      {"hour 24", kStatisticsUser, u"<r><get-statistics date=\"2026-03-10\" hour=\"24\"/></r>", malformed, false},
      {"hour -1", kStatisticsUser, u"<r><get-statistics date=\"2026-03-10\" hour=\"-1\"/></r>", malformed, false},
      {"empty hour", kStatisticsUser, u"<r><get-statistics date=\"2026-03-10\" hour=\"\"/></r>", malformed, false},
      {"hour with a blank", kStatisticsUser, u"<r><get-statistics date=\"2026-03-10\" hour=\" 8\"/></r>", malformed,
       false},
      {"two parts", kStatisticsUser, u"<r><get-statistics date=\"2026-03\" hour=\"8\"/></r>", malformed, false},
      {"four parts", kStatisticsUser, u"<r><get-statistics date=\"2026-03-10-1\" hour=\"8\"/></r>", malformed, false},
      {"an empty part", kStatisticsUser, u"<r><get-statistics date=\"2026--10\" hour=\"8\"/></r>", malformed, false},
      {"other separators", kStatisticsUser, u"<r><get-statistics date=\"2026/03/10\" hour=\"8\"/></r>", malformed,
       false},
      {"a sign", kStatisticsUser, u"<r><get-statistics date=\"+2026-03-10\" hour=\"8\"/></r>", malformed, false},
      {"not a number", kStatisticsUser, u"<r><get-statistics date=\"2026-03-1x\" hour=\"8\"/></r>", malformed, false},
      {"a year past any calendar", kStatisticsUser, u"<r><get-statistics date=\"9999999999-03-10\" hour=\"8\"/></r>",
       malformed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool result = false;
    const std::string reply = RunAs(c.user, c.request, result);
    // A refusal is compared whole. A report is checked by its beginning and its closing tags,
    // because the figures between them are not the subject here.
    if (c.reply_start == refused || c.reply_start == malformed) {
      EXPECT_EQ(reply, c.reply_start);
    } else {
      EXPECT_EQ(reply.substr(0, c.reply_start.size()), c.reply_start) << reply;
      EXPECT_TRUE(reply.ends_with("</documents>\n</statistics>")) << reply;
    }
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(GetStatisticsActionTest, BothNamesAnswerByteForByte) {
  // The three attribute sets lead to the current report, a stored hour and a refusal, so the names
  // are compared on each kind of reply.
  for (const std::u16string attributes :
       {u"", u" date=\"2026-03-10\" hour=\"8\"", u" date=\"2026-03-10\" hour=\"x\""}) {
    // The two flags start out different, so their equality below cannot come from the initial
    // values.
    bool first_result = false;
    bool second_result = true;
    const std::string first =
        RunAs(test_support::kAdminUser, u"<r><get-statistics" + attributes + u"/></r>", first_result);
    const std::string second =
        RunAs(test_support::kAdminUser, u"<r><statistics" + attributes + u"/></r>", second_result);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first_result, second_result);
    // Two empty replies would also be equal, so the reply has to hold something.
    EXPECT_FALSE(first.empty());
  }
}

TEST(LocalHourStamp, NormalisesThroughTheCalendarInTheLocalZone) {
  // Set before the table is built, because the expected stamps are computed in the local zone too.
  const NSquemot::LocalTimeZone zone("Europe/Prague");
  struct Case {
    const char16_t* date;
    const char16_t* hour;
    std::optional<int64_t> stamp;
  };
  // Overflowing days and months are carried into the next month or year, but hour 24 is refused
  // instead of becoming hour 0 of the next day. A date without separators has no three parts and
  // gives no stamp.
  const Case cases[] = {
      {u"2026-03-10", u"0", ActionHourStamp(2026, 3, 10, 0)},
      {u"2026-03-10", u"23", ActionHourStamp(2026, 3, 10, 23)},
      {u"2026-02-29", u"8", ActionHourStamp(2026, 3, 1, 8)},
      {u"2025-13-01", u"8", ActionHourStamp(2026, 1, 1, 8)},
      // The hour the clocks skip in spring is the next one.
      {u"2026-03-29", u"2", ActionHourStamp(2026, 3, 29, 3)},
      {u"2026-03-10", u"24", std::nullopt},
      {u"20260310", u"8", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalHourStamp(c.date, c.hour), c.stamp) << NSquemot::ToUtf8(c.date) << " " << NSquemot::ToUtf8(c.hour);
  }
}

}  // namespace
}  // namespace vantorel
