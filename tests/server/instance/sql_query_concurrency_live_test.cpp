// Eight requests ask for one result nobody has yet: one of them runs the
// statement, the others wait for its entry and answer the same text.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log/message_collector.h"
#include "instance_preparation_live.h"

namespace vantorel {
namespace {

class SqlQueryConcurrencyLive : public InstancePreparationLive {};

// The runs of the statistics type `type`.
uint64_t RunsOfType(AppContext& context, std::u16string_view type) {
  uint64_t runs = 0;
  // The lock spans the whole loop, as another request may add a statistic while the map is walked.
  context.LockQueryStats();
  for (const auto& [key, stat] : context.query_statistics()) {
    // A null type is skipped first: comparing it would build a string view from a null pointer.
    if (key.type != nullptr && type == key.type) runs += stat.count;
  }
  context.UnlockQueryStats();
  return runs;
}

TEST_F(SqlQueryConcurrencyLive, EightThreadsOnOneColdKeyRunItOnce) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<UserTable> users = test_support::FillTable({test_support::HandRow(0, u"system", 3)});
    users->BuildEntries(3, {}, {});
    UserEntry* user = users->FindByKey(0);
    ASSERT_NE(user, nullptr);
    QDomDocument document;
    // Long enough that every thread meets the entry while it is filled.
    ASSERT_TRUE(document.setContent(QStringLiteral(
        "<r><sql-query><select type=\"cold\">SELECT k FROM generate_series(1, 3) k, pg_sleep(0.5)</select>"
        "</sql-query></r>")));
    constexpr int kThreads = 8;
    std::vector<std::string> replies(kThreads);
    // Both vectors have their full size before a thread starts, so each thread writes its own
    // element without a lock. The flags are int because neighbours in a vector of bool share
    // storage.
    std::vector<int> results(kThreads, 0);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      // Document, context and user are shared by the threads, while the reply, log and connections
      // belong to one thread each.
      threads.emplace_back([&, i] {
        NSquemot::Buffer reply;
        {
          NSquemot::RequestContext caller(nullptr);
          user->LockRead();
          caller.user_entry = user;
          caller.flags |= NSquemot::kContextHoldsUser;
          std::unique_ptr<ServerDatabase> main;
          std::unique_ptr<LogonDatabase> slot;
          std::unique_ptr<ServerDatabase> archive;
          NSquemot::MessageCollector log(0, &reply);
          RequestFrame frame(context, {}, reply, caller, &main, &slot, &archive, log);
          results[static_cast<std::size_t>(i)] = context.RunActionsOfFirstChild(document, frame) ? 1 : 0;
        }
        reply.MoveToStdString(replies[static_cast<std::size_t>(i)]);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
      EXPECT_EQ(results[static_cast<std::size_t>(i)], 1) << replies[static_cast<std::size_t>(i)];
      const std::string& reply = replies[static_cast<std::size_t>(i)];
      // Only the end of the reply is compared, which leaves the attributes of the result element
      // free to differ between threads.
      EXPECT_NE(reply.find("<row k=\"1\"/><row k=\"2\"/><row k=\"3\"/></result></sql-query-result>"), std::string::npos)
          << reply;
    }
    // Eight right answers would also come from eight runs, so the count is what proves the
    // sharing.
    EXPECT_EQ(RunsOfType(context, u"cold"), 1U);
  }));
}

}  // namespace
}  // namespace vantorel
