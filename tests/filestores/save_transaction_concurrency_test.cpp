// Eight threads saving three uploads each into one store through one store
// manager, each on connections of its own, half of them leaving the removal
// of their uploads to one finisher, half staging on two kept threads (those
// that find both busy on threads of their own): every stored name is
// distinct, every file is recorded once with its content, and no journal is
// left but the emptied ones the finisher keeps until its end.
#include <gtest/gtest.h>

#include <QString>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filestores/file_move_finisher.h"
#include "filestores/staging_threads.h"
#include "save_transaction_live_fixture.h"

namespace vantorel {
namespace {

using test_support::LiveSaveTransaction;
using test_support::TemporaryDirectory;

TEST_F(LiveSaveTransaction, EightThreadsSaveIntoOneStoreWithDistinctNames) {
  constexpr int kThreads = 8;
  constexpr int kUploads = 3;
  const TemporaryDirectory store;
  const TemporaryDirectory uploads;
  UseStore(store.path());
  for (int t = 0; t < kThreads; ++t) {
    for (int u = 0; u < kUploads; ++u) {
      (void)uploads.Write("u" + std::to_string(t) + "_" + std::to_string(u) + ".txt",
                          "content " + std::to_string(t) + " " + std::to_string(u));
    }
  }
  NumberedStoreManager stores(u"files/", nullptr);
  std::string path = "files/";
  ASSERT_TRUE(stores.LoadStores(db_, path, &log_));
  // Each saver's connection is opened before the threads start: what runs
  // at once is the saving, and the driver's own connect is not made to race
  // itself.
  std::vector<std::unique_ptr<Database>> connections;
  connections.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    connections.push_back(std::make_unique<Database>());
    ASSERT_TRUE(connections.back()->Connect(scratch_params_, name_.c_str())) << t;
  }
  std::optional<FileMoveFinisher> finisher(std::in_place);
  StagingThreads staging(2);
  std::vector<int> outcomes(kThreads, -1);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Database& main = *connections[static_cast<std::size_t>(t)];
      TransactionScope scope(main, nullptr, true);
      SaveTransactionSetup setup;
      setup.stores = &stores;
      setup.upload_root = uploads.path();
      setup.use_file_tran = (t % 2) == 0;
      setup.finisher = (t / 2) % 2 == 0 ? &*finisher : nullptr;
      setup.staging = (t / 4) % 2 == 0 ? &staging : nullptr;
      StoreSaveTransaction transaction(setup);
      for (int u = 0; u < kUploads; ++u) {
        const QString link = QString::fromStdString("-u" + std::to_string(t) + "_" + std::to_string(u) + ".txt");
        transaction.AddAttachedFileLink(link, QStringLiteral("v"), 0).flags = kAttachedLinkAccepted;
        QString value = QStringLiteral("v");
        if (!transaction.StoreUploadedFile(link, value, nullptr, UploadCaller{1, true}, main, nullptr)) return;
      }
      ConnectionSaveCommit commit(stores, main, scope, nullptr, nullptr);
      outcomes[static_cast<std::size_t>(t)] = static_cast<int>(transaction.Commit(commit));
    });
  }
  for (std::thread& thread : threads) thread.join();
  finisher->Drain();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(outcomes[static_cast<std::size_t>(t)], static_cast<int>(SaveCommitOutcome::kAllCommitted)) << t;
  }
  ASSERT_TRUE(db_.ExecDirect(&log_, u"SELECT name FROM tblfilestat"));
  const test_support::RowSet rows = test_support::ReadRows(db_);
  ASSERT_TRUE(db_.ResetStatement(&log_, false));
  std::set<std::string> names;
  std::multiset<std::string> contents;
  for (const test_support::Row& row : rows) {
    names.insert(row[0].value_or(""));
    contents.insert(test_support::ReadFile(store.path() + "/" + row[0].value_or("")));
  }
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kThreads * kUploads));
  EXPECT_EQ(names.size(), rows.size());
  std::multiset<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int u = 0; u < kUploads; ++u) expected.insert("content " + std::to_string(t) + " " + std::to_string(u));
  }
  EXPECT_EQ(contents, expected);
  EXPECT_TRUE(std::filesystem::is_empty(uploads.path()));
  // The finisher keeps the journals it emptied, at most one per saver that
  // used it, and deletes them at its end.
  std::size_t kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(store.path() + "/" + kJournalFolder)) {
    EXPECT_EQ(std::filesystem::file_size(entry.path()), 0u) << entry.path();
    ++kept;
  }
  EXPECT_LE(kept, static_cast<std::size_t>(kThreads / 2));
  finisher.reset();
  EXPECT_TRUE(std::filesystem::is_empty(store.path() + "/" + kJournalFolder));
}

}  // namespace
}  // namespace vantorel
