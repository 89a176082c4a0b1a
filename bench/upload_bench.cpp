// Browser uploads over loopback, on the private PostgreSQL cluster: a form
// with one 64 MiB file, and 200 forms of one 64 KiB file each, every form
// on a connection of its own, received by the upload receiver (a body over
// 1 MiB into its unnamed temporary), taken apart and stored through the
// journalled save with its two records (the journal's tail left to a
// finisher, as the default `async_file_tran` has it; the staging on the
// instance's kept threads), answered with one byte. Beside it
// the reference: the same bytes received over a loopback connection and
// written to a new file with one fsync. The large file reports bytes per
// second, the small ones files per second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_cluster.h"
#include "bench_folder.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "filestores/file_move_finisher.h"
#include "filestores/staging_threads.h"
#include "filestores/store_manager.h"
#include "foundation/net/socket.h"
#include "foundation/text/utf.h"
#include "smoke.h"
#include "system_procedures/system_procedure_fixture.h"
#include "web/upload/upload_answer.h"
#include "web/upload/upload_receiver.h"

namespace vantorel {
namespace {

// A database of this process's own: two runs at once (a pair's sides, two
// builders) would otherwise drop and fill each other's tables.
const char16_t* DatabaseName() {
  static const std::u16string name = u"vt_upload_bench_" + NSquemot::ToUtf16(std::to_string(::getpid()));
  return name.c_str();
}
constexpr std::string_view kBoundary = "vtBenchBoundary";
const std::size_t kLargeSize = bench_support::Sized<std::size_t>(64u << 20, 2u << 20);
const std::size_t kSmallSize = 64u << 10;
const int kSmallCount = bench_support::Sized(200, 5);

BenchFolder& Folder() {
  static BenchFolder folder;
  return folder;
}

std::string StoreRoot() { return Folder().path() + "/store"; }
std::string ReferenceRoot() { return Folder().path() + "/reference"; }

// The store's tables and the four procedures an upload and the store's
// loading call, as the generator writes them for PostgreSQL.
bool Prepare() {
  std::filesystem::create_directories(StoreRoot());
  std::filesystem::create_directories(ReferenceRoot());
  if (!CreateFreshBenchDatabase(DatabaseName())) return false;
  BenchClusterParams cluster;
  Database db(cluster.params, DatabaseName());
  if (!db.IsConnected() ||
      !RunBenchSql(db,
                   u"CREATE TABLE tblfiles (name varchar(260), uid bigint, dt timestamp, filename varchar(260), "
                   u"sys boolean)") ||
      !RunBenchSql(
          db,
          u"CREATE TABLE tblfilestat (name character varying(260) PRIMARY KEY, size bigint NOT NULL, crc bigint NOT "
          u"NULL, first timestamp NOT NULL, last timestamp NOT NULL, hits bigint NOT NULL, sid bigint NOT NULL, vod "
          u"bigint NOT NULL, opt boolean, deleted timestamp, prevent timestamp)") ||
      !RunBenchSql(db, u"CREATE INDEX ci_tblfilestat_stem ON tblfilestat (lower(left(name, 29)))") ||
      !RunBenchSql(db,
                   u"CREATE TABLE tblstores (sid bigint PRIMARY KEY, name varchar(128), path varchar(260), crdt "
                   u"timestamp, chdt timestamp, prior bigint, reserve bigint)") ||
      !RunBenchSql(db, u"INSERT INTO tblstores VALUES (0, 'Bench', '" + NSquemot::ToUtf16(StoreRoot()) +
                           u"/', LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 0)")) {
    return false;
  }
  test_support::SystemProcedureModel model;
  if (!model.Generate(kDialectPostgreSql)) return false;
  const test_support::Texts texts = model.MainProcedures();
  for (const char16_t* name : {u"praddstfile", u"praddfile", u"prgetstores", u"prgetstmax"}) {
    if (!RunBenchSql(db, test_support::CreateText(texts, name))) return false;
  }
  return true;
}

// A form with one file of `size` bytes, and the file's bytes (letters).
std::string Form(std::size_t size) {
  std::string form = "--" + std::string(kBoundary) +
                     "\r\nContent-Disposition: form-data; name=\"inpName\"; filename=\"bench.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n";
  const std::size_t start = form.size();
  form.resize(start + size);
  for (std::size_t i = 0; i < size; ++i) form[start + i] = static_cast<char>('a' + (i * 7) % 26);
  form += "\r\n--" + std::string(kBoundary) + "--\r\n";
  return form;
}

// A listening socket on an ephemeral port of 127.0.0.1.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      address.sin_port = 0;
    }
    address_ = address;
  }
  ~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool valid() const { return address_.sin_port != 0; }
  const sockaddr_in& address() const { return address_; }
  int Accept(sockaddr_in& peer) const {
    socklen_t length = sizeof peer;
    return ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  sockaddr_in address_{};
};

// Sends `form` `count` times, each on a connection of its own, waiting for
// the one-byte answer; false at the first failure.
bool SendForms(const sockaddr_in& address, const std::string& form, int count) {
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    for (std::size_t sent = 0; ok && sent < form.size();) {
      const ssize_t step = ::send(fd, form.data() + sent, form.size() - sent, MSG_NOSIGNAL);
      ok = step > 0;
      if (ok) sent += static_cast<std::size_t>(step);
    }
    char answer = 0;
    ok = ok && ::recv(fd, &answer, 1, 0) == 1 && answer == 'k';
    if (fd >= 0) ::close(fd);
    if (!ok) return false;
  }
  return true;
}

bool Answer(int fd) { return ::send(fd, "k", 1, MSG_NOSIGNAL) == 1; }

class BenchUploadSite final : public UploadSite {
 public:
  bool BindUploadCaller(HttpRequest& /*request*/, NSquemot::RequestContext& /*identity*/,
                        NSquemot::AbstractSocket* /*socket*/) override {
    return true;
  }
  std::string UploadStoreRoot() override { return StoreRoot(); }
  UploadSlots& upload_slots() override { return slots_; }

 private:
  UploadSlots slots_{16};
};

class StoreTarget final : public UploadTarget {
 public:
  StoreTarget(NumberedStoreManager& stores, Database& main) : stores_(stores), main_(main) {}
  ReceivedUploadError Store(const ReceivedUpload& upload, std::u16string& url) override {
    NewStoredFile stored;
    const ReceivedUploadError error = StoreReceivedUpload(stores_, main_, nullptr, upload, stored,
                                                          NSquemot::SystemFileMoveCalls(), &finisher_, &staging_);
    if (error == ReceivedUploadError::kNone) {
      url = stored.file_name;
      stored_.push_back(NSquemot::ToUtf8(stored.full_path));
    }
    return error;
  }
  void LearnMimeType(std::u16string_view /*extension*/, std::string_view /*type*/) override {}
  // Removes the files stored so far (outside the timing), once the
  // finisher is done with them.
  void Forget() {
    finisher_.Drain();
    for (const std::string& path : stored_) (void)::unlink(path.c_str());  // best effort: the folder goes at exit
    stored_.clear();
  }

 private:
  NumberedStoreManager& stores_;
  Database& main_;
  std::vector<std::string> stored_;
  FileMoveFinisher finisher_;
  StagingThreads staging_;
};

// Ours: each form received, taken apart and stored as a connection worker
// does it.
void UploadForms(benchmark::State& state, std::size_t size, int count) {
  BenchClusterParams cluster;
  Database db(cluster.params, DatabaseName());
  NumberedStoreManager stores(u"files/", nullptr);
  std::string path = "files/";
  if (!db.IsConnected() || !stores.LoadStores(db, path, nullptr) || !stores.LoadCounters(db, path, nullptr)) {
    state.SkipWithError("cannot load the store");
    return;
  }
  const LoopbackListener listener;
  if (!listener.valid()) {
    state.SkipWithError("cannot listen on loopback");
    return;
  }
  const std::string form = Form(size);
  BenchUploadSite site;
  const UploadReceiver receiver(site);
  StoreTarget target(stores, db);
  const std::optional<std::string> no_page;
  for (auto _ : state) {
    bool sent = false;
    std::thread client([&] { sent = SendForms(listener.address(), form, count); });
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
      sockaddr_in peer{};
      const int fd = listener.Accept(peer);
      if (fd < 0) {
        ok = false;
        break;
      }
      NSquemot::Socket socket(nullptr);
      socket.Attach(fd, peer);
      HttpRequest request(false);
      request.content_length = static_cast<int32_t>(form.size());
      request.boundary = kBoundary;
      NSquemot::RequestContext identity{nullptr};
      uint8_t keep_alive = 1;
      (void)receiver.ReceiveUpload(request, nullptr, 0, &socket, identity, keep_alive);
      ok = request.upload_body != nullptr &&
           AnswerUpload(request.upload_body->bytes(), request.boundary, UploadOptions{}, 7, target, no_page,
                        request.upload_body->file(), request.upload_body->delimiters())
                   .status == 200 &&
           Answer(fd);
      request.upload_body.reset();
      (void)socket.Close();  // the client has its answer; how the close went changes nothing
    }
    client.join();
    if (!ok || !sent) {
      state.SkipWithError("an upload failed");
      break;
    }
    state.PauseTiming();
    target.Forget();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size) * count);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

// The reference: the same bytes read from the connection into a new file,
// flushed once.
void ReceiveToFiles(benchmark::State& state, std::size_t size, int count) {
  const LoopbackListener listener;
  if (!listener.valid()) {
    state.SkipWithError("cannot listen on loopback");
    return;
  }
  const std::string form = Form(size);
  std::vector<char> buffer(64 << 10);
  for (auto _ : state) {
    bool sent = false;
    std::thread client([&] { sent = SendForms(listener.address(), form, count); });
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
      sockaddr_in peer{};
      const int connection = listener.Accept(peer);
      const std::string name = ReferenceRoot() + "/" + std::to_string(i);
      const int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ok = connection >= 0 && file >= 0;
      for (std::size_t got = 0; ok && got < form.size();) {
        const ssize_t step = ::recv(connection, buffer.data(), std::min(buffer.size(), form.size() - got), 0);
        ok = step > 0 && ::write(file, buffer.data(), static_cast<std::size_t>(step)) == step;
        if (ok) got += static_cast<std::size_t>(step);
      }
      ok = ok && ::fsync(file) == 0 && Answer(connection);
      if (file >= 0) ::close(file);
      if (connection >= 0) ::close(connection);
    }
    client.join();
    if (!ok || !sent) {
      state.SkipWithError("a transfer failed");
      break;
    }
    state.PauseTiming();
    for (int i = 0; i < count; ++i) (void)::unlink((ReferenceRoot() + "/" + std::to_string(i)).c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size) * count);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

void BM_UploadLargeFile(benchmark::State& state) { UploadForms(state, kLargeSize, 1); }
void BM_ReferenceLargeFile(benchmark::State& state) { ReceiveToFiles(state, kLargeSize, 1); }
void BM_UploadSmallFiles(benchmark::State& state) { UploadForms(state, kSmallSize, kSmallCount); }
void BM_ReferenceSmallFiles(benchmark::State& state) { ReceiveToFiles(state, kSmallSize, kSmallCount); }

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("upload_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "upload_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::Prepare()) {
    std::fprintf(stderr, "upload_bench: cannot prepare the store's tables and procedures\n");
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  struct Registered {
    const char* name;
    void (*function)(benchmark::State&);
  };
  const Registered registered[] = {{"BM_UploadLargeFile", vantorel::BM_UploadLargeFile},
                                   {"BM_ReferenceLargeFile", vantorel::BM_ReferenceLargeFile},
                                   {"BM_UploadSmallFiles", vantorel::BM_UploadSmallFiles},
                                   {"BM_ReferenceSmallFiles", vantorel::BM_ReferenceSmallFiles}};
  for (const Registered& bench : registered) {
    benchmark::RegisterBenchmark(bench.name, bench.function)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vantorel::DropBenchDatabase(vantorel::DatabaseName());
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}
