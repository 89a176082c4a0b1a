// Request paths through the parser's decoding and normalisation, the zone
// look-up it makes, and the URL mapping, over a fixed table of directories
// and zones; the same bytes also go to the mapping directly, as actions
// hand it their own paths. A mapped path always stays beneath the root it
// answers (no NUL, no ".." above it), a root is one of the table's
// directories, a path in the protected directory is always in its zone,
// and an item page is one of the two the table names.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "certificates/configs/certificate_environment.h"
#include "certificates/listeners/listener_registry.h"
#include "database/database.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "fuzz_expect.h"
#include "server_core/settings/server_settings.h"
#include "users/user_entry.h"
#include "web/request/http_request.h"
#include "web/request/request_parser.h"
#include "web/site/web_server.h"
#include "web/site/web_site_host.h"

namespace vantorel {
namespace {

class SilentLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t /*id*/, const char* /*text*/) override { return 0; }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

// The least a WebServer needs to be built and to map paths: settings, a log, locks and
// certificates are real objects, while most other services answer null or false. The settings are
// only borrowed, so they must outlive the host.
class Host final : public WebSiteHost {
 public:
  explicit Host(const ServerSettings* settings) : settings_(settings), certificates_(registry_) {}
  const ServerSettings* Settings() const override { return settings_; }
  NSquemot::GeneralLog& Log() override { return log_; }
  // Both database locks take the same mutex. It is recursive, so one thread can hold the main and
  // the archive lock together without blocking itself.
  std::unique_lock<std::recursive_timed_mutex> LockMainDatabase() override {
    return std::unique_lock<std::recursive_timed_mutex>(mutex_);
  }
  std::unique_lock<std::recursive_timed_mutex> LockArchiveDatabase() override {
    return std::unique_lock<std::recursive_timed_mutex>(mutex_);
  }
  bool IsStarted() const override { return true; }
  bool IsStopping() const override { return false; }
  std::shared_mutex& StartupLock() override { return startup_; }
  std::shared_ptr<const std::string> FindMimeType(std::u16string_view /*extension*/) const override { return nullptr; }
  void LearnMimeType(std::u16string_view /*extension*/, std::string_view /*type*/) override {}
  bool OpenSiteListeners(ListenerSite* /*site*/, bool /*plain*/, bool /*tls*/) override { return false; }
  void CloseSiteListeners(ListenerSite* /*site*/) override {}
  const CertificateEnvironment& Certificates() override { return certificates_; }
  UserOAuthTokens* OAuthTokens() override { return nullptr; }
  bool IsServing() const override { return true; }
  const DefinitionContext* ReadyDefinitions() const override { return nullptr; }
  NSquemot::ReadHoldable* UserCache() override { return nullptr; }
  UserManager* Users() override { return nullptr; }
  OAuthClientContext* OAuthClients() override { return nullptr; }
  OAuthTokenCache* ExternalOAuthTokens() override { return nullptr; }
  ActionHost* Actions() override { return nullptr; }
  ServiceCallExecutor* ServiceCalls() override { return nullptr; }
  StoredFiles* Stores() override { return nullptr; }
  ScriptPageEngine* ScriptEngine() override { return nullptr; }
  // Nothing here saves documents.
  bool RunTriggerProcedures(Database& /*main*/, const TriggerList& /*triggers*/,
                            NSquemot::GeneralLog* /*log*/) override {
    return false;
  }

 private:
  const ServerSettings* settings_;
  SilentLog log_;
  std::recursive_timed_mutex mutex_;
  std::shared_mutex startup_;
  // Must stay declared before certificates_, which is constructed from it; members are built in
  // declaration order.
  ListenerRegistry registry_;
  CertificateEnvironment certificates_;
};

// The directories' paths: a mapped file's root is one of them, with the
// user's folder behind the user-map one.
constexpr std::array<std::u16string_view, 4> kRoots = {u"/srv/docs", u"/srv/secret", u"/srv/home/u", u"/srv/mixed"};
// The first is the webroot and varnik_path set in World joined together, the second the homepage
// of the "site" directory exactly as the table writes it. Change them together with those settings
// and the table.
constexpr std::u16string_view kItemPages[] = {u"/srv/www/varnik/base.vnp", u"site.vnp"};

// kRoots, kItemPages and the zone id 5 tested in FuzzOne all depend on this text. The docs path
// ends with a slash here while its entry in kRoots does not, so the root length reported for it
// must leave the slash out. "mixed" has both an item and a path.
constexpr char kTable[] =
    "<vdd>"
    "<virtual-dir><mapped-to value=\"docs\"/><path value=\"/srv/docs/\"/><homepage value=\"index.htm\"/>"
    "</virtual-dir>"
    "<virtual-dir><mapped-to value=\"secret\"/><path value=\"/srv/secret\"/></virtual-dir>"
    "<virtual-dir><mapped-to value=\"home\"/><path value=\"/srv/home\"/><user-map value=\"true\"/></virtual-dir>"
    "<virtual-dir><mapped-to value=\"app\"/><varnik value=\"1\"/></virtual-dir>"
    "<virtual-dir><mapped-to value=\"site\"/><varnik value=\"2\"/><homepage value=\"site.vnp\"/></virtual-dir>"
    "<virtual-dir><mapped-to value=\"mixed\"/><varnik value=\"3\"/><path value=\"/srv/mixed\"/></virtual-dir>"
    "<security-zone><mapped-to value=\"secret\"/><user value=\"5\"/></security-zone>"
    "<security-zone><mapped-to value=\"varnik\"/><user value=\"auth\"/></security-zone>"
    "</vdd>";

// Builds the fixed site once: the table goes through a temporary file into the web server's
// directories, and one user is made whose folder is "u".
struct World {
  World() {
    char pattern[] = "/tmp/vantorel-zone-fuzz-XXXXXX";
    // mkdtemp fills in the pattern and returns a pointer to that same array, so made stays usable
    // until the constructor ends.
    const char* made = mkdtemp(pattern);
    Expect(made != nullptr, "no temporary directory");
    directory = std::string(made) + "/";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Load runs.
    std::ofstream(directory + "fuzz.vdd") << kTable;
    settings = std::make_unique<ServerSettings>(SettingsSource{&log, directory, "fuzz", false});
    settings->SetFlag(flag::virtuals_in_db, false);
    settings->webroot = u"/srv/www/";
    settings->varnik_path = u"varnik/base.vnp";
    settings->homepage = u"varnik/base.vnp";
    web = std::make_unique<WebServer>(std::make_unique<Host>(settings.get()));
    Database unused;
    Expect(web->virtual_directories().Load(unused, unused), "the table does not load");
    // The table is in memory by now. The file goes first because rmdir removes only an empty
    // directory.
    std::remove((directory + "fuzz.vdd").c_str());
    rmdir(made);
    // The other three units stay zero, so the text is "u" in a column four units wide. With the
    // "home" directory it gives the root "/srv/home/u" in kRoots.
    folder[0] = u'u';
    columns.texts[static_cast<std::size_t>(UserText::kFolder)] = folder.data();
    columns.widths[static_cast<std::size_t>(UserText::kFolder)] = static_cast<uint32_t>(folder.size());
    user = std::make_unique<UserEntry>(columns, 0);
  }

  SilentLog log;
  std::string directory;
  std::unique_ptr<ServerSettings> settings;
  std::unique_ptr<WebServer> web;
  // columns keeps a raw pointer into this array, so the array must stay in place as long as
  // columns and user are used.
  std::array<char16_t, 4> folder{};
  UserColumns columns;
  std::unique_ptr<UserEntry> user;
};

World& TheWorld() {
  // Built on the first input and never deleted, so no destructor of it runs at process exit.
  static World* world = new World();  // lives for the process
  return *world;
}

// Whether the segments behind the root never climb above it: each ".."
// (either separator) ends a level, and there must be one to end.
bool StaysBeneath(std::u16string_view rest) {
  if (rest.find(u'\0') != std::u16string_view::npos) return false;
  // The number of levels below the root so far. It is tested at every "..", not just at the end:
  // "/a/../b" goes 1, 0, 1 and passes, while "/../a" reaches -1 and fails although it would end at
  // 0.
  long depth = 0;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && rest[end] != u'/' && rest[end] != u'\\') ++end;
    const std::u16string_view segment = rest.substr(start, end - start);
    if (segment == u"..") {
      // Empty segments and "." leave the depth alone, so "/a//./.." still ends at 0.
      if (--depth < 0) return false;
    } else if (!segment.empty() && segment != u".") {
      ++depth;
    }
    // Steps over the separator. For the last segment this gives size + 1, which ends the loop; a
    // start equal to size is still valid for substr and yields an empty segment.
    start = end + 1;
  }
  return true;
}

// Maps the path once without a user and once with the table's user, since the user-map directory
// depends on who asks. An answer of length 0 means no file and is accepted.
void CheckMapping(World& world, std::u16string_view path, HttpRequest& request) {
  for (const UserEntry* user :
       {static_cast<const UserEntry*>(nullptr), static_cast<const UserEntry*>(world.user.get())}) {
    std::u16string file;
    bool is_file = false;
    bool download = false;
    // A value no correct answer has: it is neither 0 nor the length of any entry in kRoots, so a
    // mapping that names a file but leaves root unset fails a check below.
    std::size_t root = 99;
    const std::size_t length = world.web->MapUrlToFile(path, file, user, &is_file, &download, &request, &root);
    Expect(length == file.size(), "the answer is not the file path's length");
    if (length == 0) continue;
    // Root 0 marks a file that lies in none of the directories, so the whole path must equal one
    // of the item pages.
    if (root == 0) {
      bool known = false;
      for (const std::u16string_view page : kItemPages) known = known || file == page;
      Expect(known, "a file without a root is not an item page");
      continue;
    }
    Expect(root <= file.size(), "the root is longer than the file path");
    // For "/srv/docs/a.txt" with root 9 the head is "/srv/docs" and the rest "/a.txt". The head
    // must match a directory in full, so a root one unit off fails.
    const std::u16string_view head = std::u16string_view(file).substr(0, root);
    bool known = false;
    for (const std::u16string_view directory : kRoots) known = known || head == directory;
    Expect(known, "the root is none of the directories");
    Expect(StaysBeneath(std::u16string_view(file).substr(root)), "a mapped path leaves its root");
  }
}

// Folds only A to Z in text; lower has to be given in lower case already, or its capitals never
// match.
bool StartsNoCaseAscii(std::u16string_view text, std::u16string_view lower) {
  if (text.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char16_t unit = text[i];
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    if (unit != lower[i]) return false;
  }
  return true;
}

void FuzzOne(std::string_view bytes) {
  World& world = TheWorld();

  // As a request target.
  RequestSite site;
  site.zones = world.web.get();
  // The bytes are inserted raw, so a space or line break in them can end the target early, add
  // header lines or begin another request. That is why the queue is walked below instead of one
  // request being expected.
  const std::string head = "GET /" + std::string(bytes) + " HTTP/1.1\r\nHost: a\r\n\r\n";
  HttpRequestQueue queue;
  NSquemot::RequestContext identity(nullptr);
  PendingInput pending;
  uint8_t keep_alive = 0;
  (void)ParseRequest(site, head.data(), static_cast<int64_t>(head.size()), queue, nullptr, identity, nullptr, pending,
                     keep_alive);
  for (const auto& request : queue) {
    if ((request->protocol_flags & kProtocolMalformed) != 0) continue;
    const std::u16string path = request->path;
    // The path is compared without a leading slash and with either separator. The separator is
    // part of the match, so "secrets/a" is not held to the zone.
    if (StartsNoCaseAscii(path, u"secret/") || StartsNoCaseAscii(path, u"secret\\")) {
      // 5 is the user value the table gives the "secret" zone.
      Expect((request->target_flags & kTargetZoneUser) != 0 && request->zone_id == 5,
             "a path of the protected directory passes its zone");
    }
    CheckMapping(world, path, *request);
  }

  // As a path an action hands over.
  HttpRequest direct(false);
  // Here the bytes skip the parser, so the mapping sees separators, dots and NULs that request
  // decoding might have changed or refused, and must keep the same bounds by itself.
  CheckMapping(world, NSquemot::ToUtf16(bytes), direct);
}

}  // namespace
}  // namespace vantorel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantorel::FuzzOne(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
