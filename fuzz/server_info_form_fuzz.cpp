// The "output" parameter of a server-information request. Any query is read
// without harm and gives the same answer when read again; and a value the
// client percent-encodes behind "output=" asks for XML exactly when it reads
// "xml" in any case (up to a NUL byte, where the parameter's text ends).
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/encoding/percent_encoding.h"
#include "fuzz_expect.h"
#include "web/request/http_request.h"
#include "web/site/server_info_form.h"

namespace {

bool AsksForJson(const std::string& query) {
  vantorel::HttpRequest request(false);
  request.method_flags = vantorel::kMethodGet;
  request.raw_query = query;
  const bool json = vantorel::WantsServerInfoJson(request);
  Expect(vantorel::WantsServerInfoJson(request) == json, "a second reading answers otherwise");
  return json;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)AsksForJson(bytes);

  std::string encoded(static_cast<std::size_t>(NSquemot::UrlEncodeTo(
                          bytes.data(), nullptr, static_cast<int64_t>(bytes.size()), NSquemot::kUrlUnreservedSet)),
                      '\0');
  (void)NSquemot::UrlEncodeTo(bytes.data(), encoded.data(), static_cast<int64_t>(bytes.size()),
                              NSquemot::kUrlUnreservedSet);
  const std::string value = bytes.substr(0, bytes.find('\0'));  // where the parameter's text ends
  const bool xml = strcasecmp(value.c_str(), "xml") == 0;
  Expect(AsksForJson("x=1&output=" + encoded) == !xml, "an encoded value chose the wrong form");
  return 0;
}
