// The instance's file stores as its web site reaches them, on the real store
// manager and the store procedures the generators install on the private
// PostgreSQL cluster: the stored file a request names, the names that never
// reach the database or a path, the record of a changed file, and the
// store roots the site's own files must stay out of; and the site's file
// answer itself sending a stored file over a socket and bringing its record
// up to date.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filestores/store_manager.h"
#include "foundation/crypto/crc64.h"
#include "foundation/identity/request_context.h"
#include "foundation/net/socket.h"
#include "foundation/text/utf.h"
#include "instance_fakes.h"
#include "server/instance/instance_site_host.h"
#include "server/instance/instance_store_upgrade_host.h"
#include "server/instance/server_instance.h"
#include "server_core/settings/server_settings.h"
#include "system_procedure_live_fixture.h"
#include "temporary_directory.h"
#include "web/request/http_request.h"
#include "web/response/ranges.h"
#include "web/response/response_output.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgNameWithoutLayout = 1000909;

class StoredFilesLive : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    if (HasFatalFailure()) return;
    world_.WriteConfig("Alpha",
                       "con_log = false\nevent_log = false\nfile_log = false\ndsn = " + NSquemot::ToUtf8(dsn_) +
                           "\ndbase = " + NSquemot::ToUtf8(name_) + "\ndb_userid = " + NSquemot::ToUtf8(user_) +
                           "\ndb_password = " + NSquemot::ToUtf8(password_) + "\n");
  }

  std::string StoreRoot(int64_t id) const { return folders_.path() + "/s" + std::to_string(id) + "/"; }
  void InsertStore(int64_t id) {
    std::filesystem::create_directories(StoreRoot(id));
    const std::u16string sid = NSquemot::ToUtf16(std::to_string(id));
    Run(db_, (u"INSERT INTO tblstores (sid, name, path, crdt, chdt, prior, reserve) VALUES (" + sid + u", 'S" + sid +
              u"', '" + NSquemot::ToUtf16(StoreRoot(id)) + u"', LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 0)")
                 .c_str());
  }
  void InsertStoredName(const std::u16string& name, int64_t store, int64_t size, int64_t crc) {
    Run(db_, (u"INSERT INTO tblfilestat (name, size, crc, first, last, hits, sid, vod) VALUES ('" + name + u"', " +
              NSquemot::ToUtf16(std::to_string(size)) + u", " + NSquemot::ToUtf16(std::to_string(crc)) +
              u", LOCALTIMESTAMP, LOCALTIMESTAMP, 0, " + NSquemot::ToUtf16(std::to_string(store)) + u", 0)")
                 .c_str());
  }

  // The instance over the real store manager, its stores loaded.
  std::unique_ptr<InstanceOwner> StartWithStores() {
    InstanceEnvironment environment = world_.Environment();
    environment.seams.store_manager = [](ServerInstance& instance) { return MakeInstanceStoreManager(instance); };
    auto instance = std::make_unique<InstanceOwner>(ServerInstance::Create("vantorel_Alpha", std::move(environment)));
    std::string path;
    EXPECT_NE((*instance)->store_manager(), nullptr);
    if ((*instance)->store_manager() != nullptr) {
      EXPECT_TRUE((*instance)->store_manager()->LoadStores(db_, path, &log_)) << test_support::Joined(log_);
    }
    return instance;
  }
  // Whether the record of `name` holds `size` and `crc`.
  bool RecordHolds(const std::u16string& name, uint64_t size, uint64_t crc) {
    return QueryInt(db_, (u"SELECT count(*)::integer FROM tblfilestat WHERE name = '" + name + u"' AND size = " +
                          NSquemot::ToUtf16(std::to_string(size)) + u" AND crc = " +
                          NSquemot::ToUtf16(std::to_string(static_cast<int64_t>(crc))))
                             .c_str()) == 1;
  }

  test_support::InstanceWorld world_{{"Alpha"}};
  test_support::TemporaryDirectory folders_;
};

uint64_t StoredFilesLiveCrc(const std::string& bytes) {
  uint64_t crc = NSquemot::kCrc64Start;
  NSquemot::Crc64(crc, bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()));
  return ~crc;
}

// What a client read of one answer: its status line's number, and its body.
struct StoredFilesLiveAnswer {
  bool served = false;
  int status = 0;
  std::string head;
  std::string body;
};

// Asks the site's file answer for `path` below the out-file prefix, over one
// end of a socket pair whose other end a reader drains.
StoredFilesLiveAnswer AskStoredFile(WebServer& web, const std::u16string& path) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
  NSquemot::Socket socket(nullptr);
  socket.Attach(ends[0], sockaddr_in{});
  std::string arrived;
  std::thread reader([&arrived, peer = ends[1]] {
    char chunk[65536];
    for (;;) {
      const ssize_t got = ::read(peer, chunk, sizeof chunk);
      if (got <= 0) break;
      arrived.append(chunk, static_cast<std::size_t>(got));
    }
  });
  HttpRequest request(false);
  request.method_flags = static_cast<uint8_t>(kMethodComplete | kMethodGet);
  request.protocol_flags = kProtocolHttp11;
  request.target_flags = static_cast<uint8_t>(kTargetHost | kTargetOutFile);
  request.path = path;
  std::vector<char> buffer(kFileBufferSize);
  std::size_t cursor = 0;
  ResponseOutput output(socket, buffer.data(), buffer.size(), cursor);
  NSquemot::RequestContext identity(nullptr);
  std::unique_ptr<Database> main_database;
  StoredFilesLiveAnswer answer;
  answer.served = web.ServeFile(output, request, identity, true, main_database) && output.Flush();
  (void)socket.Close();
  reader.join();
  ::close(ends[1]);
  const std::size_t end = arrived.find("\r\n\r\n");
  if (end == std::string::npos || arrived.size() < 12) return answer;
  answer.status = std::stoi(arrived.substr(9, 3));
  answer.head = arrived.substr(0, end);
  answer.body = arrived.substr(end + 4);
  return answer;
}

TEST_F(StoredFilesLive, TheSiteReachesStoredFilesThroughTheirRecords) {
  InsertStore(0);
  InsertStore(3);
  InsertStoredName(u"000000000/000000000/000000001.pdf", 3, 12, 77);
  InsertStoredName(u"000000000/000000000/000000004/../../x", 3, 1, 1);
  const std::unique_ptr<InstanceOwner> owner = StartWithStores();
  ASSERT_FALSE(HasFailure());
  ServerInstance& instance = **owner;
  // A store added after the load is not one the manager knows.
  InsertStore(9);
  InsertStoredName(u"000000000/000000000/000000002", 9, 5, 5);

  InstanceSiteHost host(instance);
  StoredFiles* stores = host.Stores();
  ASSERT_NE(stores, nullptr);
  const struct {
    const char* what;
    std::u16string asked;
    bool found;
    std::string path;
  } cases[] = {
      {"a stored file", u"000000000/000000000/000000001.pdf", true, StoreRoot(3) + "000000000/000000000/000000001.pdf"},
      {"its stem with another extension: the record's name", u"000000000/000000000/000000001.txt", true,
       StoreRoot(3) + "000000000/000000000/000000001.pdf"},
      {"no record", u"000000000/000000000/000000003", false, ""},
      {"a store that is not loaded", u"000000000/000000000/000000002", false, ""},
      {"a record whose name climbs", u"000000000/000000000/000000004", false, ""},
      {"the placeholder", u"999999999/999999999/999999999", false, ""},
      {"a climbing request", u"../000000000/000000000/000000001.pdf", false, ""},
  };
  std::unique_ptr<Database> main;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoredFileInfo info;
    bool found = !c.found;
    ASSERT_TRUE(stores->GetStoreFile(main, c.asked, info, found)) << test_support::Joined(world_.log.captured);
    EXPECT_EQ(found, c.found);
    if (c.found) {
      EXPECT_EQ(info.path, c.path);
      EXPECT_EQ(info.size, 12U);
      EXPECT_EQ(info.crc, 77U);
    }
  }
  ASSERT_NE(main, nullptr);  // the first look-up opened the connection
  EXPECT_EQ(world_.log.captured.Texts(kMsgNameWithoutLayout),
            std::vector<std::string>{"000000000/000000000/000000004/../../x"});

  ASSERT_TRUE(stores->UpdateStoreFile(main, u"000000000/000000000/000000001.pdf", 20, 99));
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tblfilestat WHERE size = 20 AND crc = 99 AND NOT opt"), 1);
  EXPECT_FALSE(stores->UpdateStoreFile(main, u"../x", 20, 99));

  EXPECT_TRUE(stores->IsInsideStore(NSquemot::ToUtf16(StoreRoot(0) + "000000000/a.txt"), 0));
  EXPECT_TRUE(stores->IsInsideStore(NSquemot::ToUtf16(StoreRoot(3) + "000000000/000000000/000000001.pdf"), 0));
  EXPECT_FALSE(stores->IsInsideStore(NSquemot::ToUtf16(StoreRoot(9) + "x.txt"), 0));  // not loaded
  EXPECT_FALSE(stores->IsInsideStore(NSquemot::ToUtf16(folders_.path() + "/other.txt"), 0));
}

// The site's file answer over the real manager: the stored file reaches the
// client whole, and a record that no longer matches the file on disk gets its
// real size and CRC-64, as the check mode asks.
TEST_F(StoredFilesLive, TheFileAnswerSendsAStoredFileAndBringsItsRecordUpToDate) {
  InsertStore(3);
  const std::string other = "other bytes";
  struct Case {
    const char* what;
    uint8_t mode;
    std::string content;
    int64_t recorded_size;  // -1: the content's
    uint64_t recorded_crc;
    bool updated;
  };
  const Case cases[] = {
      {"crc, the record matches", kFileCrcCrc, "a stored letter", -1, StoredFilesLiveCrc("a stored letter"), false},
      {"crc, another CRC-64", kFileCrcCrc, "a changed letter", -1, StoredFilesLiveCrc(other), true},
      {"crc, a CRC-64 with its top bit set", kFileCrcCrc, std::string(70000, 'z'), -1, 0x8000000000000001ULL, true},
      {"size, another size", kFileCrcSize, "a longer letter than recorded", 4, StoredFilesLiveCrc(other), true},
      {"size, the same size: the CRC-64 is not read", kFileCrcSize, "same size", -1, 5, false},
      {"none, another size and CRC-64", kFileCrcNone, "unchecked", -1, 5, false},
  };
  std::vector<std::u16string> names;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string name = "000000000/000000000/00000000" + std::to_string(i + 1) + ".txt";
    std::filesystem::create_directories(StoreRoot(3) + "000000000/000000000");
    std::ofstream(StoreRoot(3) + name, std::ios::binary) << c.content;
    names.push_back(NSquemot::ToUtf16(name));
    const int64_t size = c.recorded_size < 0 ? static_cast<int64_t>(c.content.size()) : c.recorded_size;
    InsertStoredName(names.back(), 3, size, static_cast<int64_t>(c.recorded_crc));
  }
  const std::unique_ptr<InstanceOwner> instance = StartWithStores();
  ASSERT_FALSE(HasFailure());
  ServerSettings& settings = *(*instance)->settings();
  settings.SetFlag(flag::webcache_files, true);  // the check runs as the file enters the page cache
  WebServer web(std::make_unique<InstanceSiteHost>(**instance));
  (void)web.SetUpListeners();  // it listens nowhere; the page cache is what the answer needs
  ASSERT_NE(web.page_cache(), nullptr);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    settings.file_crc_behaviour = c.mode;
    const StoredFilesLiveAnswer answer = AskStoredFile(web, names[i]);
    EXPECT_TRUE(answer.served);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, c.content);
    EXPECT_NE(answer.head.find("Content-Length: " + std::to_string(c.content.size()) + "\r\n"), std::string::npos)
        << answer.head;
    const uint64_t size = c.recorded_size < 0 ? c.content.size() : static_cast<uint64_t>(c.recorded_size);
    if (c.updated) {
      EXPECT_TRUE(RecordHolds(names[i], c.content.size(), StoredFilesLiveCrc(c.content)));
    } else {
      EXPECT_TRUE(RecordHolds(names[i], size, c.recorded_crc));
    }
  }
  // A name the store has no record of is not found.
  EXPECT_EQ(AskStoredFile(web, u"000000000/000000000/000000099.txt").status, 404);
}

}  // namespace
}  // namespace vantorel
