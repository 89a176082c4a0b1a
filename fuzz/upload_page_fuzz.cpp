// The upload result page over any template and values: no value brings a
// double quote, an apostrophe or a "<" of its own into the page, whether it
// stands behind a quote or not, and a script string body holds no quote,
// bracket, control or bare backslash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_expect.h"
#include "web/upload/result_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t value_size = std::min<std::size_t>(data[0], size - 2);
  const bool failed = (data[1] & 1) != 0;
  const std::string value(reinterpret_cast<const char*>(data) + 2, value_size);
  const std::string_view page(reinterpret_cast<const char*>(data) + 2 + value_size, size - 2 - value_size);
  vantorel::UploadPageValues values;
  values.error = failed ? std::string_view(value) : std::string_view();
  values.names = value;
  values.sizes = "1";
  values.urls = value;
  values.description = value;
  values.types = value;
  const std::string built = vantorel::BuildUploadResultPage(page, values);
  for (const char c : {'"', '\'', '<'}) {
    Expect(std::count(built.begin(), built.end(), c) <= std::count(page.begin(), page.end(), c),
           "a value brought a quote or a bracket into the page");
  }

  std::string body;
  vantorel::AppendJavaScriptStringBody(body, value);
  for (const char c : body) {
    Expect(c != '"' && c != '\'' && c != '`' && c != '<' && c != '>' && static_cast<unsigned char>(c) >= 0x20,
           "a script string body holds a quote, a bracket or a control");
  }
  for (std::size_t at = body.find('\\'); at != std::string::npos; at = body.find('\\', at + 1)) {
    Expect(body.compare(at, 2, "\\x") == 0 || body.compare(at, 2, "\\u") == 0, "a backslash written as it stands");
  }
  return 0;
}
