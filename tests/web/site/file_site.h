#pragma once
// A site over a temporary web root ("www" in the test's directory, so that a
// file beside it lies just outside the root) whose file answer is driven
// directly: one request record per answer into a recording socket, and the
// answer parsed back into status, headers and body.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "database/database.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "response/recording_socket.h"
#include "server_core/settings/server_settings.h"
#include "web/response/ranges.h"
#include "web/response/response_output.h"
#include "web/site/web_server.h"
#include "web_site_fixture.h"

namespace vantorel::test_support {

inline constexpr int64_t kFileTime = 1'600'000'000;  // Sun, 13 Sep 2020 12:26:40 GMT

struct Answer {
  bool served = false;
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::size_t sent = 0;  // every byte written, head included

  bool Has(const std::string& name) const { return headers.count(name) != 0; }
  std::string Header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

inline Answer Parse(const std::string& sent) {
  Answer answer;
  const std::size_t end = sent.find("\r\n\r\n");
  if (end == std::string::npos || sent.size() < 12) return answer;
  answer.status = std::stoi(sent.substr(9, 3));
  std::size_t line = sent.find("\r\n") + 2;
  while (line < end) {
    const std::size_t next = sent.find("\r\n", line);
    const std::string text = sent.substr(line, next - line);
    const std::size_t colon = text.find(':');
    std::string name = text.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    answer.headers[name] = text.substr(colon + 2);
    line = next + 2;
  }
  answer.body = sent.substr(end + 4);
  return answer;
}

// What differs between requests of the tables.
struct Ask {
  std::u16string path = {};
  std::u16string query = {};
  bool head = false;
  std::vector<std::pair<int64_t, int64_t>> ranges = {};
  int64_t if_modified_since = 0;
  int64_t if_unmodified_since = 0;
  int64_t if_range = 0;
  uint8_t accepted_coding = kCodingNone;
  uint8_t target_flags = 0;
};

inline std::string Pattern(std::size_t size) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return text;
}

class FileSite {
 public:
  FileSite() {
    ServerSettings& s = *world.settings;
    s.compression = 8;
    s.compression_min_size = 200;
    s.compression_max_size = 10'485'760;
    s.max_web_cache_size = 0xFFFFFFFFU;
    s.SetFlag(flag::webcache_static, true);
    s.SetFlag(flag::webcache_files, false);
    s.homepage = u"index.htm";
    // The web root is a folder of the test's directory, so that a file
    // beside it lies just outside the root.
    (void)mkdir((world.directory / "www").c_str(), 0755);
    s.webroot = NSquemot::ToUtf16(world.directory / "www/");
    auto type = [](const char* text) { return std::make_shared<const std::string>(text); };
    world.host->mime_types = {{u"txt", type("text/plain")},
                              {u"htm", type("text/html")},
                              {u"pdf", type("application/pdf")},
                              {u"vnp", type("text/html")}};
    ok = world.web->SetUpListeners();
  }

  std::string Root() const { return world.directory / "www"; }
  // Writes `name` below the web root with the test's fixed last-write time.
  std::string Put(const std::string& name, const std::string& content, int64_t time = kFileTime) {
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) Folder(name.substr(0, slash));
    std::string path = world.directory.Write("www/" + name, content);
    const timespec times[2] = {{time, 0}, {time, 0}};
    (void)utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }
  void Folder(const std::string& name) { (void)mkdir((Root() + "/" + name).c_str(), 0755); }
  void SetCacheverify(uint8_t mode) {
    auto& byte = world.settings->flags[static_cast<std::size_t>(FlagByte::kCache)];
    byte = static_cast<uint8_t>((byte & ~flag::kCacheverifyMask) | mode);
  }
  // Files of the web root go through the page cache or straight from disk.
  void Cached(bool on) { world.settings->SetFlag(flag::webcache_static, on); }

  Answer Get(const Ask& ask) {
    HttpRequest request(false);
    request.method_flags = static_cast<uint8_t>(kMethodComplete | (ask.head ? kMethodHead : kMethodGet));
    request.protocol_flags = kProtocolHttp11;
    request.target_flags = static_cast<uint8_t>(kTargetHost | ask.target_flags);
    request.path = ask.path;
    request.query = ask.query;
    request.ranges = ask.ranges;
    request.if_modified_since = ask.if_modified_since;
    request.if_unmodified_since = ask.if_unmodified_since;
    request.if_range = ask.if_range;
    request.accepted_coding = ask.accepted_coding;
    RecordingSocket socket;
    std::vector<char> buffer(kFileBufferSize);
    std::size_t cursor = 0;
    ResponseOutput output(socket, buffer.data(), buffer.size(), cursor);
    NSquemot::RequestContext identity(nullptr);
    std::unique_ptr<Database> database;
    const bool served = world.web->ServeFile(output, request, identity, true, database);
    const bool flushed = output.Flush();
    Answer answer = Parse(socket.sent);
    answer.served = served && flushed;
    answer.sent = socket.sent.size();
    return answer;
  }

  SiteWorld world;
  bool ok = false;
};

// The body decoded with zlib's window bits for its coding.
inline std::string Inflate(const std::string& compressed, int window_bits) {
  z_stream stream{};
  if (inflateInit2(&stream, window_bits) != Z_OK) return "(init)";
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : "(broken)";
}

}  // namespace vantorel::test_support
