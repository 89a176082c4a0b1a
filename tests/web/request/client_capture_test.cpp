// Heads and bodies as curl 7.88 sends them, captured on loopback (see the
// files in captures/), parse to the expected records, form items and
// credentials.
#include <gtest/gtest.h>

#include <string>

#include "foundation/text/utf.h"
#include "read_file.h"
#include "web/request/request_parser.h"

namespace vantorel {
namespace {

// Loads a captured request from disk, runs the parser over it in one block and checks the decoded
// record. The queue, the identity and the two result bytes travel together, because one parse
// fills them all and the tests read credentials from the identity but headers and bodies from the
// queued request. A fresh object is used for each capture, so no session or login carries over.
// Query and form parameters need their own parse call before they can be looked up.
struct Parsed {
  HttpRequestQueue queue;
  NSquemot::RequestContext identity{nullptr};
  uint8_t state = 0;
  uint8_t keep_alive = 0;
};

// Results go out through the parameter because gtest's ASSERT macros need a function returning
// void. The file's bytes live only until the return, so the queued records have to stand without
// them.
void ParseCapture(const std::string& name, Parsed& parsed) {
  const std::string bytes =
      test_support::ReadFile(std::string(VANTOREL_SOURCE_DIR) + "/tests/web/request/captures/" + name);
  ASSERT_FALSE(bytes.empty()) << name;
  RequestSite site;
  PendingInput pending;
  parsed.state = ParseRequest(site, bytes.data(), static_cast<int64_t>(bytes.size()), parsed.queue, nullptr,
                              parsed.identity, nullptr, pending, parsed.keep_alive);
  ASSERT_FALSE(parsed.queue.Empty()) << name;
}

std::string Path(const HttpRequest& request) { return NSquemot::ToUtf8(request.path); }

TEST(ClientCapture, GetWithQueryRangeAndCookies) {
  Parsed get;
  ParseCapture("curl_get_query", get);
  HttpRequest& query = *get.queue.Front();
  EXPECT_EQ(get.state, kParseKeepAlive);
  EXPECT_EQ(query.target_flags & kTargetOutFile, kTargetOutFile);
  EXPECT_EQ(Path(query), "doc one.pdf");
  // The raw path keeps the prefix and the %20 that the decoded path above has lost.
  EXPECT_EQ(query.raw_path, "files/doc%20one.pdf");
  ASSERT_TRUE(query.ParseQuery());
  EXPECT_STREQ(query.Param("b"), "\xC4\x8D");
  EXPECT_STREQ(query.Header("user-agent"), "curl/7.88.1");

  Parsed range;
  ParseCapture("curl_range", range);
  ASSERT_EQ(range.queue.Front()->ranges.size(), 1u);
  // Both ends are inclusive: 0 to 99 asks for a hundred bytes.
  EXPECT_EQ(range.queue.Front()->ranges[0], std::make_pair(int64_t{0}, int64_t{99}));

  Parsed cookies;
  ParseCapture("curl_cookie", cookies);
  const HttpRequest& cookie = *cookies.queue.Front();
  EXPECT_EQ(cookie.LoginToken(), "tok123");
  // The cookie's hexadecimal text is written into the identity passed in, not into the request.
  EXPECT_TRUE(cookie.ReadSessionCookie(cookies.identity));
  EXPECT_EQ(cookies.identity.session_id, 0x1f2eu);
}

TEST(ClientCapture, BasicCredentials) {
  Parsed basic;
  ParseCapture("curl_basic", basic);
  EXPECT_EQ(basic.queue.Front()->LoginKind(), 1);
  EXPECT_EQ(std::u16string(basic.identity.login_name.get()), u"pepa");
  EXPECT_STREQ(basic.identity.basic_password.get(), "tajne");
  // The same password is kept twice, as narrow text and as UTF-16.
  EXPECT_EQ(basic.identity.password_or_token.Password(), u"tajne");
  EXPECT_EQ(basic.identity.password_length, 5);
}

TEST(ClientCapture, FormBodies) {
  Parsed form;
  ParseCapture("curl_form", form);
  HttpRequest& url_encoded = *form.queue.Front();
  ASSERT_TRUE(url_encoded.ParseFormBody());
  EXPECT_STREQ(url_encoded.form_items.at("b").data, "x&y");

  Parsed multipart;
  ParseCapture("curl_multipart", multipart);
  HttpRequest& files = *multipart.queue.Front();
  EXPECT_NE(files.method_flags & kMethodComplete, 0);
  ASSERT_TRUE(files.ParseFormBody());
  ASSERT_EQ(files.form_items.size(), 3u);
  EXPECT_STREQ(files.form_items.at("note").data, "hi");
  const FormItem& text = files.form_items.at("f1");
  EXPECT_STREQ(text.file_name, "a.txt");
  EXPECT_STREQ(text.content_type, "text/plain");
  EXPECT_EQ(std::string(text.data, text.size), "file one\r\n");
  const FormItem& binary = files.form_items.at("f2");
  // The explicit size of 8, two bytes and six letters, is needed because the data starts with a
  // zero byte. The literal is split because the b of binary would otherwise be read as another hex
  // digit of \x01.
  EXPECT_EQ(std::string(binary.data, binary.size), std::string("\x00\x01"
                                                               "binary",
                                                               8));
  EXPECT_STREQ(binary.content_type, "application/octet-stream");
}

TEST(ClientCapture, ActionsBodyAndKeepAlivePair) {
  Parsed actions;
  ParseCapture("curl_actions", actions);
  const HttpRequest& request = *actions.queue.Front();
  EXPECT_NE(request.protocol_flags & kProtocolActionsRequest, 0);
  ASSERT_NE(request.request_document, nullptr);
  EXPECT_EQ(actions.identity.session_id, 0x1au);

  Parsed pair;
  ParseCapture("curl_keepalive", pair);
  // Both requests come out of the single parse call, in order of arrival.
  ASSERT_EQ(pair.queue.Count(), 2u);
  EXPECT_EQ(pair.state, kParseKeepAlive);
  EXPECT_EQ(Path(*pair.queue.Back()), "b");
}

}  // namespace
}  // namespace vantorel
