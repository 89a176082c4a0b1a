// The web counters of an instance brought up on a cluster of its own with the
// canonical definitions and its real file stores, its web site listening on
// loopback: a static file, an actions request, a compressed answer and a
// stored file's download, each asked over HTTP, land in the counters of
// their kind alone, read as the statistics read them; and a reading that
// clears the users seen empties them.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "basic_credentials.h"
#include "certificates/listeners/listener_registry.h"
#include "filestores/store_manager.h"
#include "instance_preparation_live.h"
#include "loopback_port.h"
#include "main_loop_world.h"
#include "password_test_digests.h"
#include "server/instance/instance_store_upgrade_host.h"
#include "server_core/process/http_worker_hooks.h"
#include "users/user_manager.h"
#include "users/user_table.h"
#include "web/site/web_server.h"
#include "web/web_statistics.h"
#include "web/workers/http_worker.h"
#include "workers/worker_test_support.h"

namespace vantorel {
namespace {

constexpr char kWebStatLogin[] = "webstat";
constexpr char kWebStatPassword[] = "WebStat-pass 1";

// The system user (key 0, whose records the document requests write) as the
// one account, with a password the client knows, stored as the instance's
// default SHA-512 digest.
std::unique_ptr<UserTable> WebStatAccountTable() {
  UserTextLengths lengths = DefaultUserTextLengths();
  lengths[static_cast<std::size_t>(UserText::kLoginName)] = 8;
  lengths[static_cast<std::size_t>(UserText::kLanguage)] = 8;
  const NSquemot::DigestType digest = NSquemot::DigestTypeOf(EVP_sha512());
  const std::size_t digest_size = NSquemot::DigestSize(digest);
  auto table = std::make_unique<UserTable>(1, lengths, digest_size);
  UserColumns& columns = table->columns();
  columns.keys[0] = 0;
  columns.roles[0] = 1;
  columns.divisions[0] = 1;
  columns.mail_profiles[0] = kNoMailProfile;
  test_support::PutUserText(columns, UserText::kLoginName, 0, NSquemot::ToUtf16(kWebStatLogin));
  test_support::PutUserText(columns, UserText::kLanguage, 0, u"cs");
  const std::vector<unsigned char> stored =
      test_support::Expected(digest, test_support::Utf16Le(NSquemot::ToUtf16(kWebStatPassword)));
  std::copy(stored.begin(), stored.end(), columns.digests);
  table->BuildEntries(8, {}, {});
  return table;
}

// One request on a connection of its own: the whole answer.
std::string WebStatExchange(uint16_t port, const std::string& head, const std::string& body = {}) {
  test_support::RawClient client(port);
  EXPECT_TRUE(client.Connected());
  std::string bytes = head + "Host: 127.0.0.1\r\nConnection: close\r\n";
  if (!body.empty()) bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  EXPECT_TRUE(client.Send(bytes + "\r\n" + body));
  return client.ReadToClose(std::chrono::seconds(60));
}

// The value of head line `name` (with its colon and space), empty without.
std::string WebStatHeader(const std::string& answer, const std::string& name) {
  const std::size_t end = answer.find("\r\n\r\n");
  const std::size_t at = answer.find("\r\n" + name);
  if (at == std::string::npos || at > end) return {};
  const std::size_t from = at + 2 + name.size();
  return answer.substr(from, answer.find("\r\n", from) - from);
}

// The counters a request may move: the totals and the five download fields.
struct WebStatCounts {
  uint64_t requests = 0;
  uint64_t frequests = 0;
  uint64_t xmlrequests = 0;
  uint64_t compressed = 0;
  uint64_t download = 0;
  uint64_t xmldownload = 0;
  uint64_t soapdownload = 0;
  uint64_t filedownload = 0;
  uint64_t bigdownload = 0;
  bool operator==(const WebStatCounts&) const = default;
};

WebStatCounts CountsOf(const WebStatistics& s) {
  return {s.requests,    s.frequests,    s.xmlrequests,  s.compressed, s.download,
          s.xmldownload, s.soapdownload, s.filedownload, s.bigdownload};
}

std::ostream& operator<<(std::ostream& out, const WebStatCounts& c) {
  return out << "{requests " << c.requests << ", frequests " << c.frequests << ", xmlrequests " << c.xmlrequests
             << ", compressed " << c.compressed << ", download " << c.download << ", xmldownload " << c.xmldownload
             << ", soapdownload " << c.soapdownload << ", filedownload " << c.filedownload << ", bigdownload "
             << c.bigdownload << "}";
}

class WebStatisticsOverHttp : public InstancePreparationLive {
 protected:
  // The process's connection workers, as the program starts them before its
  // instances; the listener registry is left as it was for what runs next.
  static void SetUpTestSuite() {
    InstancePreparationLive::SetUpTestSuite();
    InstallProcessHttpWorkers();
    ASSERT_TRUE(InstalledHttpWorkerHooks().start_first());
  }
  static void TearDownTestSuite() {
    const HttpWorkerHooks& workers = InstalledHttpWorkerHooks();
    workers.stop();
    EXPECT_TRUE(test_support::Eventually([&workers] { return workers.count() == 0; }));
    ProcessListenerRegistry().StopEvent().Reset();
    InstancePreparationLive::TearDownTestSuite();
  }
};

TEST_F(WebStatisticsOverHttp, EachAnswerLandsInTheCountersOfItsKind) {
  const test_support::TemporaryDirectory folders;
  for (const char* folder : {"store", "save", "uploads", "www"})
    std::filesystem::create_directories(folders.path() + "/" + folder);
  const std::string plain = "<p>a counted page</p>";
  std::string big;  // above the compression's lower limit, and compressible
  while (big.size() < 4000) big += "<p>a page the site answers compressed</p>\n";
  std::ofstream(folders.path() + "/www/plain.htm", std::ios::binary) << plain;
  std::ofstream(folders.path() + "/www/big.htm", std::ios::binary) << big;
  // At the compression's upper limit: neither cached nor compressed.
  const std::string huge(6000, 'h');
  std::ofstream(folders.path() + "/www/huge.htm", std::ios::binary) << huge;
  const uint16_t port = test_support::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  more_config_ = "filesroot = " + folders.path() + "/store/\nsavefiledir = " + folders.path() +
                 "/save/\nextfilesroot = " + folders.path() + "/uploads/\nwebroot = " + folders.path() +
                 "/www/\nport = " + std::to_string(port) +
                 "\nips = 127.0.0.1\nsport = 0\ncertsource = none\nhostname = *\nallowguest = false\n"
                 "webcache = both\ncompression_max_size = 6000\n";
  store_manager_ = [](ServerInstance& instance) -> std::unique_ptr<StoreManager> {
    return MakeInstanceStoreManager(instance);
  };
  test_support::InstanceWorld world{{"Alpha"}};
  bool ran = false;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    // A file attached to the store with its records, as the system user.
    std::string reply;
    std::string messages;
    ASSERT_TRUE(RunDocumentRequest(*instance.app_context(), 1, false,
                                   "<save-file name=\"s.txt\" attach=\"true\">stored bytes</save-file>", reply,
                                   &messages))
        << reply << "\n"
        << messages;
    const std::size_t at = reply.find("path=\"files/");
    ASSERT_NE(at, std::string::npos) << reply;
    const std::string stored = reply.substr(at + 12, reply.find('"', at + 12) - at - 12);
    instance.app_context()->user_manager().ReplaceTable(WebStatAccountTable());

    auto* web = dynamic_cast<WebServer*>(instance.web_server());
    ASSERT_NE(web, nullptr);
    ASSERT_TRUE(web->SetUpListeners()) << Lines(world.log.captured);
    ASSERT_TRUE(test_support::Eventually([port] { return test_support::RawClient(port).Connected(); }));

    const std::string basic =
        "Authorization: " +
        test_support::BasicCredentials(std::string(kWebStatLogin) + ":" + std::string(kWebStatPassword)) + "\r\n";
    WebStatistics earlier;
    instance.WebStatisticsDelta(earlier, nullptr, false);  // the totals so far
    std::string cookie;                                    // the session the actions request opened
    // Each case: its request, and the counters its answer belongs in beside
    // one request, given the answer's Content-Length and all the bytes sent.
    struct Case {
      const char* name;
      std::function<std::string()> ask;
      WebStatCounts (*expected)(uint64_t length, uint64_t sent);
    };
    const Case cases[] = {
        {"a static file", [&] { return WebStatExchange(port, "GET /plain.htm HTTP/1.1\r\n"); },
         [](uint64_t length, uint64_t) { return WebStatCounts{.requests = 1, .frequests = 1, .download = length}; }},
        {"an actions request",
         [&] {
           return WebStatExchange(port, "POST /solve HTTP/1.1\r\nContent-Type: text/xml\r\n" + basic,
                                  "<request><uuid/></request>");
         },
         [](uint64_t length, uint64_t) {
           return WebStatCounts{.requests = 1, .xmlrequests = 1, .xmldownload = length};
         }},
        // "gzip" alone is shorter than the header's shortest value read.
        {"a compressed answer",
         [&] { return WebStatExchange(port, "GET /big.htm HTTP/1.1\r\nAccept-Encoding: gzip, deflate\r\n"); },
         [](uint64_t length, uint64_t) {
           return WebStatCounts{.requests = 1, .frequests = 1, .compressed = 1, .download = length};
         }},
        // Cached, the stored file's answer is counted by its head.
        {"a stored file's download",
         [&] {
           return WebStatExchange(port,
                                  "GET /files/" + stored + "?_ HTTP/1.1\r\n" + basic + "Cookie: " + cookie + "\r\n");
         },
         [](uint64_t length, uint64_t) {
           return WebStatCounts{.requests = 1, .frequests = 1, .filedownload = length};
         }},
        // Too large for the cache, the file is streamed: every byte sent,
        // head included, is counted as streamed, and its head in no other
        // total.
        {"a streamed file", [&] { return WebStatExchange(port, "GET /huge.htm HTTP/1.1\r\n"); },
         [](uint64_t, uint64_t sent) { return WebStatCounts{.requests = 1, .frequests = 1, .bigdownload = sent}; }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string answer = c.ask();
      const std::string name = c.name;
      if (name == "a static file") {
        EXPECT_TRUE(answer.ends_with(plain)) << answer;
      } else if (name == "an actions request") {
        EXPECT_NE(answer.find("<uuid"), std::string::npos) << answer;
        const std::string set = WebStatHeader(answer, "Set-Cookie: ");
        cookie = set.substr(0, set.find(';'));
        EXPECT_EQ(cookie.rfind("csession=", 0), 0U) << answer;
      } else if (name == "a compressed answer") {
        EXPECT_EQ(WebStatHeader(answer, "Content-Encoding: "), "deflate") << answer.substr(0, answer.find("\r\n\r\n"));
      } else if (name == "a stored file's download") {
        EXPECT_TRUE(answer.ends_with("stored bytes")) << answer;
      } else {
        EXPECT_TRUE(answer.ends_with(huge)) << answer.substr(0, answer.find("\r\n\r\n"));
      }
      ASSERT_EQ(test_support::StatusOf(answer), 200) << answer;
      const std::string length_text = WebStatHeader(answer, "Content-Length: ");
      ASSERT_FALSE(length_text.empty()) << answer;
      const uint64_t length = std::strtoull(length_text.c_str(), nullptr, 10);
      EXPECT_EQ(length, answer.size() - answer.find("\r\n\r\n") - 4);
      WebStatistics now;
      instance.WebStatisticsDelta(now, &earlier, false);
      EXPECT_EQ(CountsOf(now), c.expected(length, answer.size()));
      WebStatistics totals;
      instance.WebStatisticsDelta(totals, nullptr, false);
      earlier = totals;
    }

    // The login is the one user seen; a reading that clears still reports
    // it, the next one none.
    WebStatistics cleared;
    instance.WebStatisticsDelta(cleared, &earlier, true);
    EXPECT_EQ(cleared.uniq_users, 1U);
    WebStatistics after;
    instance.WebStatisticsDelta(after, &earlier, false);
    EXPECT_EQ(after.uniq_users, 0U);
    ran = true;
  })) << Lines(world.log.captured);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vantorel
