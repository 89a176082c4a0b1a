/*
 * Sends control codes to a running service through ServiceControlHandler and checks the three
 * effects of each: the new state, the request that is set and the entry in the owner's log. The
 * text of that entry is also tested by itself through FormatControlLine, including its length
 * limit. A control without a name changes nothing and leaves no entry, yet the handler still
 * answers 0.
 */
#include "server_core/service/service_control_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "server_core/service/instance_service.h"
#include "service/service_test_support.h"

namespace vantorel {
namespace {

using test_support::ConsoleModeScope;
using test_support::ControlLogOwner;
using test_support::KindService;

TEST(ServiceControlHandlerTest, TurnsEachControlIntoItsRequestAndLogsTheNamedOnes) {
  struct Case {
    uint32_t control;
    uint32_t state;      // after the control; the service was running
    int request;         // the request set, -1 for none
    const char* logged;  // the 1000191 detail, null for none
  };
  const Case cases[] = {
      {1, NSquemot::kServiceStopPending, NSquemot::kRequestStop, "Service: MailSync, Control: 1(stop), Event: 77"},
      {2, NSquemot::kServicePausePending, NSquemot::kRequestPause, "Service: MailSync, Control: 2(pause), Event: 77"},
      {3, NSquemot::kServiceContinuePending, NSquemot::kRequestContinue,
       "Service: MailSync, Control: 3(continue), Event: 77"},
      {4, NSquemot::kServiceRunning, -1, nullptr},
      {5, NSquemot::kServiceStopPending, NSquemot::kRequestStop, "Service: MailSync, Control: 5(shutdown), Event: 77"},
      {6, NSquemot::kServiceRunning, NSquemot::kRequestParamChange, "Service: MailSync, Control: 6(config), Event: 77"},
      {13, NSquemot::kServiceRunning, NSquemot::kRequestSave, "Service: MailSync, Control: 13(save), Event: 77"},
      {7, NSquemot::kServiceRunning, -1, nullptr},
      {128, NSquemot::kServiceRunning, -1, nullptr},
  };
  const ConsoleModeScope console(true);
  for (const Case& c : cases) {
    // A new owner and service for each case, so that requests and log entries of one control
    // cannot show up in the next.
    ControlLogOwner owner;
    KindService service(owner, "vantorel_Sales_MailSync", "MailSync");
    // Running and accepting every control, so that the outcome depends on the control code alone.
    service.SetStatus({NSquemot::kServiceRunning, NSquemot::kAcceptAll, 0, 0, 0, 0});
    EXPECT_EQ(NSquemot::ServiceControlHandler(c.control, 77, nullptr, &service), 0u) << c.control;
    EXPECT_EQ(service.status().current_state.load(), c.state) << c.control;
    // Goes through all requests, not just the expected one, to catch extra ones; with -1 no index
    // matches, so none may be set.
    for (int i = 0; i < static_cast<int>(NSquemot::kServiceRequestCount); ++i) {
      EXPECT_EQ(service.request(static_cast<NSquemot::ServiceRequest>(i))->IsSet(), i == c.request)
          << c.control << " request " << i;
    }
    const auto entries = owner.log.Entries();
    if (c.logged == nullptr) {
      EXPECT_TRUE(entries.empty()) << c.control;
    } else {
      // Asserted, because the next lines read the first entry.
      ASSERT_EQ(entries.size(), 1u) << c.control;
      EXPECT_EQ(entries[0].first, 1000191u);
      EXPECT_EQ(entries[0].second, c.logged);
    }
  }
}

TEST(ServiceControlHandlerTest, ControlLinesStopAtSixtyFourCharacters) {
  EXPECT_EQ(FormatControlLine("main", 13, 0), "Service: main, Control: 13(save), Event: 0");
  EXPECT_EQ(FormatControlLine("SMSServer", 2, 4294967295u), "Service: SMSServer, Control: 2(pause), Event: 4294967295");
  const std::string long_kind(80, 'k');
  const std::string line = FormatControlLine(long_kind.c_str(), 1, 0);
  EXPECT_EQ(line.size(), 64u);
  // The limit cuts the whole line, not just the name: 9 characters of "Service: " leave room for
  // 55 of the 80 letters.
  EXPECT_EQ(line, ("Service: " + long_kind).substr(0, 64));
  // A control without a name gives an empty line.
  EXPECT_EQ(FormatControlLine("main", 4, 0), "");
}

}  // namespace
}  // namespace vantorel
