// A message cache loaded without a connection of its own: through the
// instance's main connection, once its mutex is free, on the scripted driver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "scripted_database_test.h"
#include "user_fakes.h"
#include "users/message_cache.h"

namespace vantorel {
namespace {

using test_support::FakeResultSet;

class ScriptedMessageCache : public test_support::ScriptedDatabaseTest {
 protected:
  ScriptedMessageCache() {
    context_.log = &log_;
    driver_.responses[u"{call prgetmessages(?)}"].sets = {
        FakeResultSet{7, {{u"8", u"3", u"1", u"2026-01-02 03:04:05", u"hi", std::nullopt, u"0"}}}};
  }

  test_support::FakeUserContext context_;
};

TEST_F(ScriptedMessageCache, AMessageCacheWithoutAConnectionLoadsThroughTheMainOneUnderItsMutex) {
  MessageCache cache(3, context_);
  EXPECT_FALSE(cache.Load(nullptr)) << "no main connection";
  EXPECT_EQ(log_.Texts(kMsgConnectionLost).size(), 1U);

  context_.main = &db_;
  // Another thread holds the mutex; the load waits for it.
  std::unique_lock<std::recursive_timed_mutex> held(context_.main_mutex);
  std::atomic<bool> loaded{false};
  std::thread loader([&] { loaded = cache.Load(nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(cache.MessageCount(), 0U);
  held.unlock();
  loader.join();
  EXPECT_TRUE(loaded.load());
  EXPECT_EQ(cache.MessageCount(), 1U);
  ASSERT_TRUE(cache.Find(8));
  EXPECT_EQ(cache.Find(8)->text, std::u16string(u"hi"));
  EXPECT_TRUE(context_.main_mutex.try_lock()) << "released after the load";
  context_.main_mutex.unlock();
}

}  // namespace
}  // namespace vantorel
