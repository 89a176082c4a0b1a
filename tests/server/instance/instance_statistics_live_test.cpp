// The system part of the statistics read from a real instance started on the
// live test cluster with the canonical definitions: its ready context's draft
// cache, query statistics, service-call statistics and user count, the
// instance counters,
// the differences of a second reading, what stays empty without a ready
// context; and the mail part, read only from a mail-synchronisation service
// that offers it.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "foundation/text/utf.h"
#include "instance_fakes.h"
#include "instance_live_databases.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "server_core/statistics/intern_pool.h"
#include "services/execution/service_call_statistics.h"
#include "services/service_registry.h"
#include "statistics/statistics.h"
#include "statistics/statistics_host.h"
#include "statistics_fakes.h"

namespace vantorel {
namespace {

// A draft made now and found again `seconds` after its first use.
void TouchStatisticsLiveDraft(AppContext& context, const std::string& key, int64_t seconds) {
  const auto made = context.draft_cache().Acquire(key);
  ASSERT_EQ(made.hold, NSquemot::LookupHold::kCreated);
  (void)made.entry->Touch(std::time(nullptr) - seconds);
  (void)made.entry->UnlockWrite();
  const auto found = context.draft_cache().Acquire(key);
  ASSERT_EQ(found.hold, NSquemot::LookupHold::kRead);
  found.entry->UnlockRead();
}

// A service of the instance that offers mail statistics, as the
// mail-synchronisation service does once it counts.
class StatisticsLiveMailService final : public InstanceService, public MailStatisticsSource {
 public:
  explicit StatisticsLiveMailService(ServerInstance& owner)
      : InstanceService(owner, "statistics-mail", NSquemot::ServiceRole::kSubService) {}
  const char* KindWord() const override { return "MailSync"; }
  void StatisticsDelta(MailStatistics& out, const MailStatistics* earlier) override {
    source.StatisticsDelta(out, earlier);
  }

  test_support::FakeMailSource source;
};

// A service that offers none.
class StatisticsLiveQuietService final : public InstanceService {
 public:
  explicit StatisticsLiveQuietService(ServerInstance& owner)
      : InstanceService(owner, "statistics-quiet", NSquemot::ServiceRole::kSubService) {}
  const char* KindWord() const override { return "MailSync"; }
};

class InstanceStatisticsLive : public test_support::InstanceLiveDatabases {
 protected:
  // Each test has its own databases and login, so that tests running at the
  // same time never meet.
  void Prepare(int tag) {
    PrepareDatabases(u"vantorel_statistics_live", tag);
    WriteAlphaConfig("dbcheck = false\nquery_duration = true\n");
  }
};

TEST_F(InstanceStatisticsLive, TheSystemPartComesFromTheReadyContextAsTotalsThenDifferences) {
  Prepare(1);
  ASSERT_FALSE(HasFailure());
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world_.Environment()));
  AppContext* context = instance->app_context();
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(context->IsReady());
  ASSERT_NE(instance->statistics(), nullptr);
  InternPool names;
  // The query writer's type names are interned by the instance's statistics.
  const QueryStatKey key{.user = 7, .setting = -1, .type = instance->statistics()->InternString(u"orders")};
  const char16_t* service = names.InternString(u"orders.list");

  TouchStatisticsLiveDraft(*context, "statistics-live", 10);
  context->RecordQueryStatistics({.user = 7, .setting = -1, .type = u"orders", .query_us = 100, .fetch_us = 10});
  context->RecordQueryStatistics({.user = 7, .setting = -1, .type = u"orders", .query_us = 300, .fetch_us = 30});
  // A call made from inside another call, then a failed one at the top.
  RecordServiceCall(context->service_registry(), u"orders.list", true, 2, 100);
  RecordServiceCall(context->service_registry(), u"orders.list", false, 1, 300);
  // The registry keys its records by the names the instance's statistics
  // intern.
  const char16_t* recorded_name = nullptr;
  context->service_registry().LockStatistics();
  context->service_registry().ForEachStatistics(
      [&](std::u16string_view name, ServiceCallStats& /*stats*/) { recorded_name = name.data(); });
  context->service_registry().UnlockStatistics();
  EXPECT_EQ(recorded_name, instance->statistics()->InternString(u"orders.list"));
  instance->AddDatabaseErrors(2);

  SystemStatistics first;
  MakeSystemStatistics(*instance, names, first, nullptr);
  EXPECT_EQ(first.draft_cache.misses, 1U);
  EXPECT_EQ(first.draft_cache.hits, 1U);
  EXPECT_NEAR(static_cast<double>(first.draft_cache.avg), 10000, 1000);
  EXPECT_EQ(first.draft_cache.count, 1U);
  // 100 and 300 µs: mean 200, root of |100 000 − 80 000| ÷ 1 = 141; fetches a tenth.
  EXPECT_EQ(first.query_stats.at(key), (QueryStat{.count = 2,
                                                  .sumsq = 100'000,
                                                  .avg = 200,
                                                  .disperse = 141,
                                                  .sumsq_fetch = 1'000,
                                                  .avg_fetch = 20,
                                                  .disperse_fetch = 14}));
  EXPECT_EQ(first.action_stats.at(service),
            (ActionStat{.success = 1, .fail = 1, .sumsq = 100'000, .avg = 200, .disperse = 141, .max_depth = 2}));
  EXPECT_EQ(first.users, context->user_manager().UserCount());
  EXPECT_GE(first.dberrors, 2U);
  ASSERT_NE(instance->job_scheduler(), nullptr);
  EXPECT_EQ(first.jobs, instance->job_scheduler()->JobCount()) << "the jobs queued now: the built-in ones";
  EXPECT_GT(first.jobs, 0U);

  // Since the first reading: one more query, one more database error and no
  // draft lookup.
  context->RecordQueryDurations(key, 500, 50);
  instance->AddDatabaseErrors(1);
  SystemStatistics second;
  MakeSystemStatistics(*instance, names, second, &first);
  EXPECT_EQ(second.draft_cache.misses, 0U);
  EXPECT_EQ(second.draft_cache.hits, 0U);
  EXPECT_EQ(second.draft_cache.avg, 0U);
  EXPECT_EQ(second.query_stats.at(key).count, 1U);
  EXPECT_EQ(second.query_stats.at(key).avg, 500U);
  EXPECT_EQ(second.query_stats.at(key).avg_fetch, 50U);
  EXPECT_EQ(second.dberrors, 1U);
  EXPECT_EQ(second.action_stats.at(service), ActionStat{}) << "no call since, and the depth was reset by the reading";

  // Without a ready context only the instance and job parts are read.
  context->ClearStateBits(kAppContextReady);
  instance->AddDatabaseErrors(4);
  SystemStatistics bare;
  MakeSystemStatistics(*instance, names, bare, &first);
  context->MarkReady();
  EXPECT_EQ(bare.draft_cache, NSquemot::StatValue{});
  EXPECT_EQ(bare.query_cache, NSquemot::StatValue{});
  EXPECT_TRUE(bare.query_stats.empty());
  EXPECT_TRUE(bare.action_stats.empty());
  EXPECT_EQ(bare.users, 0U);
  EXPECT_EQ(bare.dberrors, 5U);
}

TEST_F(InstanceStatisticsLive, OnlyAMailServiceThatOffersStatisticsIsRead) {
  Prepare(2);
  ASSERT_FALSE(HasFailure());
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world_.Environment()));
  ASSERT_NE(instance->app_context(), nullptr);
  const auto read = [&] {
    MailStatistics mail;
    const bool present =
        instance->WithMailService([&](MailStatisticsSource& source) { source.StatisticsDelta(mail, nullptr); });
    return std::make_pair(present, mail.profiles.count(1) != 0 ? mail.profiles.at(1).sent : 0);
  };
  EXPECT_EQ(read(), std::make_pair(false, uint64_t{0})) << "no mail service";
  instance->set_mail_sync_service(std::make_shared<StatisticsLiveQuietService>(*instance));
  EXPECT_EQ(read(), std::make_pair(false, uint64_t{0})) << "a service without statistics";
  auto counting = std::make_shared<StatisticsLiveMailService>(*instance);
  counting->source.sent = 6;
  instance->set_mail_sync_service(counting);
  EXPECT_EQ(read(), std::make_pair(true, uint64_t{6}));
  instance->set_mail_sync_service(nullptr);
}

}  // namespace
}  // namespace vantorel
