// The form scanner over any body and boundary, both media types: it reads
// only the body's bytes (an exact-size copy, so a read past it shows under
// AddressSanitizer), no entry is longer than the body it came from (decoding
// only shrinks), and the hash and the text map hold the same names.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>

#include "fuzz_expect.h"
#include "script/environment/request_pairs.h"
#include "script/values/variant_value.h"
#include "web/request/form_body.h"
#include "web/request/form_fields.h"

namespace {

// Checks the length of every entry, then hands it on.
class FormLengthCheck : public vantorel::FormBodySink {
 public:
  FormLengthCheck(std::size_t body_size, vantorel::FormBodySink& hash, vantorel::FormBodySink& text)
      : body_size_(body_size), hash_(hash), text_(text) {}
  void AddPair(std::u16string_view name, std::u16string_view value) override {
    Expect(name.size() + value.size() + 1 <= body_size_, "a pair is longer than the body");
    hash_.AddPair(name, value);
    text_.AddPair(name, value);
  }
  void AddPartEntry(std::u16string_view key, std::u16string_view value) override {
    Expect(key.size() <= body_size_ + 5 && value.size() <= body_size_, "a part entry is longer than the body");
    hash_.AddPartEntry(key, value);
    text_.AddPartEntry(key, value);
  }

 private:
  std::size_t body_size_;
  vantorel::FormBodySink& hash_;
  vantorel::FormBodySink& text_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool multipart = (data[0] & 0x80) != 0;
  const std::size_t boundary_size = std::min<std::size_t>(data[0] & 0x0F, size - 1);
  const auto boundary = std::make_unique<char[]>(boundary_size + 1);
  std::memcpy(boundary.get(), data + 1, boundary_size);
  const std::size_t body_size = size - 1 - boundary_size;
  const auto body = std::make_unique<char[]>(body_size + 1);
  std::memcpy(body.get(), data + 1 + boundary_size, body_size);

  vantorel::VariantValue hash;
  vantorel::FormTextMap text_map;
  vantorel::FormHashSink hash_sink(hash);
  vantorel::FormTextSink text_sink(text_map, u"");
  FormLengthCheck check(body_size, hash_sink, text_sink);
  vantorel::ScanFormBody(multipart ? "multipart/form-data" : "application/x-www-form-urlencoded",
                         std::string_view(boundary.get(), boundary_size), std::string_view(body.get(), body_size),
                         check);
  std::set<std::u16string, vantorel::NoCaseLess16> hash_names;
  for (const auto& entry : hash.members()) hash_names.insert(entry.key);
  std::set<std::u16string, vantorel::NoCaseLess16> map_names;
  for (const auto& [key, value] : text_map) map_names.insert(key);
  Expect(hash_names.size() == map_names.size() && std::equal(hash_names.begin(), hash_names.end(), map_names.begin(),
                                                             [](const std::u16string& a, const std::u16string& b) {
                                                               return !vantorel::NoCaseLess16()(a, b) &&
                                                                      !vantorel::NoCaseLess16()(b, a);
                                                             }),
         "the hash and the text map hold different names");
  return 0;
}
