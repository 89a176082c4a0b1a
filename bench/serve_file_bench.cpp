// The file answer of a site from its page cache into a socket that drops the
// bytes: a 1 KB file as it is, and a 100 KB text file for a client that
// accepts gzip (the compressed form is kept beside the cached file, so only
// the first answer deflates). Each reports the allocations one answer makes.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "certificates/configs/certificate_environment.h"
#include "counting_allocator.h"
#include "database/database.h"
#include "discarding_socket.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "null_log.h"
#include "server_core/settings/server_settings.h"
#include "web/response/ranges.h"
#include "web/response/response_output.h"
#include "web/site/web_server.h"
#include "web/site/web_site_host.h"

namespace {

using vantorel::HttpRequest;

// A host with just enough behind it to serve files: fixed answers for the server's state, null for
// services such as users, actions and scripts, and real mutexes for the locks. It keeps a
// reference to the settings, so they must outlive it.
class BenchHost final : public vantorel::WebSiteHost {
 public:
  explicit BenchHost(const vantorel::ServerSettings& settings) : settings_(settings) {}
  const vantorel::ServerSettings* Settings() const override { return &settings_; }
  NSquemot::GeneralLog& Log() override { return log_; }
  // The mutex is recursive, so a thread that already holds this lock can take it again without
  // blocking itself. The archive database has a mutex of its own.
  std::unique_lock<std::recursive_timed_mutex> LockMainDatabase() override {
    return std::unique_lock<std::recursive_timed_mutex>(main_);
  }
  std::unique_lock<std::recursive_timed_mutex> LockArchiveDatabase() override {
    return std::unique_lock<std::recursive_timed_mutex>(archive_);
  }
  bool IsStarted() const override { return true; }
  bool IsStopping() const override { return false; }
  std::shared_mutex& StartupLock() override { return startup_; }
  // The answer shares one string made with the host, so a lookup copies a pointer and allocates
  // nothing that would show in the counts. Any extension but txt gets null.
  std::shared_ptr<const std::string> FindMimeType(std::u16string_view extension) const override {
    return extension == u"txt" ? text_ : nullptr;
  }
  void LearnMimeType(std::u16string_view /*extension*/, std::string_view /*type*/) override {}
  // Reports success without opening a socket, since the benchmark calls ServeFile directly and no
  // client connects.
  bool OpenSiteListeners(vantorel::ListenerSite*, bool, bool) override { return true; }
  void CloseSiteListeners(vantorel::ListenerSite*) override {}
  const vantorel::CertificateEnvironment& Certificates() override { return certificates_; }
  vantorel::UserOAuthTokens* OAuthTokens() override { return nullptr; }
  bool IsServing() const override { return true; }
  const vantorel::DefinitionContext* ReadyDefinitions() const override { return nullptr; }
  NSquemot::ReadHoldable* UserCache() override { return nullptr; }
  vantorel::UserManager* Users() override { return nullptr; }
  vantorel::OAuthClientContext* OAuthClients() override { return nullptr; }
  vantorel::OAuthTokenCache* ExternalOAuthTokens() override { return nullptr; }
  vantorel::ActionHost* Actions() override { return nullptr; }
  vantorel::ServiceCallExecutor* ServiceCalls() override { return nullptr; }
  vantorel::StoredFiles* Stores() override { return nullptr; }
  vantorel::ScriptPageEngine* ScriptEngine() override { return nullptr; }
  // Nothing here saves documents.
  bool RunTriggerProcedures(vantorel::Database& /*main*/, const vantorel::TriggerList& /*triggers*/,
                            NSquemot::GeneralLog* /*log*/) override {
    return false;
  }

 private:
  const vantorel::ServerSettings& settings_;
  bench_support::NullLog log_;
  std::recursive_timed_mutex main_;
  std::recursive_timed_mutex archive_;
  std::shared_mutex startup_;
  vantorel::CertificateEnvironment certificates_;
  std::shared_ptr<const std::string> text_ = std::make_shared<const std::string>("text/plain");
};

// A temporary web root with two text files and a server over it. The constructor writes the files
// and completes the settings before it builds the server, and ready stays false if the folder
// cannot be made or the listeners cannot be set up.
struct Site {
  Site() {
    // mkdtemp replaces the X characters in place, so the name has to be a writable array and not a
    // string literal.
    char made[] = "/tmp/vantorel-serve-bench-XXXXXX";
    if (::mkdtemp(made) == nullptr) return;
    folder = made;
    Write("small.txt", 1024);
    Write("large.txt", std::size_t{100} * 1024);
    // The root ends with a slash because the paths given to Serve, such as small.txt, start
    // without one.
    settings.webroot = NSquemot::ToUtf16(folder + "/");
    settings.compression = 8;
    // Both files, at 1024 and 102400 bytes, lie within these size limits, so what separates the
    // two benchmarks is the file and the coding the client accepts.
    settings.compression_min_size = 200;
    settings.compression_max_size = 10'485'760;
    settings.max_web_cache_size = 0xFFFFFFFFU;
    settings.SetFlag(vantorel::flag::webcache_static, true);
    // The host refers to this object's settings member, and the server then takes ownership of the
    // host.
    auto host = std::make_unique<BenchHost>(settings);
    web = std::make_unique<vantorel::WebServer>(std::move(host));
    ready = web->SetUpListeners();
  }
  ~Site() {
    // The server goes first, while the settings and the files it was serving still exist. The
    // files go before the folder because rmdir removes only an empty one.
    web.reset();
    std::remove((folder + "/small.txt").c_str());
    std::remove((folder + "/large.txt").c_str());
    ::rmdir(folder.c_str());
  }
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // Text-like bytes that compress the way a page does.
  void Write(const char* name, std::size_t size) {
    std::string content;
    content.reserve(size);
    // Whole lines are added until the size is reached, and the excess is then cut. For 1024 bytes,
    // ten lines of 17 bytes and 48 of 18 make 1034, and resize drops the last 10. Line numbers
    // start again at 0 after 996.
    for (std::size_t i = 0; content.size() < size; ++i) content += "line " + std::to_string(i % 997) + " of a page\n";
    content.resize(size);
    if (FILE* out = std::fopen((folder + "/" + name).c_str(), "wb")) {
      std::fwrite(content.data(), 1, content.size(), out);
      std::fclose(out);
    }
  }

  std::string folder;
  bench_support::NullLog log;
  // The settings source takes the address of log, so log is declared above it. The server is
  // declared below and would be destroyed before both.
  vantorel::ServerSettings settings{vantorel::SettingsSource{&log, "/nonexistent-vantorel-bench/", "absent", false}};
  std::unique_ptr<vantorel::WebServer> web;
  bool ready = false;
};

// The shared body of both benchmarks. Each call builds its own site before the timed loop, so the
// first answer of a call meets a cache that no earlier call has filled, while later answers can
// reuse what it left.
void Serve(benchmark::State& state, const std::u16string& path, uint8_t coding) {
  Site site;
  if (!site.ready) {
    state.SkipWithError("the site did not start");
    return;
  }
  vantorel::DiscardingSocket socket;
  std::vector<char> buffer(vantorel::kFileBufferSize);
  std::size_t cursor = 0;
  // The output works on the vector's own storage, so the vector must be neither resized nor
  // destroyed while output is in use.
  vantorel::ResponseOutput output(socket, buffer.data(), buffer.size(), cursor);
  NSquemot::RequestContext identity(nullptr);
  std::unique_ptr<vantorel::Database> database;
  HttpRequest request(false);
  // Room for the path is set aside once, so assigning the short file name on each pass reuses it.
  request.path.reserve(64);
  std::size_t allocations = 0;
  uint64_t answers = 0;
  for (auto _ : state) {
    // The request object is reused, so its fields are set again on each pass and an answer does
    // not depend on what the previous one left in them.
    request.method_flags = vantorel::kMethodComplete | vantorel::kMethodGet;
    request.protocol_flags = vantorel::kProtocolHttp11;
    request.target_flags = vantorel::kTargetHost;
    request.endpoint_flags = 0;
    request.path = path;
    request.reply_extension = {};
    request.reply_length = 0;
    request.reply_coding = vantorel::kCodingNone;
    request.accepted_coding = coding;
    // The counter is read right before and after the answer, which keeps the allocations of
    // setting up the request out of the sum. Flush is part of the answer and runs only if
    // ServeFile succeeded.
    const std::size_t before = bench_support::allocation_count.load(std::memory_order_relaxed);
    const bool served = site.web->ServeFile(output, request, identity, true, database) && output.Flush();
    allocations += bench_support::allocation_count.load(std::memory_order_relaxed) - before;
    if (!served) {
      state.SkipWithError("the answer failed");
      return;
    }
    ++answers;
  }
  // This is an average over the answers of one call, the first one included, so its extra work
  // weighs less as iterations grow: 50 additional allocations add 0.5 over 100 answers and 0.05
  // over 1000. The divisor of 1 avoids dividing by zero when nothing was served.
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(answers == 0 ? 1 : answers));
}

void BM_ServeCached1KB(benchmark::State& state) { Serve(state, u"small.txt", vantorel::kCodingNone); }
void BM_ServeCached100KBGzip(benchmark::State& state) { Serve(state, u"large.txt", vantorel::kCodingGzip); }

BENCHMARK(BM_ServeCached1KB);
BENCHMARK(BM_ServeCached100KBGzip);

}  // namespace

BENCHMARK_MAIN();
