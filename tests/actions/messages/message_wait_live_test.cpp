// A waiting get-messages on the live canonical installation: it ends
// within one step of a message arriving, of its client going, or of a
// second request of the same user asking the waits to end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "support/canonical_action_users.h"
#include "support/quiet_action_http_request.h"

namespace vantorel {
namespace {

using test_support::ActionAnswer;
using test_support::kAnna;
using test_support::kBob;

// The HTTP request of a waiting client; `gone` once its client closed.
class WaitingRequest final : public test_support::QuietActionHttpRequest {
 public:
  bool ClientGone() const override { return gone.load(); }

  std::atomic<bool> gone{false};
};

using MessageWait = test_support::CanonicalActionUsers;

TEST_F(MessageWait, WaitsEndByAMessageTheClientOrASecondRequest) {
  if (IsSkipped()) return;
  using Clock = std::chrono::steady_clock;
  // One step is 500 ms; a busy machine gets a second step's room on top.
  constexpr auto kWithinOneStep = std::chrono::milliseconds(1500);
  std::unique_ptr<ServerDatabase> second_slot = Connection();
  struct Case {
    const char* name;
    const char* wait;
    // Ends the wait from another thread.
    std::function<void(WaitingRequest&)> end;
    bool delivers;
  };
  const Case cases[] = {
      {"a message sent a second later", "<get-messages wait=\"10\" already=\"false\"/>",
       [&](WaitingRequest& /*request*/) {
         EXPECT_EQ(RunAs(kBob, "<r><send-message to=\"5\" msg=\"late\"/></r>", nullptr, &second_slot).result, true);
       },
       true},
      {"the client going", "<get-messages wait=\"0\" already=\"false\"/>",
       [](WaitingRequest& request) { request.gone = true; }, false},
      {"avoid-wait from a second request", "<get-messages wait=\"0\" already=\"false\"/>",
       [&](WaitingRequest& /*request*/) {
         EXPECT_EQ(
             RunAs(kAnna, "<r><get-messages avoid-wait=\"true\" already=\"false\"/></r>", nullptr, &second_slot).reply,
             "<messages></messages>");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every earlier message is held back from a collection of new ones.
    (void)RunAs(kAnna, "<r><get-messages already=\"false\"/></r>");
    WaitingRequest request;
    std::promise<Clock::time_point> ended;
    std::future<Clock::time_point> end_time = ended.get_future();
    auto waiting = std::async(std::launch::async, [&] {
      ActionAnswer answer = RunAs(kAnna, std::string("<r>") + c.wait + "</r>", &request);
      ended.set_value(Clock::now());
      return answer;
    });
    EXPECT_EQ(end_time.wait_for(std::chrono::seconds(1)), std::future_status::timeout) << "the wait holds";
    c.end(request);
    const Clock::time_point ending = Clock::now();
    const bool ended_in_time = end_time.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // A wait that did not end is let go, so that the test ends.
    if (!ended_in_time) request.gone = true;
    ASSERT_TRUE(ended_in_time);
    EXPECT_LT(end_time.get() - ending, kWithinOneStep);
    const ActionAnswer answer = waiting.get();
    EXPECT_TRUE(answer.result);
    if (c.delivers) {
      EXPECT_EQ(answer.reply, "<messages>" + test_support::DeliveredFromBob(LastMessageId(), "0", "false", "false") +
                                  " msg=\"late\"/></messages>");
    } else {
      EXPECT_EQ(answer.reply, "<messages></messages>");
    }
  }
}

}  // namespace
}  // namespace vantorel
