// Eight threads queue messages and kick the providers while another
// registers and removes providers; everything queued is filed once and
// written by the end.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "installation/sms_live_schema.h"
#include "sms/sms_folder.h"
#include "sms/sms_message.h"
#include "sms/sms_spooler.h"
#include "sms_test_provider.h"

namespace vantorel {
namespace {

using test_support::SmsTestProvider;

// Supplies the live tables alone; the test creates its own store and providers, because their
// lifetimes are part of what it exercises.
class LiveSmsSpoolerThreads : public test_support::SmsLiveSchema {};

TEST_F(LiveSmsSpoolerThreads, SendAndKickMeetProvidersComingAndGoing) {
  constexpr int kSenders = 8;
  constexpr int kMessagesEach = 40;
  // The providers are declared before the store, which keeps raw pointers to them and so has to be
  // destroyed first.
  SmsTestProvider first(1, u"First");
  SmsTestProvider second(2, u"Second");
  auto store = std::make_unique<SMSSpooler>(scratch_params_, name_, &log_);
  ASSERT_TRUE(store->loaded()) << test_support::Joined(log_);
  std::atomic<bool> stop{false};
  std::atomic<int> filed{0};
  // Each round ends with the removal, so no provider is registered once the thread has stopped.
  std::thread churn([&] {
    while (!stop.load()) {
      (void)store->AddProvider(&first);
      (void)store->AddProvider(&second);
      (void)store->RemoveAllProviders();
    }
  });
  std::vector<std::thread> senders;
  senders.reserve(kSenders);
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kMessagesEach; ++i) {
        auto message = std::make_unique<SMSMessage>(store.get());
        // Thread t uses t * 1000 to t * 1000 + 39, so no two messages share a number.
        message->phone = "+4206" + std::to_string(t * 1000 + i);
        message->text = "x";
        (void)store->Send(message);
        // An empty pointer means the store took the message. Send's own answer is ignored, because
        // a row may be refused while the store is busy.
        if (!message) ++filed;
        (void)store->Kick();
      }
    });
  }
  // The senders finish before `stop` is set, so providers come and go during the whole sending.
  for (std::thread& sender : senders) sender.join();
  stop = true;
  churn.join();
  EXPECT_EQ(filed.load(), kSenders * kMessagesEach);
  EXPECT_EQ(store->outbox()->MessageCount(), static_cast<size_t>(kSenders * kMessagesEach));
  EXPECT_EQ(store->CountProviders(), 0U);
  // Rows refused while the store was busy are the flush's.
  EXPECT_TRUE(store->Flush()) << test_support::Joined(log_);
  // 8 * 40 = 320 rows: none lost and none written twice.
  EXPECT_EQ(Query(u"SELECT count(*) FROM tblsms"),
            (test_support::RowSet{test_support::Row{std::to_string(kSenders * kMessagesEach)}}));
  store.reset();
}

}  // namespace
}  // namespace vantorel
