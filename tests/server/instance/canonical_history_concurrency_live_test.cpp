// Eight threads list the same canonical invoice at once through the
// context's get-history on the instance's own cluster: the history
// procedure runs once (as the server's statement log shows) and every
// reply is the same. While they keep listing, another thread files a new
// version, and the next list shows it.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/history/history_stamp.h"
#include "instance_preparation_live.h"
#include "local_time_zone.h"
#include "statement_log.h"

namespace vantorel {
namespace {

constexpr int kCanonicalListers = 8;
constexpr int kRoundsWhileFiling = 5;
constexpr char kInvoiceListRequest[] = "<get-history><list dkey='1' type='invoice'/></get-history>";

// The server log's statements from byte `from` on, all connections alike
// (each request opens its own).
std::vector<std::string> LoggedStatements(const std::string& path, std::uintmax_t from) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(from));
  std::vector<std::string> sent;
  std::string line;
  while (std::getline(file, line)) {
    if (line.find("LOG:  ") != std::string::npos) sent.push_back(line);
  }
  return sent;
}

using CanonicalHistoryListers = InstancePreparationLive;

TEST_F(CanonicalHistoryListers, EightThreadsReadTheVersionsOnceAndAFiledVersionShowsNext) {
  const NSquemot::LocalTimeZone zone("Europe/Prague");
  test_support::InstanceWorld world{{"Alpha"}};
  bool listed = false;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> archive = Owner(kArchive);
    for (const char16_t* sql : {
             u"INSERT INTO rt_invoice (__histdt__, pdk, number, issue_date, due_date, total, note, credit_number, "
             u"xc_del, xc_arch, xc_crdt, xc_crtm, xc_chdt, xc_chtm, xc_auth, xc_lauth) VALUES ('2026-01-01 07:00:00', "
             u"1, 1001, '2026-01-01', '2026-01-15', 1210.5, 'first', 0, false, false, '2026-01-01', "
             u"'1900-01-01 08:00:00', '2026-01-01', '1900-01-01 08:00:00', 0, 0)",
             u"CALL pt_invoice(NULL, 1, '2026-01-10 08:00:05', '2026-01-10', '2026-01-10 08:00:05', 0)",
         }) {
      ASSERT_TRUE(archive->ExecDirect(nullptr, sql)) << NSquemot::ToUtf8(sql);
      ASSERT_TRUE(archive->ResetStatement(nullptr, false));
    }
    const long first = QueryInt(*archive, u"SELECT min(__histid__)::integer FROM ht_invoice WHERE dkey = 1");
    const std::string version = QueryText(*archive, u"SELECT version FROM ht_invoice WHERE dkey = 1 LIMIT 1");
    const std::string stored = "<invoice dkey=\"1\" id=\"" + std::to_string(first) +
                               "\" date=\"2026-01-10\" time=\"09:00:05\" author=\"0\" version=\"" + version + "\"/>";
    const std::string one = "<history-list>" + stored + "</history-list>";
    // 1781000000 is 2026-06-09 10:13:20 UTC, in Prague summer time.
    const std::string two = "<history-list>" + stored + "<invoice dkey=\"1\" id=\"" + std::to_string(first + 1) +
                            "\" date=\"2026-06-09\" time=\"12:13:20\" author=\"3\" version=\"v2\"/></history-list>";

    ASSERT_FALSE(cluster_->server_log.empty());
    const std::uintmax_t log_start = std::filesystem::file_size(cluster_->server_log);
    std::vector<std::string> replies(kCanonicalListers);
    std::vector<char> results(kCanonicalListers, 0);
    {
      std::atomic<int> ready{0};
      std::vector<std::thread> listers;
      listers.reserve(kCanonicalListers);
      for (int i = 0; i < kCanonicalListers; ++i) {
        listers.emplace_back([&, i]() {
          ready.fetch_add(1);
          while (ready.load() < kCanonicalListers) std::this_thread::yield();
          const auto at = static_cast<std::size_t>(i);
          results[at] = RunDocumentRequest(context, 1, false, kInvoiceListRequest, replies[at]) ? 1 : 0;
        });
      }
      for (std::thread& lister : listers) lister.join();
    }
    for (int i = 0; i < kCanonicalListers; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(results[static_cast<std::size_t>(i)], 1);
      EXPECT_EQ(replies[static_cast<std::size_t>(i)], one);
    }
    const std::vector<std::string> statements = LoggedStatements(cluster_->server_log, log_start);
    EXPECT_EQ(test_support::Occurrences(statements, "ph_invoice("), 1U) << ::testing::PrintToString(statements);

    // Listing goes on while a version is filed: each reply is one list or
    // the other, never a mix, the list after the filing shows it, and the
    // history procedure is not run again.
    auto* invoices = dynamic_cast<DocumentCache*>(context.FindDocumentType(u"invoice")->documents.get());
    ASSERT_NE(invoices, nullptr);
    Document* document = invoices->Find(1);
    ASSERT_NE(document, nullptr);
    std::atomic<bool> filed{false};
    std::atomic<int> odd{0};
    std::vector<std::thread> listers;
    listers.reserve(kCanonicalListers);
    for (int i = 0; i < kCanonicalListers; ++i) {
      listers.emplace_back([&]() {
        for (int round = 0; round < kRoundsWhileFiling; ++round) {
          const bool after = filed.load();
          std::string reply;
          const bool ran = RunDocumentRequest(context, 1, false, kInvoiceListRequest, reply);
          if (!ran || (reply != two && (after || reply != one))) odd.fetch_add(1);
        }
      });
    }
    std::thread filer([&]() {
      const timespec at{1781000000, 0};
      const HistoryStamp stamp(false, nullptr, {}, false, &at);
      FileVersionEntry(*document, stamp, first + 1, 3, nullptr, u"v2");
      filed.store(true);
    });
    filer.join();
    for (std::thread& lister : listers) lister.join();
    EXPECT_EQ(odd.load(), 0);
    std::string after;
    EXPECT_TRUE(RunDocumentRequest(context, 1, false, kInvoiceListRequest, after));
    EXPECT_EQ(after, two);
    EXPECT_EQ(test_support::Occurrences(LoggedStatements(cluster_->server_log, log_start), "ph_invoice("), 1U);
    listed = true;
  })) << Lines(world.log.captured);
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace vantorel
