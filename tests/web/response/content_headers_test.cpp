// The Content-Disposition and Content-Type lines by status and request.
#include <gtest/gtest.h>

#include <string>

#include "response_test_site.h"
#include "web/response/response_head.h"

namespace vantorel {
namespace {

// Gives the written lines as a string, or "(no room)" when the writer refuses. The capacity is the
// exact number of bytes offered, so a test can probe the limit byte by byte.
std::string Lines(const HttpRequest& request, const ResponseSite* site, int status, bool text,
                  std::size_t capacity = 8192) {
  std::string out(capacity, '\0');
  char* cursor = out.data();
  std::size_t free_space = capacity;
  if (!WriteContentHeaders(cursor, free_space, request, site, status, text)) return "(no room)";
  // The writer advances the cursor and lowers the free space separately. The two must agree, or
  // whatever is written next would run past the buffer or waste part of it.
  EXPECT_EQ(free_space, capacity - static_cast<std::size_t>(cursor - out.data()));
  return out.substr(0, static_cast<std::size_t>(cursor - out.data()));
}

TEST(ContentHeadersTest, RulesInOrder) {
  FixedSite site;
  struct Row {
    const char* name;
    int status;
    bool text;
    std::u16string download;
    uint8_t target;
    uint8_t protocol;
    uint8_t endpoint;
    std::u16string extension;
    std::string type;
    bool with_site;
    std::string expected;
  };
  // Several rows set more than one source for the type, to show which wins. The download flag
  // beats the pdf extension and yields application/octet-stream, a given type beats the extension,
  // and an actions request stays text/xml even with a type and an extension given. A 404 carries
  // no Content-Disposition although a name and the download flag are set.
  const Row rows[] = {
      {"download name, type by extension", 200, false, u"a b.pdf", 0, 0, 0, u"pdf", "", true,
       "Content-Disposition: attachment; filename=\"a%20b.pdf\"; filename*=UTF-8''a%20b.pdf\r\n"
       "Content-Type: application/pdf\r\n"},
      {"download flag", 200, false, u"x.pdf", kTargetDownload, 0, 0, u"pdf", "", true,
       "Content-Disposition: attachment; filename=\"x.pdf\"; filename*=UTF-8''x.pdf\r\n"
       "Content-Type: application/octet-stream\r\n"},
      {"no name for a 404", 404, true, u"x.pdf", kTargetDownload, 0, 0, u"", "", true, "Content-Type: text/html\r\n"},
      {"actions request", 200, false, u"", 0, kProtocolActionsRequest, 0, u"", "", true, "Content-Type: text/xml\r\n"},
      {"token endpoint", 200, false, u"", 0, 0, kEndpointOauthToken, u"", "", true,
       "Content-Type: application/json;charset=UTF-8\r\n"},
      {"nothing known", 200, false, u"", 0, 0, 0, u"", "", true, ""},
      {"unknown extension", 200, false, u"", 0, 0, 0, u"qqq", "", true, "Content-Type: */*\r\n"},
      {"extension in capitals", 200, false, u"", 0, 0, 0, u"PDF", "", true, "Content-Type: application/pdf\r\n"},
      {"type given", 200, false, u"", 0, 0, 0, u"pdf", "text/csv", true, "Content-Type: text/csv\r\n"},
      {"no site", 200, false, u"", 0, kProtocolActionsRequest, 0, u"pdf", "text/csv", false,
       "Content-Type: text/xml\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpRequest request(false);
    request.download_name = row.download;
    request.target_flags = row.target;
    request.protocol_flags = row.protocol;
    request.endpoint_flags = row.endpoint;
    request.reply_extension = row.extension;
    request.reply_type = row.type;
    // The null site stands for a caller that has no table of types to ask; the type must then come
    // from the request alone.
    EXPECT_EQ(Lines(request, row.with_site ? &site : nullptr, row.status, row.text), row.expected);
  }
}

TEST(ContentHeadersTest, DownloadNameEncodesEveryByteButUnreservedOnes) {
  FixedSite site;
  HttpRequest request(false);
  // The name is turned into UTF-8 first and then escaped byte by byte: U+0159 becomes C5 99 and so
  // %C5%99, the blank %20 and the exclamation mark %21, while - . _ ~ pass unchanged.
  request.download_name = u"P\u0159\u00edli\u0161 -._~!.txt";
  request.reply_extension = u"txt";
  const std::string encoded = "P%C5%99%C3%ADli%C5%A1%20-._~%21.txt";
  EXPECT_EQ(Lines(request, &site, 200, false), "Content-Disposition: attachment; filename=\"" + encoded +
                                                   "\"; filename*=UTF-8''" + encoded +
                                                   "\r\nContent-Type: text/plain\r\n");
}

TEST(ContentHeadersTest, LongNameIsCutOnACharacterBoundary) {
  FixedSite site;
  HttpRequest request(false);
  // 1 + 1499 * 2 = 2999 bytes; 2048 would split the 1024th letter.
  request.download_name = u"a" + std::u16string(1499, u'\u0161');
  // The default capacity would not do. Each kept letter takes six characters when escaped, so one
  // copy of the name has 1 + 1023 * 6 = 6139, and the line holds two copies.
  const std::string lines = Lines(request, &site, 200, false, 20000);
  // The limit of 2048 counts UTF-8 bytes before escaping. After 1023 letters the name has 1 + 2046
  // = 2047 bytes; the next letter would need bytes 2048 and 2049, so it is dropped whole.
  const std::string expected_name = "a" + [] {
    std::string s;
    for (int i = 0; i < 1023; ++i) s += "%C5%A1";
    return s;
  }();
  EXPECT_EQ(lines, "Content-Disposition: attachment; filename=\"" + expected_name + "\"; filename*=UTF-8''" +
                       expected_name + "\r\n");
}

TEST(ContentHeadersTest, NoRoomWritesNothing) {
  FixedSite site;
  HttpRequest request(false);
  request.download_name = u"a.pdf";
  request.reply_extension = u"pdf";
  const std::string full = Lines(request, &site, 200, false);
  // Each capacity below the full length must be refused, including those where the first line
  // would fit and the second would not. The exact length is enough, so no spare byte for a
  // terminator is asked for.
  for (std::size_t capacity = 0; capacity < full.size(); ++capacity) {
    EXPECT_EQ(Lines(request, &site, 200, false, capacity), "(no room)") << capacity;
  }
  EXPECT_EQ(Lines(request, &site, 200, false, full.size()), full);
}

}  // namespace
}  // namespace vantorel
