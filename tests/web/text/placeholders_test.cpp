// Named placeholders filled from the request's form body or query, and the
// form body read as a text map.
#include "web/text/placeholders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "web/request/form_fields.h"

namespace vantorel {
namespace {

// Turns the request into a POST that carries the given body, as if it had been received whole. The
// boundary matters only for multipart bodies.
void SetTypedBody(HttpRequest& request, const std::string& type, const std::string& body,
                  std::string_view boundary = {}) {
  request.method_flags = kMethodPost;
  request.content_type = type;
  request.boundary = boundary;
  // make_unique zeroes the array, so the extra byte leaves a terminating zero behind the body.
  // content_length does not count it.
  request.body = std::make_unique<char[]>(body.size() + 1);
  std::memcpy(request.body.get(), body.data(), body.size());
  request.content_length = static_cast<int32_t>(body.size());
}

// Builds a body of one part with the boundary XyZ. Each extra header must bring its own line
// break, since the empty line follows directly. The break before the closing boundary belongs to
// the delimiter, so data ending in "\n" must come back with that "\n".
std::string MultipartBody(const std::string& name, const std::string& data, const std::string& extra_headers = "") {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n" + extra_headers + "\r\n" + data +
         "\r\n--XyZ--\r\n";
}

TEST(PlaceholdersTest, RequestParamsFromFormAndQuery) {
  struct Row {
    const char* name;
    std::string query;
    std::string type;
    std::string body;
    PlaceholderEscaping escaping;
    std::u16string expected;
  };
  const Row rows[] = {
      {"form field beats query", "a=query", "application/x-www-form-urlencoded", "a=form", PlaceholderEscaping::kNone,
       u"<x a=\"form\" b=\"\"/>"},
      {"query name without regard to case", "x=1&A=q%C5%99+2&b=3", "", "", PlaceholderEscaping::kNone,
       u"<x a=\"q\u0159 2\" b=\"3\"/>"},
      {"value cannot add elements", "a=%22%2F%3E%3Cx", "", "", PlaceholderEscaping::kMarkup,
       u"<x a=\"&quot;/&gt;&lt;x\" b=\"\"/>"},
      {"czech url-encoded field", "", "application/x-www-form-urlencoded", "a=P%C5%99%C3%ADli%C5%A1&b=%C5%BE-",
       PlaceholderEscaping::kNone, u"<x a=\"P\u0159\u00edli\u0161\" b=\"\u017e-\"/>"},
      {"czech multipart field ending in a line break", "", "multipart/form-data",
       MultipartBody("a", "\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD\n"), PlaceholderEscaping::kNone,
       u"<x a=\"\u017elu\u0165ou\u010dk\u00fd\n\" b=\"\"/>"},
      {"multipart field ending in dashes", "", "multipart/form-data", MultipartBody("b", "a--"),
       PlaceholderEscaping::kNone, u"<x a=\"\" b=\"a--\"/>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpRequest request(false);
    request.method_flags = kMethodGet;
    request.raw_query = row.query;
    // Rows without a body stay GET requests and are answered from the query; the others become
    // POST here.
    if (!row.body.empty()) SetTypedBody(request, row.type, row.body, "XyZ");
    std::u16string text = u"<x a=\"[a]\" b=\"[b]\"/>";
    ReplaceRequestParams(u"[a],[b]", request, text, row.escaping);
    EXPECT_EQ(text, row.expected);
  }
}

TEST(FormFieldsTest, TextMapWithSuffix) {
  HttpRequest request(false);
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"x\"; filename=\"f.txt\"\r\nContent-Type: text/plain\r\n\r\n"
      "hello\r\n--XyZ\r\nContent-Disposition: form-data; name=\"q\"\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\na=3Db\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"t\"\r\nContent-Transfer-Encoding: x-token\r\n\r\nno\r\n"
      "--XyZ--\r\n";
  SetTypedBody(request, "multipart/form-data", body, "XyZ");
  FormTextMap fields;
  ReadFormFields(request, fields, u"]");
  // The suffix goes behind the whole key, after _CT, _NAME or _CTE. Part x names no transfer
  // encoding and is reported as binary, q is decoded from a=3Db to a=b, and t, whose encoding is
  // unknown, yields no entry at all.
  const FormTextMap expected = {{u"x]", u"hello"},      {u"x_CT]", u"text/plain"}, {u"x_NAME]", u"f.txt"},
                                {u"x_CTE]", u"binary"}, {u"q]", u"a=b"},           {u"q_CTE]", u"quoted-printable"}};
  EXPECT_EQ(fields, expected);
  EXPECT_EQ(std::string(request.body.get(), 5), "--XyZ") << "the body stays as received";

  HttpRequest encoded(false);
  SetTypedBody(encoded, "application/x-www-form-urlencoded", "a=1&b=&c&a=2");
  FormTextMap plain;
  ReadFormFields(encoded, plain, u"");
  // The first of two equal names wins, so a is 1 and not 2. A name with an empty value is kept,
  // while c, which has no equals sign, is left out.
  EXPECT_EQ(plain, (FormTextMap{{u"a", u"1"}, {u"b", u""}}));
  EXPECT_NE(plain.find(std::u16string_view(u"A")), plain.end()) << "keys compare without regard to case";
}

}  // namespace
}  // namespace vantorel
