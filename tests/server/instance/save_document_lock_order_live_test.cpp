// Saves that take the same documents in opposite order on the instance's
// own cluster: every save commits, none waits for ever, and each document
// gains one version per save that named it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actions/documents/document_save.h"
#include "instance_preparation_live.h"

namespace vantorel {
namespace {

class SaveLockOrder : public InstancePreparationLive {};

// Under ThreadSanitizer every statement costs many times over: a shorter run
// still meets the reverse pairs and the overlapping connects.
#if defined(__SANITIZE_THREAD__)
constexpr int kReverseRounds = 15;
constexpr int kOverlappingRounds = 3;
#else
constexpr int kReverseRounds = 60;
constexpr int kOverlappingRounds = 8;
#endif

// `threads` savers, each saving `rounds` times a pair of the `keys` in one
// transaction, every other saver in the reverse order; answers the saves
// that did not commit.
int SaveInPairs(AppContext& context, const std::vector<std::string>& keys, int threads, int rounds) {
  std::atomic<int> failed{0};
  std::vector<std::thread> savers;
  savers.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    savers.emplace_back([&, t] {
      const std::string& first = keys[static_cast<std::size_t>(t) % keys.size()];
      const std::string& second = keys[static_cast<std::size_t>(t + 1) % keys.size()];
      const bool reverse = t % 2 == 1;
      for (int round = 0; round < rounds; ++round) {
        std::string note = "<note changed='true'>t";
        note += std::to_string(t);
        note += 'r';
        note += std::to_string(round);
        note += "</note>";
        std::string request = "<save-document transactional='true'>";
        for (const std::string* key : {reverse ? &second : &first, reverse ? &first : &second}) {
          request += "<invoice dkey='";
          request += *key;
          request += "'>";
          request += note;
          request += "</invoice>";
        }
        request += "</save-document>";
        std::string reply;
        if (!RunDocumentRequest(context, 1, false, request, reply)) {
          failed.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& saver : savers) saver.join();
  return failed.load();
}

TEST_F(SaveLockOrder, TwoSaversInReverseOrderBothFinishAndEverySaveCommits) {
  // Each save runs its own connections and statements in the sanitized
  // build: 60 rounds per thread keep the run within a minute on two busy
  // cores and still meet the reverse pairs many times.
  constexpr int kRounds = kReverseRounds;
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    const std::vector<std::string> keys = {SaveNewInvoice(context, *main, "new"),
                                           SaveNewInvoice(context, *main, "new")};
    ASSERT_FALSE(keys[0].empty());
    ASSERT_FALSE(keys[1].empty());
    EXPECT_EQ(SaveInPairs(context, keys, 2, kRounds), 0);
    for (const std::string& key : keys) {
      EXPECT_EQ(QueryInt(*archive, u"SELECT count(*) FROM rt_invoice WHERE pdk = " + NSquemot::ToUtf16(key)),
                1 + 2 * kRounds)
          << "one version per save of " << key;
    }
  })) << Lines(world.log.captured);
}

TEST_F(SaveLockOrder, EightSaversOfOverlappingPairsAllCommit) {
  constexpr int kRounds = kOverlappingRounds;
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    std::vector<std::string> keys;
    keys.reserve(4);
    for (int i = 0; i < 4; ++i) keys.push_back(SaveNewInvoice(context, *main, "new"));
    for (const std::string& key : keys) ASSERT_FALSE(key.empty());
    const uint64_t restarts_before = SaveLockPassRestarts();
    EXPECT_EQ(SaveInPairs(context, keys, 8, kRounds), 0);
    // Eight threads over four documents: each document is named by two
    // savers as the first of their pair and by two as the second.
    for (const std::string& key : keys) {
      EXPECT_EQ(QueryInt(*archive, u"SELECT count(*) FROM rt_invoice WHERE pdk = " + NSquemot::ToUtf16(key)),
                1 + 4 * kRounds);
    }
    RecordProperty("lock_pass_restarts", std::to_string(SaveLockPassRestarts() - restarts_before));
  })) << Lines(world.log.captured);
}

}  // namespace
}  // namespace vantorel
