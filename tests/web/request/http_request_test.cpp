// The request record's decoding of parameters, cookies and form bodies and
// the XML form it writes.
#include "web/request/http_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/buffer/buffer.h"
#include "web/request/transfer_encoding.h"

namespace vantorel {
namespace {

// A request whose body holds `text` the way the parser stores one.
void SetBody(HttpRequest& request, const std::string& text) {
  // The array is zero-filled and one byte longer than the text, so the body ends in a zero that
  // content_length does not count. Text of 5 bytes gets 6 bytes of storage.
  request.body = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(request.body.get(), text.data(), text.size());
  request.content_length = static_cast<int32_t>(text.size());
}

// Drains the buffer into a string. A failed read gives a text no expected XML equals, so the
// comparison fails visibly instead of matching an empty result.
std::string Xml(const HttpRequest& request) {
  NSquemot::Buffer out;
  request.WriteFormItemsXml(out);
  std::string text(out.Available(), '\0');
  uint32_t read = 0;
  if (out.Read(text.data(), static_cast<uint32_t>(text.size()), &read) != 0) return "(read failed)";
  text.resize(read);
  return text;
}

TEST(HttpRequest, QueryParametersAsATable) {
  struct Case {
    std::string query;
    std::vector<std::pair<std::string, std::string>> parameters;
  };
  const Case cases[] = {
      {"a=1&a=2", {{"a", "1"}}},                    // the first wins
      {"x&=v&b=", {{"", "v"}, {"b", ""}}},          // no "=": skipped
      {"n=%C4%8Dk+a%2", {{"n", "\xC4\x8Dk a%2"}}},  // a bad escape keeps its bytes
      {"%zz=1&k=%41%4", {{"%zz", "1"}, {"k", "A%4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    HttpRequest request(false);
    std::string raw = c.query;
    request.raw_query = raw;
    // A second parse (two login steps may both ask) keeps the first.
    for (int parse = 0; parse < 2; ++parse) {
      // The result says whether parameters exist, not whether this call added them: it has to be
      // the same on the second round, and the count below must not grow.
      EXPECT_EQ(request.ParseQuery(), !c.parameters.empty());
      ASSERT_EQ(request.parameters.size(), c.parameters.size());
      for (const auto& [name, value] : c.parameters) {
        // Has to stop the test on null, since the next line builds a std::string from the pointer.
        ASSERT_NE(request.Param(name), nullptr) << name;
        EXPECT_EQ(std::string(request.Param(name)), value);
      }
    }
    EXPECT_EQ(raw, c.query);  // the raw query stays as received
  }
  HttpRequest request(false);
  std::string raw = "a=%C4%8D&a=2";
  request.raw_query = raw;
  ASSERT_TRUE(request.ParseQuery());
  request.BuildWideParams();
  // The first value wins here too, and it is decoded from UTF-8: the bytes C4 8D join to U+010D.
  EXPECT_EQ(request.wide_parameters.at(u"a"), u"\u010D");
}

TEST(HttpRequest, SessionCookieMustBeHexadecimal) {
  struct Case {
    std::string value;
    bool read;
    uint64_t id;
  };
  // Sixteen digits fill the 64-bit id exactly; the seventeen of the last row would need a 65th bit
  // and are refused. A value that only starts as hexadecimal, such as 12zz, is refused whole,
  // leaving id and flags at zero.
  for (const Case& c :
       {Case{"1a2B", true, 0x1a2b}, Case{"fedcba9876543210", true, 0xfedcba9876543210}, Case{"xyz", false, 0},
        Case{"12zz", false, 0}, Case{"", false, 0}, Case{"10000000000000000", false, 0}}) {
    SCOPED_TRACE(c.value);
    HttpRequest request(false);
    request.request_cookies.emplace_back("csession", c.value);
    NSquemot::RequestContext identity(nullptr);
    EXPECT_EQ(request.ReadSessionCookie(identity), c.read);
    EXPECT_EQ(identity.session_id, c.id);
    EXPECT_EQ(identity.flags, c.read ? NSquemot::kContextHasSessionId | NSquemot::kContextSessionFromCookie : 0);
  }
}

TEST(HttpRequest, TransferEncodingCodesAsATable) {
  struct Case {
    std::string_view text;
    uint8_t code;
  };
  // The names match without regard to case and end at a semicolon or a line break. The three
  // identity codings share code 2, and 255 stands for whatever is not recognised, including a
  // cut-off base6 and empty text.
  for (const Case& c : {Case{"binary", 2}, Case{"7BIT", 2}, Case{"8bit; x", 2}, Case{"Quoted-Printable", 1},
                        Case{"base64\r\nmore", 3}, Case{"base6", 255}, Case{"", 255}, Case{"x-token", 255}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TransferEncodingCode(c.text), c.code);
  }
}

TEST(HttpRequest, UrlEncodedBodyBecomesFormItems) {
  HttpRequest request(false);
  request.content_type = "APPLICATION/X-WWW-FORM-URLENCODED";
  SetBody(request, "b=%3C%26%22&a=1&a=2&c&%3C%26%22=x");
  ASSERT_TRUE(request.ParseFormBody());
  ASSERT_EQ(request.form_items.size(), 3u);
  EXPECT_STREQ(request.form_items.at("a").data, "1");
  // Items come out in the order of their decoded names, so the one starting with < precedes a and
  // b. Size counts decoded bytes: b has 3, although its escaped text is longer.
  EXPECT_EQ(Xml(request),
            "<frm:item name=\"&lt;&amp;&quot;\" size=\"1\">x</frm:item>"
            "<frm:item name=\"a\" size=\"1\">1</frm:item>"
            "<frm:item name=\"b\" size=\"3\">&lt;&amp;&quot;</frm:item>");
}

TEST(HttpRequest, MultipartPartsKeepTheirOwnLineBreaks) {
  // Each part probes one rule. The line break directly before a boundary belongs to the boundary,
  // so a part ending in two of them keeps the first; this holds for CR LF in file and for bare LF
  // in lf.
  const std::string body =
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"a<&\"\r\n"
      "\r\n"
      "text\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"t\xC3\xA9.txt\"\r\n"
      "Content-Type: Text/Plain \r\n"
      "\r\n"
      "line one\r\n\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"empty\"; filename=\"e.bin\"\r\n"
      "\r\n"
      "\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"qp\"\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n"
      "\r\n"
      "a=3Db\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"b64\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "aGk=\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"odd\"\r\n"
      "Content-Transfer-Encoding: x-token\r\n"
      "\r\n"
      "zzz\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; filename=\"f\"; name=\"late\"\r\n"
      "\r\n"
      "ignored\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"lf\"\n"
      "\n"
      "unix\n\n"
      "--XyZ--\r\n";
  HttpRequest request(false);
  request.content_type = "multipart/form-data";
  request.boundary = "\"XyZ\"";  // quoted boundaries are found by their inside
  SetBody(request, body);
  ASSERT_TRUE(request.ParseFormBody());
  ASSERT_EQ(request.form_items.count("late"), 0u);  // filename before name: no usable name
  const FormItem& file = request.form_items.at("file");
  EXPECT_EQ(std::string(file.data, file.size), "line one\r\n");  // its own CR LF stays
  EXPECT_STREQ(file.content_type, "Text/Plain");
  EXPECT_STREQ(file.file_name, "t\xC3\xA9.txt");
  EXPECT_EQ(std::string(request.form_items.at("lf").data, request.form_items.at("lf").size), "unix\n");
  EXPECT_EQ(request.form_items.at("empty").size, 0u);
  // The transfer coding is undone in place of the raw text: =3D becomes a single equals sign, so
  // five characters shrink to three.
  EXPECT_STREQ(request.form_items.at("qp").data, "a=b");
  EXPECT_EQ(std::string(request.form_items.at("b64").data, request.form_items.at("b64").size), "hi");
  // A part with an unknown coding stays in the map under this mark but is absent from the XML
  // below.
  EXPECT_EQ(request.form_items.at("odd").coding, kFormItemLeftOut);
  // The file item is written as base64, yet its size of 10 is that of the data: eight characters
  // plus CR LF. The name's < and & are escaped, and an empty file still gets its element.
  EXPECT_EQ(Xml(request),
            "<frm:item name=\"a&lt;&amp;\" size=\"4\">text</frm:item>"
            "<frm:item name=\"b64\" size=\"2\">hi</frm:item>"
            "<frm:item name=\"empty\" size=\"0\" filename=\"e.bin\"></frm:item>"
            "<frm:item name=\"file\" size=\"10\" content-type=\"Text/Plain\" filename=\"t\xC3\xA9.txt\">"
            "bGluZSBvbmUNCg==</frm:item>"
            "<frm:item name=\"lf\" size=\"5\">unix\n</frm:item>"
            "<frm:item name=\"qp\" size=\"3\">a=b</frm:item>");
}

TEST(HttpRequest, MultipartWithoutItsBoundaryOrOfAnotherTypeAddsNothing) {
  HttpRequest request(false);
  request.content_type = "multipart/form-data";
  // The body is well formed for XyZ, so only the mismatch with this boundary can make the parse
  // fail.
  request.boundary = "nothere";
  SetBody(request, "--XyZ\r\n\r\nx\r\n--XyZ--");
  EXPECT_FALSE(request.ParseFormBody());
  request.content_type = "text/plain";
  EXPECT_FALSE(request.ParseFormBody());
  EXPECT_TRUE(request.form_items.empty());
}

}  // namespace
}  // namespace vantorel
