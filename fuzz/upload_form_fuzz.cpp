// The upload form parser over any body and boundary: every file lies inside
// the body (an exact-size copy, so a read past it shows under
// AddressSanitizer), and no file name holds a path separator, a NUL or
// another control character. Given the delimiters' offsets, as a large
// body's receipt notes them, the parser takes the form apart exactly as it
// does by searching.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_expect.h"
#include "web/upload/upload_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool content_types = (data[0] & 0x80) != 0;
  const std::size_t boundary_size = std::min<std::size_t>(data[0] & 0x1F, size - 1);
  const std::string_view boundary(reinterpret_cast<const char*>(data) + 1, boundary_size);
  const std::size_t body_size = size - 1 - boundary_size;
  const auto body = std::make_unique<char[]>(body_size);
  std::memcpy(body.get(), data + 1 + boundary_size, body_size);

  const vantorel::UploadForm form =
      vantorel::ParseUploadForm(std::string_view(body.get(), body_size), boundary, content_types);
  Expect(!form.malformed || form.files.size() <= body_size, "more files than bytes");
  Expect(form.malformed || !form.files.empty(), "a form without files was taken");
  for (const vantorel::UploadedFile& file : form.files) {
    Expect(file.data.empty() ||
               (file.data.data() >= body.get() && file.data.data() + file.data.size() <= body.get() + body_size),
           "a file lies outside the body");
    Expect(!file.name.empty(), "a file without a name");
    for (const char16_t unit : file.name) {
      Expect(unit != u'/' && unit != u'\\' && unit >= 0x20 && unit != 0x7F, "a separator or control in a name");
    }
  }

  const std::string_view text(body.get(), body_size);
  const std::string delimiter = "\r\n--" + std::string(boundary);
  std::vector<std::size_t> noted;
  for (std::size_t at = text.find(delimiter); at != std::string_view::npos; at = text.find(delimiter, at + 1)) {
    noted.push_back(at);
  }
  const vantorel::UploadForm looked = vantorel::ParseUploadForm(text, boundary, content_types, &noted);
  Expect(looked.malformed == form.malformed && looked.files.size() == form.files.size() &&
             looked.description == form.description && looked.types == form.types,
         "the noted delimiters took the form apart otherwise");
  for (std::size_t i = 0; i < form.files.size() && i < looked.files.size(); ++i) {
    Expect(looked.files[i].data.data() == form.files[i].data.data() &&
               looked.files[i].data.size() == form.files[i].data.size() && looked.files[i].name == form.files[i].name,
           "a file differs with the noted delimiters");
  }
  return 0;
}
