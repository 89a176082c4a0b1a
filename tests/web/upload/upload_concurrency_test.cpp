// Sixteen clients uploading a large file each at once, every upload on a
// thread and a database connection of its own as the connection workers
// run them: each body received into its temporary, taken apart and stored
// through one store manager. Every file gets a name of its own, is recorded
// once with its bytes, and nothing is left in ".upload"; memory grows by
// far less than the bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "discarding_socket.h"
#include "filestores/store_manager.h"
#include "foundation/text/utf.h"
#include "read_file.h"
#include "system_procedure_live_fixture.h"
#include "temporary_directory.h"
#include "web/upload/upload_answer.h"
#include "web/upload/upload_receiver.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define VANTOREL_UPLOAD_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define VANTOREL_UPLOAD_TEST_SANITIZED 1
#endif

namespace vantorel {
namespace {

constexpr int kClients = 16;
// Under a sanitizer every byte costs many times over: 2 MiB still takes the
// path of a body too large for memory.
#ifdef VANTOREL_UPLOAD_TEST_SANITIZED
constexpr std::size_t kFileSize = 2u << 20;
#else
constexpr std::size_t kFileSize = 8u << 20;
#endif
constexpr std::string_view kBoundary = "vtConcurrentBoundary";

// The file of client `client`: letters only, so no boundary can be in it.
char FileByte(int client, std::size_t at) { return static_cast<char>('a' + (at * 7 + client) % 26); }

std::string FileOf(int client) {
  std::string data(kFileSize, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = FileByte(client, i);
  return data;
}

// Hands out one client's form in blocks of 64 KiB, the file's bytes made as
// they are read, so that the test itself holds no body.
class FormSocket final : public DiscardingSocket {
 public:
  explicit FormSocket(int client)
      : client_(client),
        head_("--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"inpName\"; filename=\"c" +
              std::to_string(client) + ".bin\"\r\nContent-Type: application/octet-stream\r\n\r\n"),
        tail_("\r\n--" + std::string(kBoundary) + "--\r\n") {}

  std::size_t length() const { return head_.size() + kFileSize + tail_.size(); }

  int Read(char* buffer, int size, std::uint16_t /*polls*/, std::uint16_t /*extra_polls*/) override {
    const std::size_t count = std::min({static_cast<std::size_t>(size), std::size_t{65536}, length() - at_});
    if (count == 0) return -1;
    for (std::size_t i = 0; i < count; ++i, ++at_) {
      if (at_ < head_.size()) {
        buffer[i] = head_[at_];
      } else if (at_ < head_.size() + kFileSize) {
        buffer[i] = FileByte(client_, at_ - head_.size());
      } else {
        buffer[i] = tail_[at_ - head_.size() - kFileSize];
      }
    }
    return static_cast<int>(count);
  }

 private:
  int client_;
  std::string head_;
  std::string tail_;
  std::size_t at_ = 0;
};

class StoreSite final : public UploadSite {
 public:
  explicit StoreSite(std::string root) : root_(std::move(root)) {}
  bool BindUploadCaller(HttpRequest& /*request*/, NSquemot::RequestContext& /*identity*/,
                        NSquemot::AbstractSocket* /*socket*/) override {
    return true;
  }
  std::string UploadStoreRoot() override { return root_; }
  UploadSlots& upload_slots() override { return slots_; }

 private:
  std::string root_;
  UploadSlots slots_{kClients};
};

class ConnectionTarget final : public UploadTarget {
 public:
  ConnectionTarget(NumberedStoreManager& stores, Database& main) : stores_(stores), main_(main) {}
  ReceivedUploadError Store(const ReceivedUpload& upload, std::u16string& url) override {
    NewStoredFile stored;
    const ReceivedUploadError error = StoreReceivedUpload(stores_, main_, nullptr, upload, stored);
    url = stored.file_name;
    return error;
  }
  void LearnMimeType(std::u16string_view /*extension*/, std::string_view /*type*/) override {}

 private:
  NumberedStoreManager& stores_;
  Database& main_;
};

// Anonymous resident memory of this process, in bytes.
std::size_t ResidentAnonymous() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stoull(line.substr(8)) << 10;
  }
  return 0;
}

class LiveUploadsAtOnce : public test_support::LiveSystemProcedures {};

TEST_F(LiveUploadsAtOnce, SixteenClientsGetDistinctNamesAndOneRecordEach) {
  Build();
  const test_support::TemporaryDirectory store;
  Run(db_, u"DELETE FROM tblstores");
  Run(db_, (u"INSERT INTO tblstores (sid, name, path, crdt, chdt, prior, reserve) VALUES (0, 'S0', '" +
            NSquemot::ToUtf16(store.path()) + u"/', LOCALTIMESTAMP, LOCALTIMESTAMP, (-9223372036854775807 - 1), 0)")
               .c_str());
  NumberedStoreManager stores(u"files/", nullptr);
  std::string path = "files/";
  ASSERT_TRUE(stores.LoadStores(db_, path, &log_)) << test_support::Joined(log_);
  ASSERT_TRUE(stores.LoadCounters(db_, path, &log_)) << test_support::Joined(log_);
  // The connections are made before the clients start: what runs at once is
  // the uploading, not the driver's connect.
  std::vector<std::unique_ptr<Database>> connections;
  connections.reserve(kClients);
  for (int c = 0; c < kClients; ++c) {
    connections.push_back(std::make_unique<Database>());
    ASSERT_TRUE(connections.back()->Connect(scratch_params_, name_.c_str())) << c;
  }
  StoreSite site(store.path());
  const UploadReceiver receiver(site);
  const std::optional<std::string> page("<!--URL-->");
  std::vector<UploadAnswer> answers(kClients);
  std::atomic<bool> running{true};
  std::atomic<std::size_t> peak{0};
  const std::size_t before = ResidentAnonymous();
  std::thread sampler([&] {
    while (running.load()) {
      std::size_t now = ResidentAnonymous();
      std::size_t seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      FormSocket socket(c);
      HttpRequest request(false);
      request.content_length = static_cast<int32_t>(socket.length());
      request.boundary = kBoundary;
      NSquemot::RequestContext identity{nullptr};
      uint8_t keep_alive = 1;
      (void)receiver.ReceiveUpload(request, nullptr, 0, &socket, identity, keep_alive);
      if (request.upload_body == nullptr) return;
      ConnectionTarget target(stores, *connections[static_cast<std::size_t>(c)]);
      answers[static_cast<std::size_t>(c)] =
          AnswerUpload(request.upload_body->bytes(), request.boundary, UploadOptions{}, 7, target, page,
                       request.upload_body->file(), request.upload_body->delimiters());
    });
  }
  for (std::thread& client : clients) client.join();
  running = false;
  sampler.join();
  const std::size_t grown = peak.load() > before ? peak.load() - before : 0;
  RecordProperty("anonymous_memory_growth_kib", std::to_string(grown >> 10));

  std::set<std::string> urls;
  for (int c = 0; c < kClients; ++c) {
    SCOPED_TRACE("client " + std::to_string(c));
    const UploadAnswer& answer = answers[static_cast<std::size_t>(c)];
    ASSERT_EQ(answer.status, 200);
    ASSERT_EQ(answer.page.rfind("files/", 0), 0U) << answer.page;
    urls.insert(answer.page);
    EXPECT_TRUE(test_support::ReadFile(store / answer.page.substr(6)) == FileOf(c));
  }
  EXPECT_EQ(urls.size(), static_cast<std::size_t>(kClients));
  ASSERT_TRUE(db_.ExecDirect(&log_,
                             u"SELECT s.name, count(*) FROM tblfilestat s JOIN tblfiles f ON f.name = s.name "
                             u"GROUP BY s.name"));
  const test_support::RowSet rows = test_support::ReadRows(db_);
  ASSERT_TRUE(db_.ResetStatement(&log_, false));
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kClients));
  for (const test_support::Row& row : rows) {
    EXPECT_EQ(urls.count("files/" + row[0].value_or("")), 1U);
    EXPECT_EQ(row[1].value_or(""), "1");
  }
  EXPECT_TRUE(std::filesystem::is_empty(store / ".upload"));
  EXPECT_EQ(site.upload_slots().running(), 0U);
#ifndef VANTOREL_UPLOAD_TEST_SANITIZED
  // The bodies lie in files mapped read-only: none of their 128 MiB is held
  // in the process's own memory.
  EXPECT_LT(grown, std::size_t{64} << 20);
#endif
}

}  // namespace
}  // namespace vantorel
