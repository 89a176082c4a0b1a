// Sixteen threads, each on a connection of its own, read 50 documents of
// the test cluster that link each other in chains of ten, while another
// thread removes documents from the cache so that the readers load them
// again. Every read ends with its document and the chain behind it; no
// thread hangs, every item ends with idle lock words, and every removed
// document is deleted in the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "arrays/row_routines_live_fixture.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_loader.h"
#include "documents/node_record.h"
#include "documents/visited_items.h"
#include "item_graph_fixture.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

constexpr int kLoadStressReaders = 16;
constexpr int kLoadStressDocuments = 50;
constexpr int kLoadStressChain = 10;
#if defined(__SANITIZE_THREAD__)
constexpr int kLoadStressReads = 40;
#else
constexpr int kLoadStressReads = 150;
#endif
// Readers go on past their reads until the remover has removed this many
// documents and a removed one was read again, unless the time runs out: a
// fast run must not end before the removals begin.
constexpr int kLoadStressRemovals = 20;
constexpr std::chrono::seconds kLoadStressTimeLimit{120};

// Reads each thread's documents on that thread's own connection.
class LoadStressLoader final : public DocumentLoader {
 public:
  void Assign(Database& connection) {
    const std::lock_guard<std::mutex> lock(mutex_);
    connections_[std::this_thread::get_id()] = &connection;
  }
  Database* ReadConnection(std::unique_ptr<ServerDatabase>* /*holder*/, bool /*archive*/,
                           NSquemot::GeneralLog* /*sink*/) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = connections_.find(std::this_thread::get_id());
    return found != connections_.end() ? found->second : nullptr;
  }
  bool ReadVersions(Document& /*document*/, Database& /*connection*/, NSquemot::GeneralLog* /*sink*/) override {
    return false;
  }
  bool ReadTree(DocumentItem& item, std::int64_t dkey, Database& connection, bool& found, NSquemot::GeneralLog* sink,
                const NSquemot::DateTimeFields* at) override {
    tree_reads.fetch_add(1, std::memory_order_relaxed);
    return item.root_record().ReadTree(dkey, connection, found, sink, at);
  }
  bool ResolveNewKeys(DocumentItem& item, NSquemot::GeneralLog* sink) override {
    return item.root_record().ResolveNewKeys(sink, nullptr, nullptr);
  }
  void ReportError(Database& /*connection*/, NSquemot::GeneralLog& sink) override {
    (void)sink.LogText(1000088, "read");
  }
  NSquemot::GeneralLog* InstanceLog() override { return nullptr; }

  std::atomic<int> tree_reads{0};

 private:
  std::mutex mutex_;
  std::map<std::thread::id, Database*> connections_;
};

// The number of items from `item` along its links (itself included).
int LoadStressChainLength(DocumentItem& item) {
  int length = 1;
  const DocumentItem* at = &item;
  while (!at->links_to().empty() && length <= kLoadStressChain) {
    at = at->links_to().begin()->first;
    ++length;
  }
  return length;
}

class DocumentLoadStress : public test_support::LiveRowRoutines {};

TEST_F(DocumentLoadStress, ReadersAndARemoverEndWithEveryLockWordIdle) {
  DataFieldDefinition& fdk1 =
      model_.Add(*model_.root, u"fdk1", data_type::kNumKey, 0, option_flag::kNullable, 0, role_flag::kForeignKey);
  Present(fdk1.settings->current_presence, {1});
  fdk1.join_target = model_.root->key_field;
  ASSERT_TRUE(Pass().installed) << test_support::Joined(log_);
  // Documents 1-50; each but the last of its ten links the next.
  Run(db_,
      u"INSERT INTO rt_orders (pdk, title) SELECT k, 'order ' || k FROM generate_series(1, 50) AS k;"
      u"UPDATE rt_orders SET fdk1 = pdk + 1 WHERE pdk % 10 <> 0");
  DocumentType& type = model_.root->document_type();
  test_support::LockTestContext context;
  LoadStressLoader loader;
  auto owned = std::make_unique<DocumentCache>(type, &context);
  DocumentCache& cache = *owned;
  cache.set_loader(&loader);
  type.documents = std::move(owned);

  std::vector<std::unique_ptr<Database>> connections;
  connections.reserve(kLoadStressReaders);
  for (int i = 0; i < kLoadStressReaders; ++i) {
    connections.push_back(std::make_unique<Database>());
    ASSERT_TRUE(connections.back()->Connect(scratch_params_, name_.c_str()));
  }
  std::atomic<int> failures{0};
  std::atomic<int> short_chains{0};
  std::atomic<int> readers_left{kLoadStressReaders};
  std::atomic<int> removals{0};
  const auto deadline = std::chrono::steady_clock::now() + kLoadStressTimeLimit;
  const auto stress_done = [&] {
    return (removals.load() >= kLoadStressRemovals && loader.tree_reads.load() > kLoadStressDocuments) ||
           std::chrono::steady_clock::now() >= deadline;
  };
  std::vector<std::thread> threads;
  threads.reserve(kLoadStressReaders);
  for (int r = 0; r < kLoadStressReaders; ++r) {
    threads.emplace_back([&, r] {
      loader.Assign(*connections[static_cast<std::size_t>(r)]);
      std::minstd_rand random(static_cast<unsigned>(r + 1));
      test_support::CapturedLog sink;
      for (int n = 0; n < kLoadStressReads || !stress_done(); ++n) {
        const std::int64_t dkey = static_cast<std::int64_t>(random() % kLoadStressDocuments) + 1;
        DocumentItem* item = nullptr;
        if (!cache.Acquire(nullptr, dkey, item, &sink) || item == nullptr) {
          failures.fetch_add(1);
          continue;
        }
        // Document k heads a chain of 10 - (k - 1) % 10 documents.
        if (LoadStressChainLength(*item) != kLoadStressChain - static_cast<int>((dkey - 1) % kLoadStressChain)) {
          short_chains.fetch_add(1);
        }
        if (item->IsWriteLockedByMe()) {
          ThreadVisitedItems visited;
          item->ReleaseWriteLevelTree(*visited);
        } else {
          item->ReleaseReadLockTree();
        }
      }
      readers_left.fetch_sub(1);
    });
  }
  std::thread remover([&] {
    std::minstd_rand random(99);
    while (readers_left.load() > 0) {
      if (cache.Remove(static_cast<std::int64_t>(random() % kLoadStressDocuments) + 1)) removals.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (std::thread& thread : threads) thread.join();
  remover.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(short_chains.load(), 0);
  EXPECT_GE(removals.load(), kLoadStressRemovals);
  EXPECT_GT(loader.tree_reads.load(), kLoadStressDocuments) << "removed documents were read again";
  for (std::int64_t dkey = 1; dkey <= kLoadStressDocuments; ++dkey) {
    Document* document = cache.Find(dkey);
    if (document == nullptr || document->current_item() == nullptr) continue;
    EXPECT_EQ(test_support::ItemWords::Of(*document->current_item()), test_support::kIdleItem) << dkey;
  }
  // Every removed document goes once nothing holds it: none waits on the
  // release list for an item that nothing would ever retire.
  (void)cache.Clear();
  (void)cache.Purge(true);
  EXPECT_EQ(cache.ReleaseListCount(), 0U) << "removed documents left behind";
  for (auto& connection : connections) connection->Disconnect();
  type.documents.reset();
}

}  // namespace
}  // namespace vantorel
