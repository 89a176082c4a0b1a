// A run of the whole import in one transaction while eight threads keep
// reading invoices that were there before: the run's new documents stay
// write-held until its commit, and no reader of the other documents waits
// for them. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/visited_items.h"
#include "import_job_live.h"

namespace vantorel {
namespace {

using test_support::ImportElement;
using test_support::ImportJobLive;
using test_support::ImportLiveHost;
using test_support::ImportRun;

constexpr int kReaders = 8;
constexpr int kExisting = 4;
constexpr int kFiles = 3;
constexpr int kRowsPerFile = 40;

// Reads every one of `keys` through the cache and lets go of it; false when
// one could not be read.
bool ReadRound(DocumentCache& cache, const std::vector<int64_t>& keys) {
  for (const int64_t dkey : keys) {
    DocumentItem* item = nullptr;
    if (!cache.Acquire(nullptr, dkey, item, nullptr) || item == nullptr) return false;
    ThreadVisitedItems visited;
    if (item->IsWriteLockedByMe()) {
      item->ReleaseWriteLevelTree(*visited);
    } else {
      item->ReleaseReadLockTree(*visited);
    }
  }
  return true;
}

// The job's messages, passed on to the host's record. At the end of each
// file, while the run holds that file's new documents, the job's thread
// waits until every reader has finished a round it began after that
// moment.
class ReadersGate final : public NSquemot::GeneralLog {
 public:
  ReadersGate(NSquemot::GeneralLog& record, std::array<std::atomic<uint64_t>, kReaders>& rounds)
      : record_(record), rounds_(rounds) {}

  uint32_t LogText(uint32_t id, const char* text) override {
    if (id == kMsgImportFileDone) {
      std::array<uint64_t, kReaders> before{};
      for (int i = 0; i < kReaders; ++i) before[i] = rounds_[i].load();
      // Generous: the readers only wait for the cache, never for the run.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      bool all = false;
      while (!all && std::chrono::steady_clock::now() < deadline) {
        all = true;
        // A round begun before the snapshot may end after it: two more.
        for (int i = 0; i < kReaders; ++i) all = all && rounds_[i].load() >= before[i] + 2;
        if (!all) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (all) passed.fetch_add(1);
      gates.fetch_add(1);
    }
    return record_.LogText(id, text);
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }

  std::atomic<int> gates{0};
  std::atomic<int> passed{0};

 private:
  NSquemot::GeneralLog& record_;
  std::array<std::atomic<uint64_t>, kReaders>& rounds_;
};

TEST_F(ImportJobLive, ReadersOfOtherInvoicesNeverWaitForAWholeRunImport) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    std::vector<int64_t> existing;
    for (int i = 0; i < kExisting; ++i) {
      const std::string key = SaveNewInvoice(context, *main, "existing " + std::to_string(i));
      ASSERT_FALSE(key.empty());
      existing.push_back(std::stoll(key));
    }
    DocumentType* type = context.FindDocumentType(u"invoice");
    auto* cache = type != nullptr ? dynamic_cast<DocumentCache*>(type->documents.get()) : nullptr;
    ASSERT_NE(cache, nullptr);
    for (int f = 0; f < kFiles; ++f) {
      std::string rows;
      for (int r = 0; r < kRowsPerFile; ++r) rows += "2024-01-01;2024-02-01;new " + std::to_string(f) + "\n";
      WriteIn("orders_" + std::to_string(f) + ".csv", rows);
    }

    ImportLiveHost host(instance, fake_, CustomerVisible(*main));
    std::array<std::atomic<uint64_t>, kReaders> rounds{};
    std::atomic<bool> stop{false};
    std::atomic<int> failed_reads{0};
    ReadersGate gate(host.log, rounds);
    host.job_log = &gate;
    std::vector<std::thread> readers;
    readers.reserve(kReaders);
    for (int i = 0; i < kReaders; ++i) {
      readers.emplace_back([&, i] {
        while (!stop.load()) {
          if (!ReadRound(*cache, existing)) failed_reads.fetch_add(1);
          rounds[i].fetch_add(1);
        }
      });
    }
    // Every reader has the invoices in memory before the run starts.
    for (int i = 0; i < kReaders; ++i) {
      while (rounds[i].load() == 0) std::this_thread::yield();
    }
    const ImportRun run = Import(host, ImportElement(3));
    stop.store(true);
    for (std::thread& reader : readers) reader.join();

    EXPECT_TRUE(run.ran) << run.text;
    EXPECT_EQ(failed_reads.load(), 0);
    EXPECT_EQ(gate.gates.load(), kFiles);
    EXPECT_EQ(gate.passed.load(), kFiles);
    EXPECT_EQ(QueryInt(*main, u"SELECT count(*) FROM rt_invoice WHERE note LIKE 'new %'"), kFiles * kRowsPerFile);
    EXPECT_TRUE(Left().empty());
  }));
}

}  // namespace
}  // namespace vantorel
