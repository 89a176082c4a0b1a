// The file answer driven directly: a site over a temporary web root, one
// request record per answer, and a socket that records the bytes sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/database.h"
#include "file_site.h"
#include "foundation/crypto/crc64.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "response/recording_socket.h"
#include "server_core/settings/server_settings.h"
#include "web/pages/script_page_engine.h"
#include "web/pages/stored_files.h"
#include "web/response/ranges.h"
#include "web/response/response_head.h"
#include "web/response/response_output.h"
#include "web/site/web_server.h"
#include "web_site_fixture.h"

namespace vantorel {
namespace {

using test_support::Answer;
using test_support::Ask;
using test_support::FileSite;
using test_support::Inflate;
using test_support::kFileTime;
using test_support::Pattern;

TEST(ServeFile, TypesComeFromTheExtensionAndAnUnknownOneIsAnyType) {
  FileSite site;
  ASSERT_TRUE(site.ok);
  site.Put("a.txt", "text");
  site.Put("b.PDF.pdf", "%PDF");
  site.Put("c.xyz", "what");
  site.Put("noextension", "bare");
  struct Case {
    std::u16string path;
    const char* type;  // null: no Content-Type line
  };
  const Case cases[] = {
      {u"a.txt", "text/plain"}, {u"b.PDF.pdf", "application/pdf"}, {u"c.xyz", "*/*"}, {u"noextension", nullptr}};
  // The same table runs against both ways of answering, so a header built in one path and
  // forgotten in the other fails with the trace naming the pass and the path.
  for (bool cached : {true, false}) {
    site.Cached(cached);
    for (const Case& c : cases) {
      SCOPED_TRACE(NSquemot::ToUtf8(c.path) + (cached ? " cached" : " streamed"));
      const Answer answer = site.Get({.path = c.path});
      ASSERT_TRUE(answer.served);
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.Has("content-type"), c.type != nullptr);
      // A null type may only be checked for absence: comparing a std::string with a null char
      // pointer is undefined behaviour, so the value is looked at only when a type is expected.
      if (c.type != nullptr) {
        EXPECT_EQ(answer.Header("content-type"), c.type);
      }
      // Put is called without a time, so this fixed date rests on the default time the fixture
      // gives a file. A change of that default has to change this text too, and the one in the
      // HEAD case below.
      EXPECT_EQ(answer.Header("last-modified"), "Sun, 13 Sep 2020 12:26:40 GMT");
    }
  }
}

TEST(ServeFile, ConditionalRequestsAndHeadAnswerAlikeFromCacheAndDisk) {
  FileSite site;
  ASSERT_TRUE(site.ok);
  const std::string content = Pattern(1000);
  site.Put("f.txt", content);
  struct Case {
    const char* name;
    Ask ask;
    int status;
    std::string body;
  };
  // Times are compared to the second and equality counts as unchanged: If-Modified-Since at the
  // file time gives 304, one second earlier gives the whole file. Range ends are inclusive, so 10
  // to 19 is 10 bytes. A start of -100 means the last 100 bytes, from 1000 - 100 = 900. The
  // reversed pair 50, 10 is read as 10 to 50, which is 50 - 10 + 1 = 41 bytes. An If-Range date
  // that doesn't match the file drops the range and answers 200 with everything.
  const Case cases[] = {
      {"modified since the file time", {.if_modified_since = kFileTime}, 304, ""},
      {"modified since before", {.if_modified_since = kFileTime - 1}, 200, content},
      {"unmodified since before", {.if_unmodified_since = kFileTime - 1}, 412, ""},
      {"unmodified since the file time", {.if_unmodified_since = kFileTime}, 200, content},
      {"if-range older than the file", {.ranges = {{10, 19}}, .if_range = kFileTime - 1}, 200, content},
      {"if-range of the file time", {.ranges = {{10, 19}}, .if_range = kFileTime}, 206, content.substr(10, 10)},
      {"head", {.head = true}, 200, ""},
      {"suffix range", {.ranges = {{-100, kRangeToEnd}}}, 206, content.substr(900)},
      {"reversed range", {.ranges = {{50, 10}}}, 206, content.substr(10, 41)},
  };
  for (bool cached : {true, false}) {
    site.Cached(cached);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (cached ? " cached" : " streamed"));
      // The cases leave the path out because they share one file; it is filled into a copy, as the
      // table is const and is used again in the second pass.
      Ask ask = c.ask;
      ask.path = u"f.txt";
      const Answer answer = site.Get(ask);
      ASSERT_TRUE(answer.served);
      EXPECT_EQ(answer.status, c.status);
      EXPECT_EQ(answer.body, c.body);
      // The name is a char pointer, so one side is made a std::string to compare the characters
      // and not the addresses. HEAD sends no body, yet must announce the length a GET would have,
      // 1000.
      if (c.name == std::string("head")) {
        EXPECT_EQ(answer.Header("content-length"), "1000");
        EXPECT_EQ(answer.Header("last-modified"), "Sun, 13 Sep 2020 12:26:40 GMT");
      }
      // A partial answer announces the length of the part, 10 for bytes 10 to 19, while the full
      // size of the file appears only after the slash in Content-Range.
      if (c.status == 206) {
        EXPECT_EQ(answer.Header("content-length"), std::to_string(c.body.size()));
        EXPECT_NE(answer.Header("content-range").find("/1000"), std::string::npos);
      }
    }
  }
}

// The parts of a multipart/byteranges body: (Content-Range, data).
std::vector<std::pair<std::string, std::string>> Parts(const std::string& body, const std::string& boundary) {
  std::vector<std::pair<std::string, std::string>> parts;
  // The CRLF is part of the opening delimiter on purpose: the closing one carries two more dashes
  // in its place, so the loop below stops there by itself.
  const std::string start = "--" + boundary + "\r\n";
  std::size_t at = 0;
  while (body.compare(at, start.size(), start) == 0) {
    const std::size_t headers_end = body.find("\r\n\r\n", at);
    // 15 is the length of "Content-Range: ", so the value starts right after the space and runs to
    // the end of its header line.
    const std::size_t range_at = body.find("Content-Range: ", at) + 15;
    const std::string range = body.substr(range_at, body.find("\r\n", range_at) - range_at);
    // The search begins behind the blank line that ends the part's headers. The CRLF before a
    // delimiter belongs to the delimiter and not to the data, which is why it is included in the
    // search and left out of the part stored below.
    const std::size_t next = body.find("\r\n--" + boundary, headers_end + 4);
    parts.emplace_back(range, body.substr(headers_end + 4, next - headers_end - 4));
    // Skipping the two bytes of the CRLF puts the position on the dashes of the next delimiter,
    // where the loop condition expects it.
    at = next + 2;
  }
  // What remains must be exactly the closing delimiter, with nothing behind it. Otherwise the
  // parts already collected are thrown away, so a badly ended body shows up in the caller as a
  // wrong number of parts.
  if (body.substr(at) != "--" + boundary + "--") parts.clear();
  return parts;
}

// The announced length has to cover the delimiters and part headers as well as the data, so it is
// compared with the size of the whole body. The request also accepts a coding, and the answer must
// still come without Content-Encoding. The open range 200 to the end is expected back with its end
// resolved, as 200-999/1000, and 800 bytes of data.
TEST(ServeFile, TwoRangesMakeAMultipartBodyOfTheAnnouncedLength) {
  FileSite site;
  ASSERT_TRUE(site.ok);
  const std::string content = Pattern(1000);
  site.Put("r.txt", content);
  for (bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "cached" : "streamed");
    site.Cached(cached);
    const Answer answer = site.Get({.path = u"r.txt", .ranges = {{0, 99}, {200, kRangeToEnd}}, .accepted_coding = 4});
    ASSERT_TRUE(answer.served);
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(answer.Header("content-length"), std::to_string(answer.body.size()));
    EXPECT_FALSE(answer.Has("content-encoding"));
    const std::string type = answer.Header("content-type");
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_EQ(type.substr(0, prefix.size()), prefix);
    const auto parts = Parts(answer.body, type.substr(prefix.size()));
    ASSERT_EQ(parts.size(), 2U);
    EXPECT_EQ(parts[0], std::make_pair(std::string("bytes 0-99/1000"), content.substr(0, 100)));
    EXPECT_EQ(parts[1], std::make_pair(std::string("bytes 200-999/1000"), content.substr(200)));
  }
}

// Three full buffers and 17 bytes make sure the copy loop runs several times and ends on a partly
// filled buffer. The range starts at 1000, off a buffer boundary, so an offset applied to the
// first read only, or to each read again, would garble the body.
TEST(ServeFile, ARangeLongerThanTheOutputBufferArrivesWhole) {
  FileSite site;
  ASSERT_TRUE(site.ok);
  const std::string content = Pattern(3 * kFileBufferSize + 17);
  site.Put("big.txt", content);
  struct Case {
    const char* name;
    uint32_t compression_max_size;  // 0: held in memory whatever its size
  };
  for (const Case& c : {Case{"streamed", 1000}, Case{"from memory", 0}}) {
    SCOPED_TRACE(c.name);
    site.world.settings->compression_max_size = c.compression_max_size;
    const Answer answer = site.Get({.path = u"big.txt", .ranges = {{1000, kRangeToEnd}}});
    ASSERT_TRUE(answer.served);
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(answer.body.size(), content.size() - 1000);
    // The bodies are compared inside EXPECT_TRUE so that a failure doesn't print two texts of
    // several buffers each; the size check above already tells a short answer from a garbled one.
    EXPECT_TRUE(answer.body == content.substr(1000));
    const Answer whole = site.Get({.path = u"big.txt"});
    EXPECT_TRUE(whole.body == content);
  }
}

TEST(ServeFile, DirectoriesHomePagesAndScriptLookalikes) {
  FileSite site;
  ASSERT_TRUE(site.ok);
  site.Folder("sub");
  site.Put("sub/index.htm", "<p>sub home</p>");
  site.Put("index.htm", "<p>site home</p>");
  site.Put("a.vnp/b.vnp", "plain");
  site.Put("Složka/x.txt", "x");
  struct Case {
    std::u16string path;
    int status;
    std::string body;
    std::string location;
    bool no_cache;
    std::string type;
  };
  // The folder a.vnp and the file b.vnp in it test how script pages are recognised. No engine is
  // set in this site, and page.vnp in ScriptPagesRunThroughTheEngine gets 501 in that state, so
  // the 200 with the file's own text shows that this path is answered as a plain file.
  const Case cases[] = {
      {u"sub", 308, "", "/sub/", false, ""},
      {u"sub/", 200, "<p>sub home</p>", "", true, "text/html"},
      {u"Složka", 308, "", "/Slo%C5%BEka/", false, ""},
      {u"", 200, "<p>site home</p>", "", true, "text/html"},
      {u"a.vnp/b.vnp", 200, "plain", "", false, "text/html"},
      {u"missing.htm", 404, std::string(kNotFoundBody), "", false, "text/html"},
  };
  for (bool cached : {true, false}) {
    site.Cached(cached);
    for (const Case& c : cases) {
      SCOPED_TRACE(NSquemot::ToUtf8(c.path) + (cached ? " cached" : " streamed"));
      const Answer answer = site.Get({.path = c.path});
      ASSERT_TRUE(answer.served);
      EXPECT_EQ(answer.status, c.status);
      EXPECT_EQ(answer.body, c.body);
      EXPECT_EQ(answer.Header("location"), c.location);
      EXPECT_EQ(answer.Has("pragma"), c.no_cache);
      EXPECT_EQ(answer.Header("content-type"), c.type);
    }
  }
  // Without a home page the empty path names nothing; without a web root
  // no unmapped path does.
  site.world.settings->homepage.reset();
  // These settings stay changed for the rest of the test, so the checks come after the table and
  // in this order: the home page goes first, while the web root is still there, then the root
  // itself, after which even index.htm, which still exists on disk, is not found.
  EXPECT_EQ(site.Get({.path = u""}).status, 404);
  site.world.settings->webroot.reset();
  EXPECT_EQ(site.Get({.path = u"index.htm"}).status, 404);
  EXPECT_EQ(site.Get({.path = u"sub/"}).status, 404);
}

// The option is matched by exact case, so Download=True does nothing, and play=true wins over
// download=true whichever comes first. A download changes two headers together: the disposition,
// and the type, which becomes application/octet-stream whatever the extension says.
TEST(ServeFile, DownloadAndPlayOptionsAndNamesBeyondAscii) {
  FileSite site;
  ASSERT_TRUE(site.ok);
  site.Put("Příloha 1.pdf", "%PDF-1.4");
  site.Folder("docs");
  site.Put("docs/b.txt", "bee");
  struct Case {
    std::u16string path;
    std::u16string query;
    std::string disposition;  // empty: none
    std::string type;
  };
  // Only the last segment of the path is offered as the name, b.txt for docs/b.txt. It is sent
  // twice, in the plain parameter and in the extended one that states its charset, and both are
  // percent-encoded UTF-8: ř is %C5%99, í is %C3%AD and the space is %20.
  const Case cases[] = {
      {u"docs/b.txt", u"download=true", "attachment; filename=\"b.txt\"; filename*=UTF-8''b.txt",
       "application/octet-stream"},
      {u"docs/b.txt", u"download=true&play=true", "", "text/plain"},
      {u"docs/b.txt", u"play=true&download=true", "", "text/plain"},
      {u"docs/b.txt", u"download=false", "", "text/plain"},
      {u"docs/b.txt", u"Download=True", "", "text/plain"},
      {u"Příloha 1.pdf", u"download=true",
       "attachment; filename=\"P%C5%99%C3%ADloha%201.pdf\"; filename*=UTF-8''P%C5%99%C3%ADloha%201.pdf",
       "application/octet-stream"},
      {u"Příloha 1.pdf", u"", "", "application/pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NSquemot::ToUtf8(c.path + u"?" + c.query));
    const Answer answer = site.Get({.path = c.path, .query = c.query});
    ASSERT_TRUE(answer.served);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("content-disposition"), c.disposition);
    EXPECT_EQ(answer.Header("content-type"), c.type);
  }
}

// The limit is exclusive: with 1000 set, a file of 999 bytes is kept and one of 1000 is streamed.
// The larger file is asked for first, while the cache is empty, so that a count of 0 proves it was
// not kept; in the other order the count couldn't tell which file was in it.
TEST(ServeFile, TheLargestCachedFileIsOneByteBelowCompressionMaxSize) {
  FileSite site;
  ASSERT_TRUE(site.ok);
  site.world.settings->compression_max_size = 1000;
  site.Put("under.txt", Pattern(999));
  site.Put("at.txt", Pattern(1000));
  PageCache& cache = *site.world.web->page_cache();
  // At 1000 bytes the file is far above the 200 below which
  // BodiesAboveTheMinimumAreCompressedForTheAcceptedCoding expects no compression, so its size as
  // such is not what keeps it plain.
  const Answer at = site.Get({.path = u"at.txt", .accepted_coding = kCodingGzip});
  EXPECT_EQ(at.body, Pattern(1000));
  EXPECT_FALSE(at.Has("content-encoding"));  // streamed answers are never compressed
  EXPECT_EQ(cache.EntryCount(), 0U);
  const Answer under = site.Get({.path = u"under.txt"});
  EXPECT_EQ(under.body, Pattern(999));
  EXPECT_EQ(cache.EntryCount(), 1U);
}

TEST(ServeFile, CacheverifyPerRequestReadsAChangedFile) {
  struct Case {
    uint8_t mode;
    const char* second_body;
  };
  // The file is replaced between two requests, with a time 60 seconds later. Checked per request,
  // the second answer is the new text of 14 bytes; in the automatic mode it is still the cached 5
  // bytes. Each mode gets a site of its own, so no cached copy passes from one to the other.
  for (const Case& c : {Case{flag::kCacheverifyRequest, "second version"}, Case{flag::kCacheverifyAuto, "first"}}) {
    SCOPED_TRACE(c.mode);
    FileSite site;
    ASSERT_TRUE(site.ok);
    site.SetCacheverify(c.mode);
    site.Put("v.txt", "first");
    EXPECT_EQ(site.Get({.path = u"v.txt"}).body, "first");
    site.Put("v.txt", "second version", kFileTime + 60);
    const Answer second = site.Get({.path = u"v.txt"});
    EXPECT_EQ(second.body, c.second_body);
    // The length must come from the same version as the body. A new length with the old body, or
    // the reverse, would leave the client waiting or cut the text short.
    EXPECT_EQ(second.Header("content-length"), std::to_string(std::string(c.second_body).size()));
  }
}

// Compression starts above the minimum, not at it: 200 bytes go out plain and 201 are compressed,
// for every coding in the table.
TEST(ServeFile, BodiesAboveTheMinimumAreCompressedForTheAcceptedCoding) {
  FileSite site;
  ASSERT_TRUE(site.ok);
  const std::string at_minimum = Pattern(200);
  const std::string above = Pattern(201);
  site.Put("200.txt", at_minimum);
  site.Put("201.txt", above);
  struct Case {
    uint8_t coding;
    const char* encoding;
    int window_bits;
  };
  // The window bits follow zlib's convention for inflate: 31 expects a gzip wrapper, 15 a zlib
  // wrapper and -15 bare deflate data. Both deflate forms are announced as "deflate", so only
  // unpacking with the right number shows which one was sent. When gzip and deflate are both
  // accepted, gzip is chosen.
  const Case cases[] = {{kCodingGzip, "gzip", 31},
                        {kCodingGzip | kCodingDeflate, "gzip", 31},
                        {kCodingDeflate, "deflate", 15},
                        {kCodingRawDeflate, "deflate", -15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coding);
    // Twice: the second answer comes from the form kept beside the file.
    for (int round = 0; round < 2; ++round) {
      const Answer plain = site.Get({.path = u"200.txt", .accepted_coding = c.coding});
      EXPECT_FALSE(plain.Has("content-encoding"));
      EXPECT_EQ(plain.body, at_minimum);
      const Answer packed = site.Get({.path = u"201.txt", .accepted_coding = c.coding});
      EXPECT_EQ(packed.Header("content-encoding"), c.encoding);
      EXPECT_EQ(packed.Header("content-length"), std::to_string(packed.body.size()));
      EXPECT_EQ(Inflate(packed.body, c.window_bits), above);
    }
  }
  // Never for HEAD, 304 and ranges, nor with compression off.
  const Ask never[] = {
      {.path = u"201.txt", .head = true, .accepted_coding = kCodingGzip},
      {.path = u"201.txt", .if_modified_since = kFileTime, .accepted_coding = kCodingGzip},
      {.path = u"201.txt", .ranges = {{0, 200}}, .accepted_coding = kCodingGzip},
  };
  // The range 0 to 200 covers all 201 bytes and still must not be compressed: being a range
  // request decides, not how much it asks for.
  for (const Ask& ask : never) {
    const Answer answer = site.Get(ask);
    EXPECT_FALSE(answer.Has("content-encoding")) << answer.status;
  }
  // HEAD announces the plain length even though compressed forms of this file were made by the
  // requests above.
  EXPECT_EQ(site.Get(never[0]).Header("content-length"), "201");
  // Turning compression off must also stop the forms already kept from being sent. This is the
  // last step because the setting stays off afterwards.
  site.world.settings->compression = 0;
  EXPECT_EQ(site.Get({.path = u"201.txt", .accepted_coding = kCodingGzip}).body, above);
}

// Stands in for the stores with plain containers: a test fills files and roots beforehand, and
// reads updates and checked_folders afterwards to see what the server reported or asked.
class FakeStores final : public StoredFiles {
 public:
  bool GetStoreFile(std::unique_ptr<Database>& /*main_database*/, std::u16string_view path, StoredFileInfo& info,
                    bool& found) override {
    // A failed lookup and an unknown path are different results: failure returns false and leaves
    // found alone, while an unknown path returns true with found set to false.
    // UnknownOrUnreachableStoredFilesAnswer404 relies on this, as only the second is logged.
    if (fail) return false;
    const auto known = files.find(std::u16string(path));
    found = known != files.end();
    if (found) info = known->second;
    return true;
  }
  bool UpdateStoreFile(std::unique_ptr<Database>& /*main_database*/, std::u16string_view path, uint64_t size,
                       uint64_t crc) override {
    // The update is only noted down and the entry in files keeps its old size and crc, so a later
    // lookup would report the same difference again.
    updates.push_back({std::u16string(path), size, crc});
    return true;
  }
  bool IsInsideStore(std::u16string_view path, std::size_t folder_length) override {
    checked_folders.emplace_back(path.substr(0, folder_length));
    // The added slash lets the store folder itself count as inside while a neighbour with the same
    // beginning does not. With a root ending in /files/, the path /files becomes /files/ and
    // matches, and /files2/x.txt/ does not. This works only because the roots end with a slash.
    const std::u16string folder = std::u16string(path) + u"/";
    for (const std::u16string& root : roots) {
      if (folder.starts_with(root)) return true;
    }
    return false;
  }
  // The file answer stores nothing.
  std::string DefaultStoreRoot() override { return {}; }
  ReceivedUploadError StoreUpload(std::unique_ptr<Database>& /*main_database*/, const ReceivedUpload& /*upload*/,
                                  std::u16string& /*url*/) override {
    return ReceivedUploadError::kCreate;
  }

  struct Update {
    std::u16string path;
    uint64_t size;
    uint64_t crc;
    bool operator==(const Update&) const = default;
  };
  // Keyed by the path as requested, such as 7/doc.txt; the value holds where the file lies on
  // disk, then the size and crc on record, which may differ from the real ones on purpose.
  std::map<std::u16string, StoredFileInfo> files;
  std::vector<Update> updates;
  std::vector<std::u16string> roots;  // each ending with "/"
  // The folder each check was told the file is opened beneath.
  std::vector<std::u16string> checked_folders;
  bool fail = false;
};

// Has to give the same checksum the server computes, since tests both put it on record and expect
// it back in updates. Crc64 carries a running value from the start constant on, and the complement
// at the end makes it the final one.
uint64_t Crc(const std::string& bytes) {
  uint64_t crc = NSquemot::kCrc64Start;
  NSquemot::Crc64(crc, bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()));
  return ~crc;
}

TEST(ServeFile, StoredFilesComeFromTheStoreAndAChangedFileIsRecorded) {
  const std::string content = "stored bytes";
  const std::string shorter = "stored";
  struct Case {
    const char* name;
    uint8_t mode;
    uint64_t recorded_size;
    uint64_t recorded_crc;
    bool updated;
  };
  // Each mode looks only at its own measure. By size, a wrong crc of 1 goes unnoticed, and 13 on
  // record against 12 real bytes causes an update. By crc, an equal size doesn't help when the
  // checksum differs. With none, the wrong crc is ignored.
  const Case cases[] = {
      {"size, same size", kFileCrcSize, content.size(), 1, false},
      {"size, other size", kFileCrcSize, content.size() + 1, Crc(content), true},
      {"crc, other crc", kFileCrcCrc, content.size(), Crc(shorter), true},
      {"crc, same crc", kFileCrcCrc, content.size(), Crc(content), false},
      {"none, other crc", kFileCrcNone, content.size(), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileSite site;
    ASSERT_TRUE(site.ok);
    site.world.settings->SetFlag(flag::webcache_files, true);
    site.world.settings->file_crc_behaviour = c.mode;
    FakeStores stores;
    // The host is given only the address, so the stores must stay alive for as long as requests
    // are made.
    site.world.host->stores = &stores;
    stores.files[u"7/doc.txt"] = {site.Put("store/0007.bin", content), c.recorded_size, c.recorded_crc};
    const Answer answer = site.Get({.path = u"7/doc.txt", .target_flags = kTargetOutFile});
    ASSERT_TRUE(answer.served);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, content);
    // The type follows the requested name, doc.txt, and not the name on disk, which ends in .bin.
    EXPECT_EQ(answer.Header("content-type"), "text/plain");
    EXPECT_EQ(answer.Has("pragma"), true);  // a stored file is not cached by the client unless asked
    if (c.updated) {
      // Exactly one update is expected, under the requested path, and it carries both the real
      // size and the real crc even when only the size was compared.
      EXPECT_EQ(stores.updates, std::vector<FakeStores::Update>({{u"7/doc.txt", content.size(), Crc(content)}}));
    } else {
      EXPECT_TRUE(stores.updates.empty());
    }
  }
}

TEST(ServeFile, CacheOrPlayLetsTheClientCacheAStoredFileOnlyWithCanCache) {
  FileSite site;
  ASSERT_TRUE(site.ok);
  FakeStores stores;
  site.world.host->stores = &stores;
  stores.files[u"7/c.txt"] = {site.Put("store/c.bin", "cache me"), 8, 0};
  struct Case {
    bool can_cache;
    std::u16string query;
    bool no_cache;
  };
  const Case cases[] = {{false, u"", true},           {false, u"cache=true", true}, {true, u"", true},
                        {true, u"cache=true", false}, {true, u"play=true", false},  {true, u"cache=TRUE", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(NSquemot::ToUtf8(c.query) + (c.can_cache ? " can_cache" : ""));
    site.world.settings->SetFlag(flag::can_cache, c.can_cache);
    const Answer answer = site.Get({.path = u"7/c.txt", .query = c.query, .target_flags = kTargetOutFile});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Has("pragma"), c.no_cache);
  }
}

TEST(ServeFile, UnknownOrUnreachableStoredFilesAnswer404) {
  FileSite site;
  ASSERT_TRUE(site.ok);
  // The three states run from no stores, through a failing lookup, to a lookup that finds nothing.
  // The order matters for the log: it must still be empty after the failure, because the last
  // request is the one that adds the entry naming the path.
  const Ask ask{.path = u"7/gone.txt", .target_flags = kTargetOutFile};
  // No stores at all.
  EXPECT_EQ(site.Get(ask).status, 404);
  FakeStores stores;
  site.world.host->stores = &stores;
  stores.fail = true;
  EXPECT_EQ(site.Get(ask).status, 404);
  EXPECT_TRUE(site.world.log.Texts(1000012).empty());
  stores.fail = false;
  const Answer answer = site.Get(ask);
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(site.world.log.Texts(1000012), std::vector<std::string>{"7/gone.txt"});
}

TEST(ServeFile, AStoreInsideTheWebRootIsReachedOnlyAsStoredFiles) {
  FileSite site;
  ASSERT_TRUE(site.ok);
  FakeStores stores;
  site.world.host->stores = &stores;
  for (const char* folder : {"files", "files/000000000", "files/000000000/000000000"}) site.Folder(folder);
  const std::string stored = site.Put("files/000000000/000000000/000000001.pdf", "stored bytes");
  site.Put("files2/x.txt", "beside the store");
  site.Put("index.txt", "the site's own");
  stores.roots = {NSquemot::ToUtf16(site.Root()) + u"/files/"};
  stores.files[u"000000000/000000000/000000001.pdf"] = {stored, 12, 0};
  struct Case {
    std::u16string path;
    uint8_t target_flags;
    int status;
  };
  // What lies under the store is refused before anything else is decided: a missing file gives 403
  // and not 404, and the folder without its slash gives 403 and not a redirect. files2 shares the
  // first letters only and is served.
  const Case cases[] = {
      {u"files/000000000/000000000/000000001.pdf", 0, 403},
      {u"files/", 0, 403},
      {u"files", 0, 403},
      {u"files/000000000/missing.txt", 0, 403},
      {u"files2/x.txt", 0, 200},
      {u"index.txt", 0, 200},
      // Asked for as a stored file, the store answers it.
      {u"000000000/000000000/000000001.pdf", kTargetOutFile, 200},
  };
  for (bool cached : {true, false}) {
    site.Cached(cached);
    for (const Case& c : cases) {
      SCOPED_TRACE(NSquemot::ToUtf8(c.path) + (cached ? " cached" : " streamed"));
      const Answer answer = site.Get({.path = c.path, .target_flags = c.target_flags});
      EXPECT_EQ(answer.status, c.status);
      if (c.status == 403) {
        EXPECT_EQ(answer.body.find("stored bytes"), std::string::npos);
      }
    }
  }
  // Each file of the site's own was checked with the folder it is opened
  // beneath, the web root.
  ASSERT_FALSE(stores.checked_folders.empty());
  // The assertion that the list is not empty keeps this loop from passing without having compared
  // anything.
  for (const std::u16string& folder : stores.checked_folders) EXPECT_EQ(folder, *site.world.settings->webroot);
}

TEST(ServeFile, SymbolicLinksAreFollowedOnlyWhileTheyStayBeneathTheRoot) {
  FileSite site;
  ASSERT_TRUE(site.ok);
  // Beside the web root, one step up from it.
  const std::string secret = site.world.directory.Write("secret.txt", "sentinel outside the root");
  site.Put("inside.txt", "inside the root");
  site.Folder("deep");
  const std::string root = site.Root();
  ASSERT_EQ(symlink("inside.txt", (root + "/in-link.txt").c_str()), 0);
  // A relative target is resolved from the folder of the link, so this one climbs out of deep and
  // still ends inside the web root. That is allowed: the limit is the root, not the link's own
  // folder.
  ASSERT_EQ(symlink("../inside.txt", (root + "/deep/up-link.txt").c_str()), 0);
  ASSERT_EQ(symlink(secret.c_str(), (root + "/out-link.txt").c_str()), 0);
  ASSERT_EQ(symlink("../secret.txt", (root + "/up-link.txt").c_str()), 0);
  ASSERT_EQ(symlink(site.world.directory.path().c_str(), (root + "/out-folder").c_str()), 0);
  struct Case {
    std::u16string path;
    int status;
  };
  // Escapes are tried through an absolute link, a relative link, a linked folder in the middle of
  // the path, and dots in the request itself. All of them give 404, as if the file didn't exist,
  // and the word sentinel, found only in the outside file, must not show up in an answer.
  const Case cases[] = {{u"in-link.txt", 200},          {u"deep/up-link.txt", 200},      {u"out-link.txt", 404},
                        {u"up-link.txt", 404},          {u"out-folder/secret.txt", 404}, {u"../secret.txt", 404},
                        {u"deep/../../secret.txt", 404}};
  for (bool cached : {true, false}) {
    site.Cached(cached);
    for (const Case& c : cases) {
      SCOPED_TRACE(NSquemot::ToUtf8(c.path) + (cached ? " cached" : " streamed"));
      const Answer answer = site.Get({.path = c.path});
      EXPECT_EQ(answer.status, c.status);
      EXPECT_EQ(answer.body.find("sentinel"), std::string::npos);
      if (c.status == 200) {
        EXPECT_EQ(answer.body, "inside the root");
      }
    }
  }
}

TEST(ServeFile, VirtualDirectoriesServeBeneathTheirOwnFolder) {
  FileSite site;
  ASSERT_TRUE(site.ok);
  const test_support::TemporaryDirectory& base = site.world.directory;
  const std::string docs = base / "docs";
  const std::string loads = base / "loads";
  ASSERT_EQ(mkdir(docs.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(loads.c_str(), 0755), 0);
  (void)base.Write("docs/a.txt", "in docs");
  (void)base.Write("docs/start.htm", "<p>docs home</p>");
  (void)base.Write("loads/f.txt", "file to load");
  site.Put("inside.txt", "in the web root");
  // The web root lies outside the virtual directory's folder.
  ASSERT_EQ(symlink("a.txt", (docs + "/in-link.txt").c_str()), 0);
  // The target is a real file that the site would serve from the web root, so the 404 expected for
  // this link shows that a virtual directory is bounded by its own folder and not by the web root.
  ASSERT_EQ(symlink("../www/inside.txt", (docs + "/out-link.txt").c_str()), 0);
  (void)base.Write("T.vdd", "<?xml version=\"1.0\"?>\n<vdd><virtual-dir><mapped-to value=\"/docs/\"/><path value=\"" +
                                docs +
                                "/\"/><homepage value=\"start.htm\"/></virtual-dir>"
                                "<virtual-dir><mapped-to value=\"/dl/\"/><path value=\"" +
                                loads + "/\"/><download value=\"true\"/></virtual-dir></vdd>\n");
  // With this flag off the directories are expected from the T.vdd file just written, so the
  // database object handed to Load is never opened. Load has to succeed before the first request,
  // or docs and dl would be looked for in the web root.
  site.world.settings->SetFlag(flag::virtuals_in_db, false);
  Database unused;
  ASSERT_TRUE(site.world.web->virtual_directories().Load(unused, unused));
  struct Case {
    std::u16string path;
    std::u16string query;
    int status;
    std::string body;
    std::string location;
    std::string disposition;
  };
  // The second directory has download set, so its file comes as an attachment without a query, and
  // play=true lifts that just as it does for download=true in the query.
  const Case cases[] = {
      {u"docs/a.txt", u"", 200, "in docs", "", ""},
      {u"docs", u"", 308, "", "/docs/", ""},
      {u"docs/", u"", 200, "<p>docs home</p>", "", ""},
      {u"docs/in-link.txt", u"", 200, "in docs", "", ""},
      {u"docs/out-link.txt", u"", 404, std::string(kNotFoundBody), "", ""},
      {u"dl/f.txt", u"", 200, "file to load", "", "attachment; filename=\"f.txt\"; filename*=UTF-8''f.txt"},
      {u"dl/f.txt", u"play=true", 200, "file to load", "", ""},
  };
  for (bool cached : {true, false}) {
    site.Cached(cached);
    for (const Case& c : cases) {
      SCOPED_TRACE(NSquemot::ToUtf8(c.path + u"?" + c.query) + (cached ? " cached" : " streamed"));
      const Answer answer = site.Get({.path = c.path, .query = c.query});
      ASSERT_TRUE(answer.served);
      EXPECT_EQ(answer.status, c.status);
      EXPECT_EQ(answer.body, c.body);
      EXPECT_EQ(answer.Header("location"), c.location);
      EXPECT_EQ(answer.Header("content-disposition"), c.disposition);
    }
  }
}

// Keeps the source it was handed and returns what the test prepared, so a test can check both what
// reached the engine and what the server made of each result.
class FakeEngine final : public ScriptPageEngine {
 public:
  bool RunScriptPage(NSquemot::RequestContext& /*identity*/, HttpRequest& /*request*/, const CachedFile& page,
                     std::string& body, std::optional<ScriptCompileError>& error) override {
    // The empty literal replaces a null pointer, which std::string may not be assigned from.
    source.assign(page.Data() != nullptr ? page.Data() : "", page.Length());
    body = produced;
    // The produced body is set even when the run fails or a compile error is reported, so the
    // caller has to choose what to send. The error stays untouched unless the test prepared one.
    if (compile_error) error = compile_error;
    return succeed;
  }
  void SetVarnikItem(HttpRequest& /*request*/, int64_t /*item_id*/) override {}
  void SetRegistrationResult(HttpRequest& /*request*/, const std::u16string* /*xml*/, bool /*result*/) override {}

  std::string source;
  std::string produced;
  std::optional<ScriptCompileError> compile_error;
  bool succeed = true;
};

TEST(ServeFile, ScriptPagesRunThroughTheEngine) {
  const std::string page_source = "x = 1;\nif (x < 2 {\n}";
  struct Case {
    const char* name;
    bool engine;
    bool succeed;
    bool compile_error;
    bool debug;
    int status;
    std::string body_part;  // contained in the body
    bool shows_source;
  };
  // A run that merely fails answers 500 and still sends what the page produced. A compile error
  // replaces that with an error page, which shows the position and the source only while
  // debugging; otherwise the client gets a general message and the details go to the log alone.
  const Case cases[] = {
      {"no engine", false, true, false, false, 501, "", false},
      {"runs", true, true, false, false, 200, "<p>produced</p>", false},
      {"fails", true, false, false, false, 500, "<p>produced</p>", false},
      {"does not compile, debugging", true, false, true, true, 500, "Na radku 2 znak 11 doslo k chybe", true},
      {"does not compile", true, false, true, false, 500, "Chyba serveru", false},
  };
  // A page too large for the page cache is read into an entry of its own,
  // as without the cache: it runs all the same and its source is never
  // sent.
  for (const bool cached : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (cached ? ", cached" : ", too large to cache"));
      FileSite site;
      ASSERT_TRUE(site.ok);
      site.Cached(cached);
      site.world.settings->SetFlag(flag::debug_web_services, c.debug);
      site.Put("page.vnp", page_source);
      FakeEngine engine;
      engine.produced = "<p>produced</p>";
      engine.succeed = c.succeed;
      if (c.compile_error) engine.compile_error = ScriptCompileError{page_source.find('{'), "missing )"};
      if (c.engine) site.world.host->script_engine = &engine;
      const Answer answer = site.Get({.path = u"page.vnp"});
      ASSERT_TRUE(answer.served);
      EXPECT_EQ(answer.status, c.status);
      EXPECT_NE(answer.body.find(c.body_part), std::string::npos) << answer.body;
      // The source is shown escaped, so the search is for &lt; and not for a bare angle bracket; a
      // page that put the source in unescaped would fail.
      EXPECT_EQ(answer.body.find("if (x &lt; 2") != std::string::npos, c.shows_source);
      EXPECT_EQ(answer.Header("content-length"), std::to_string(answer.body.size()));
      if (c.engine) {
        EXPECT_EQ(engine.source, page_source);
      }
      if (c.compile_error) {
        const auto logged = site.world.log.Texts(1000910);
        // The count of one depends on each case having a fresh site, and with it an empty log.
        ASSERT_EQ(logged.size(), 1U);
        EXPECT_NE(logged[0].find("page.vnp: 2:11: missing )"), std::string::npos) << logged[0];
        EXPECT_EQ(answer.Header("content-type"), "text/html");
      } else {
        EXPECT_TRUE(site.world.log.Texts(1000910).empty());
      }
      if (!c.shows_source) EXPECT_EQ(answer.body.find("x = 1;"), std::string::npos);
    }
  }
}

// Each answer lands in the web statistics where its kind says. A buffered
// answer's Content-Length goes to the downloads of its kind (a stored file's
// to the stored-file downloads) and a compressed one counts with its ratio,
// also when it comes from the form kept beside a cached file; a file sent
// from disk in pieces counts every byte written as streamed, head included,
// and is never compressed.
TEST(ServeFile, EachAnswerLandsInTheStatisticsFieldsOfItsKind) {
  FileSite site;
  ASSERT_TRUE(site.ok);
  FakeStores stores;
  site.world.host->stores = &stores;
  const std::string page = Pattern(5000);
  site.Put("page.txt", page);
  stores.files[u"7/doc.txt"] = {site.Put("store/0007.bin", "stored bytes"), 12, 0};
  enum class Lands : uint8_t { kDownload, kFileDownload, kStreamed };
  struct Case {
    const char* name;
    Ask ask;
    bool cached;
    bool compressed;
    Lands lands;
  };
  const Ask gzip_page{.path = u"page.txt", .accepted_coding = kCodingGzip};
  const Ask stored{.path = u"7/doc.txt", .target_flags = kTargetOutFile};
  // The order of the first two rows matters: the first request makes the compressed form and the
  // second is answered from it. Both must be counted alike.
  const Case cases[] = {
      {"compressed page", gzip_page, true, true, Lands::kDownload},
      {"compressed page, kept form", gzip_page, true, true, Lands::kDownload},
      {"plain page", {.path = u"page.txt"}, true, false, Lands::kDownload},
      {"streamed file", gzip_page, false, false, Lands::kStreamed},
      {"cached stored file", stored, true, false, Lands::kFileDownload},
      {"streamed stored file", stored, false, false, Lands::kStreamed},
  };
  WebStatistics running;
  // Takes the totals so far as the starting point. Each case then asks for the difference from it
  // and adds that difference back at the end, so a case sees only its own answer.
  site.world.web->SessionStatsDelta(running, nullptr, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site.Cached(c.cached);
    site.world.settings->SetFlag(flag::webcache_files, c.cached);
    const Answer answer = site.Get(c.ask);
    ASSERT_EQ(answer.status, 200);
    const uint64_t length = answer.body.size();
    WebStatistics since;
    site.world.web->SessionStatsDelta(since, &running, false);
    EXPECT_EQ(since.compressed, c.compressed ? 1U : 0U);
    EXPECT_EQ(answer.Has("content-encoding"), c.compressed);
    if (c.compressed) {
      EXPECT_LT(length, page.size() / 2) << "a repeated pattern shrinks";
      // The ratio is kept in thousandths of a percent and rounded down by integer division: 500
      // bytes sent for the 5000 of the page would give 500 * 100000 / 5000 = 10000, that is 10
      // percent.
      EXPECT_EQ(since.compression, length * 100000 / page.size());
    }
    EXPECT_EQ(since.download, c.lands == Lands::kDownload ? length : 0U);
    EXPECT_EQ(since.filedownload, c.lands == Lands::kFileDownload ? length : 0U);
    // Streamed answers are measured by the bytes the socket recorded, which include the head,
    // whereas the two checks above use the length of the body alone.
    EXPECT_EQ(since.bigdownload, c.lands == Lands::kStreamed ? answer.sent : 0U);
    EXPECT_EQ(since.xmldownload + since.soapdownload, 0U);
    running.Accumulate(since);
  }
}

}  // namespace
}  // namespace vantorel
