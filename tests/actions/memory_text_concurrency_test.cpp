// Requests of one user that capture into the user's memory text at the same
// time, each holding the user's read hold as requests do.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "actions/utility/utility_actions.h"
#include "support/action_fixture.h"

namespace vantorel {
namespace {

TEST(MemoryTextConcurrency, TwoRequestsOfOneUserCapturingAtOnceBothFinish) {
  test_support::RecordingActionHost host;
  const std::unique_ptr<UserTable> users = test_support::ActionUsers();
  host.users = users.get();
  ASSERT_TRUE(RegisterUtilityActions(host.registry));
  UserEntry& anna = *users->FindByKey(test_support::kPlainUser);
  constexpr int kRequests = 100;
  std::atomic<int> finished{0};
  const auto run = [&](const char* request) {
    for (int i = 0; i < kRequests; ++i) {
      test_support::ActionCaller caller(host, &anna);
      (void)caller.Run(request);
      finished.fetch_add(1);
    }
  };
  std::thread first(run, "<r><uuid version=\"0\" target=\"memory\"/><mimes target=\"both\"/></r>");
  std::thread second(run, "<r><set-temp v=\"1\"/><uuid count=\"2\" target=\"memory\"/><get-temp/></r>");
  first.join();
  second.join();
  EXPECT_EQ(finished.load(), 2 * kRequests);
  // The text is one of the two requests' last captures, whole.
  const std::string memory = anna.temporary_value != nullptr ? anna.temporary_value.get() : "";
  EXPECT_TRUE(memory == "<mimes type=\"ok\"></mimes>" ||
              (memory.rfind("<uuid type=\"ok\">", 0) == 0 && memory.size() == 16 + 2 * 52 + 7))
      << memory;
}

}  // namespace
}  // namespace vantorel
