// Form bodies read once through both sinks: the "post" hash of a page run
// and the placeholder substitution's text map.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/text/utf.h"
#include "read_file.h"
#include "script/environment/request_pairs.h"
#include "script/values/variant_value.h"
#include "web/request/http_request.h"

namespace vantorel {
namespace {

constexpr char kFormUrlEncoded[] = "application/x-www-form-urlencoded";
constexpr char kFormMultipart[] = "multipart/form-data";

// "name=value;" per member in order; an array as "[v1,v2]".
std::string RenderFormHash(VariantValue& hash) {
  std::string out;
  for (const auto& entry : hash.members()) {
    out += NSquemot::ToUtf8(entry.key) + "=";
    if (entry.value->IsArray()) {
      out += "[";
      bool first = true;
      for (const auto& element : entry.value->elements()) {
        if (!first) out += ",";
        first = false;
        out += NSquemot::ToUtf8(element.value->AsString());
      }
      out += "]";
    } else {
      out += NSquemot::ToUtf8(entry.value->AsString());
    }
    out += ";";
  }
  return out;
}

// Prints in the map's own order, which is by key and not by arrival. That is why "]" for an empty
// name comes before "p]" in the expected strings, and "x]" before "x_CTE]".
std::string RenderFormTextMap(const FormTextMap& map) {
  std::string out;
  for (const auto& [key, value] : map) out += NSquemot::ToUtf8(key) + "=" + NSquemot::ToUtf8(value) + ";";
  return out;
}

// The request keeps a view of the boundary: it must outlive the request.
void SetFormRequestBody(HttpRequest& request, const std::string& type, std::string_view boundary,
                        const std::string& body) {
  request.content_type = type;
  request.boundary = boundary;
  // The extra byte stays zero, because make_unique clears the array. It is not part of the body:
  // content_length below carries the true size.
  request.body = std::make_unique<char[]>(body.size() + 1);
  std::memcpy(request.body.get(), body.data(), body.size());
  request.content_length = static_cast<int32_t>(body.size());
}

// The headers must each end in a line break; the empty line after them is added here. The break
// after the data belongs to the next delimiter and not to the value, so a case has to append a
// further part or the closing --B-- for this part to be complete.
std::string FormPart(const std::string& headers, const std::string& data) {
  return "--B\r\n" + headers + "\r\n" + data + "\r\n";
}

std::string FormDisposition(const std::string& rest) { return "Content-Disposition: form-data; " + rest + "\r\n"; }

// One body with its expected outcome in both sinks. The two strings are kept apart because the
// sinks differ on purpose in order and in how they treat repeated names.
struct FormBodyCase {
  const char* name;
  std::string type;
  std::string boundary;
  std::string body;
  std::string hash;      // RenderFormHash of the target
  std::string text_map;  // RenderFormTextMap with the suffix "]"
};

TEST(FormBody, BothSinksReadTheSameFields) {
  // The plain disposition header shared by most multipart cases; a case adds further header lines
  // behind it.
  const std::string x = FormDisposition("name=\"x\"");
  // In a pair body, %41%zz%41 decodes to A and then keeps the rest as written, giving A%zz%41. A
  // repeated pair name collects into an array in the hash, while a repeated part name overwrites
  // the earlier value; the map keeps the first value both times. A part adds _CT and _NAME before
  // its data, when it has them, and _CTE after it, with "binary" when no encoding was given. Only
  // quoted-printable is decoded. A delimiter counts only at the start of a line, so "--B here"
  // within a line remains data.
  const FormBodyCase cases[] = {
      {"pairs, an empty value and a piece without =", kFormUrlEncoded, "", "a=1&b=&c", "a=1;b=;", "a]=1;b]=;"},
      {"a repeated name: array in the hash, first value in the map", kFormUrlEncoded, "", "a=1&a=2&a=3", "a=[1,2,3];",
       "a]=1;"},
      {"the media type in capitals", "APPLICATION/X-WWW-FORM-URLENCODED", "", "k=v", "k=v;", "k]=v;"},
      {"escapes are UTF-8 bytes, + a blank", kFormUrlEncoded, "", "n=%C3%A9&s=%41+%42", "n=\xC3\xA9;s=A B;",
       "n]=\xC3\xA9;s]=A B;"},
      {"raw UTF-8 in the body", kFormUrlEncoded, "", "m=\xC5\xBE", "m=\xC5\xBE;", "m]=\xC5\xBE;"},
      {"decoding stops at a malformed escape", kFormUrlEncoded, "", "p=%41%zz%41&=e", "p=A%zz%41;=e;",
       "]=e;p]=A%zz%41;"},
      {"another media type adds nothing", "text/plain", "", "a=1", "", ""},
      {"an empty body", kFormUrlEncoded, "", "", "", ""},
      {"a plain part", kFormMultipart, "B", FormPart(x, "hello") + "--B--\r\n", "x=hello;x_CTE=binary;",
       "x]=hello;x_CTE]=binary;"},
      {"a file part with its type", kFormMultipart, "B",
       FormPart(FormDisposition("name=\"x\"; filename=\"f.txt\"") + "Content-Type:  text/plain \r\n", "data") +
           "--B--\r\n",
       "x_CT=text/plain;x_NAME=f.txt;x=data;x_CTE=binary;", "x]=data;x_CT]=text/plain;x_CTE]=binary;x_NAME]=f.txt;"},
      {"quoted-printable is decoded, as UTF-8 bytes", kFormMultipart, "B",
       FormPart(x + "Content-Transfer-Encoding: quoted-printable\r\n", "a=3Db =C3=A9") + "--B--",
       "x=a=b \xC3\xA9;x_CTE=quoted-printable;", "x]=a=b \xC3\xA9;x_CTE]=quoted-printable;"},
      {"base64 stays encoded", kFormMultipart, "B",
       FormPart(x + "content-transfer-encoding: BASE64\r\n", "aGk=") + "--B--", "x=aGk=;x_CTE=base64;",
       "x]=aGk=;x_CTE]=base64;"},
      {"an unknown transfer encoding adds nothing", kFormMultipart, "B",
       FormPart(x + "Content-Transfer-Encoding: x-token\r\n", "no") + FormPart(FormDisposition("name=\"y\""), "yes") +
           "--B--",
       "y=yes;y_CTE=binary;", "y]=yes;y_CTE]=binary;"},
      {"filename before name adds nothing", kFormMultipart, "B",
       FormPart(FormDisposition("filename=\"f\"; name=\"x\""), "no") + "--B--", "", ""},
      {"a disposition other than form-data, or a name without quotes", kFormMultipart, "B",
       FormPart("Content-Disposition: attachment; name=\"x\"\r\n", "no") + FormPart(FormDisposition("name=x"), "no") +
           "--B--",
       "", ""},
      {"a part without an empty line", kFormMultipart, "B", "--B\r\n" + x + "--B--", "", ""},
      {"an empty value", kFormMultipart, "B", FormPart(x, "") + "--B--", "x=;x_CTE=binary;", "x]=;x_CTE]=binary;"},
      {"the last part without a closing delimiter is not read", kFormMultipart, "B",
       FormPart(x, "1") + FormPart(FormDisposition("name=\"y\""), "2"), "x=1;x_CTE=binary;", "x]=1;x_CTE]=binary;"},
      {"a later part of the same name replaces it in the hash only", kFormMultipart, "B",
       FormPart(x, "first") + FormPart(x, "second") + "--B--", "x=second;x_CTE=binary;", "x]=first;x_CTE]=binary;"},
      {"non-ASCII data is kept", kFormMultipart, "B", FormPart(x, "\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD") + "--B--",
       "x=\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD;x_CTE=binary;",
       "x]=\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD;x_CTE]=binary;"},
      {"values ending in -, in -- and in line breaks keep them", kFormMultipart, "B",
       FormPart(FormDisposition("name=\"a\""), "v-") + FormPart(FormDisposition("name=\"b\""), "v--") +
           FormPart(FormDisposition("name=\"c\""), "v\r\n") + FormPart(FormDisposition("name=\"d\""), "v\n") + "--B--",
       "a=v-;a_CTE=binary;b=v--;b_CTE=binary;c=v\r\n;c_CTE=binary;d=v\n;d_CTE=binary;",
       "a]=v-;a_CTE]=binary;b]=v--;b_CTE]=binary;c]=v\r\n;c_CTE]=binary;d]=v\n;d_CTE]=binary;"},
      {"LF line breaks and a boundary inside data", kFormMultipart, "B",
       "--B\n" + FormDisposition("name=\"x\"") + "\nsee B and --B here\n--B--\n", "x=see B and --B here;x_CTE=binary;",
       "x]=see B and --B here;x_CTE]=binary;"},
      {"folded header line and a header given twice", kFormMultipart, "B",
       FormPart("Content-Disposition: form-data;\r\n name=\"old\"\r\n" + FormDisposition("name=\"new\""), "v") +
           "--B--",
       "new=v;new_CTE=binary;", "new]=v;new_CTE]=binary;"},
      {"a body without its boundary", kFormMultipart, "Q", FormPart(x, "v") + "--B--", "", ""},
  };
  // Each case gets a new request and two empty sinks, because both sinks react to names they
  // already hold.
  for (const FormBodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request(false);
    // The boundary passed here belongs to the case table, so the view in the request stays valid
    // for the whole loop body.
    SetFormRequestBody(request, c.type, c.boundary, c.body);
    VariantValue hash;
    FormTextMap text_map;
    // Both sinks are filled by a single call. The suffix goes to the map's keys alone, so a field
    // x is found there as "x]" and in the hash as "x".
    ParseFormBody(request, &hash, &text_map, u"]");
    EXPECT_EQ(RenderFormHash(hash), c.hash);
    EXPECT_EQ(RenderFormTextMap(text_map), c.text_map);
    // Decoding must not happen in place. Bodies with escapes or quoted-printable data would come
    // out changed here if the parser wrote into the request's buffer.
    EXPECT_EQ(std::string(request.body.get(), c.body.size()), c.body) << "the body stays as it came";
  }
}

// Bodies that curl -F sent, captured once.
TEST(FormBody, ReadsWhatCurlSends) {
  struct CurlCase {
    const char* file;
    const char* boundary;
    std::string hash;
  };
  // The boundary is given without the two dashes that multipart puts before it on each delimiter
  // line, so the lines in the files are longer by two. The expected values cover a trailing dash,
  // an empty field, line breaks inside a file and a file name beyond ASCII.
  const CurlCase cases[] = {
      {"curl_form_fields.body", "------------------------6a8d04778aec4b27",
       "title=Zpr\xC3\xA1va o stavu;title_CTE=binary;count=42;count_CTE=binary;dash=ends-;dash_CTE=binary;"
       "empty=;empty_CTE=binary;"},
      {"curl_form_files.body", "------------------------7ec880a9278bb68e",
       "doc_CT=text/plain;doc_NAME=s95_upload.txt;doc=line one\r\nline two ends in a dash -;doc_CTE=binary;"
       "czech=\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88\n;czech_CTE=binary;"
       "raw_CT=application/octet-stream;raw_NAME=k\xC5\xAF\xC5\x88.txt;"
       "raw=\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88\n;raw_CTE=binary;"},
  };
  for (const CurlCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string body = test_support::ReadFile(std::string(VANTOREL_SOURCE_DIR) + "/tests/script/data/" + c.file);
    // Stops at a missing or empty data file, which would otherwise look like a parser that found
    // no fields.
    ASSERT_FALSE(body.empty());
    HttpRequest request(false);
    SetFormRequestBody(request, kFormMultipart, c.boundary, body);
    VariantValue hash;
    FormTextMap text_map;
    // With an empty suffix the map's keys equal the names in the hash.
    ParseFormBody(request, &hash, &text_map, u"");
    EXPECT_EQ(RenderFormHash(hash), c.hash);
    // The map's contents are not spelled out for these bodies. Their names are all different, so
    // equal counts show that neither sink dropped a field.
    EXPECT_EQ(static_cast<int64_t>(text_map.size()), hash.Count());
  }
}

}  // namespace
}  // namespace vantorel
