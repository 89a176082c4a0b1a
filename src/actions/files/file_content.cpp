/*
 * Maps file-type codes and code-page words to their values and encodes a content for writing.
 * Encoding takes the cheapest way that fits: raw bytes and UTF-16 are only viewed, UTF-8 is
 * produced directly, and other code pages go through iconv, with "?" in place of what the target
 * cannot hold.
 */
#include "actions/files/file_content.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <charconv>

#include "foundation/encoding/code_page.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// An iconv descriptor, closed with its holder.
class Converter {
 public:
  explicit Converter(const char* to) : descriptor_(::iconv_open(to, "UTF-16LE")) {}
  ~Converter() {
    if (valid()) ::iconv_close(descriptor_);
  }
  // A copy would close the same descriptor a second time.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool valid() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }

  // Converts `units` onto the end of `out`; with `replace` a unit sequence
  // the target cannot hold becomes the target's "?". False when the
  // conversion stopped for another reason.
  bool Append(std::u16string_view units, std::string& out, bool replace) {
    // The byte view of UTF-16 units in memory is how iconv reads them.
    char* in = const_cast<char*>(reinterpret_cast<const char*>(units.data()));  // NOLINT
    std::size_t in_left = units.size() * sizeof(char16_t);
    std::array<char, 4096> chunk{};
    while (in_left > 0) {
      char* next = chunk.data();
      std::size_t room = chunk.size();
      // iconv moves `in` and `in_left` past what it has converted, so after E2BIG the loop goes on
      // with the rest and an empty chunk.
      const std::size_t done = ::iconv(descriptor_, &in, &in_left, &next, &room);
      // Appended before the result is looked at, since output made ahead of an error is valid.
      out.append(chunk.data(), static_cast<std::size_t>(next - chunk.data()));
      if (done != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG) continue;
      // EILSEQ is a character that is malformed or that the target lacks; EINVAL is an incomplete
      // one at the end, such as a lone high surrogate.
      if (!replace || (errno != EILSEQ && errno != EINVAL)) return false;
      // The "?" passes through the converter to get the target's own coding. With `replace` off, a
      // target without "?" ends in false instead of endless recursion.
      if (!Append(u"?", out, false)) return false;
      // Skip the character: a surrogate pair as one, anything else one unit.
      const auto* unit = reinterpret_cast<const char16_t*>(in);
      // D83D DE00 is skipped as 4 bytes and yields one "?", a lone D83D as 2 bytes.
      const bool pair =
          in_left >= 4 && unit[0] >= 0xD800 && unit[0] <= 0xDBFF && unit[1] >= 0xDC00 && unit[1] <= 0xDFFF;
      const std::size_t skip = pair ? 4 : 2;
      in += skip;
      in_left -= std::min(in_left, skip);
    }
    // Flushes a shift state the target may end in.
    char* next = chunk.data();
    std::size_t room = chunk.size();
    if (::iconv(descriptor_, nullptr, nullptr, &next, &room) == static_cast<std::size_t>(-1)) return false;
    out.append(chunk.data(), static_cast<std::size_t>(next - chunk.data()));
    return true;
  }

 private:
  iconv_t descriptor_;
};

}  // namespace

std::string_view FileTypeName(uint32_t code) {
  static constexpr std::array<std::string_view, 7> kWords = {"hex", "xml", "pdf", "csv", "txt", "base64", "json"};
  // The position in the array is the code, so the order of the words must not change: 3 gives
  // "csv".
  if (code < kWords.size()) return kWords[code];
  if (code >= 252 && code <= 254) return "raw";
  return {};
}

int32_t ReadCodePageWord(std::u16string_view word, int32_t fallback) {
  if (word == u"acp") return 0;
  if (word == u"utf8") return static_cast<int32_t>(NSquemot::kUtf8CodePage);
  if (word == u"utf16") return kCodePageUtf16;
  // Eleven characters are enough for the longest signed 32-bit number, -2147483648.
  if (word.empty() || word.size() > 11) return fallback;
  std::string narrow;
  for (const char16_t unit : word) {
    // Narrowing would drop the high bits: U+0131 would turn into 0x31, the digit "1".
    if (unit > 0x7F) return fallback;
    narrow += static_cast<char>(unit);
  }
  int32_t number = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), number);
  // Trailing characters, as in "12a", and numbers out of range, as in "99999999999", give the
  // fallback.
  if (error != std::errc() || end != narrow.data() + narrow.size()) return fallback;
  return number;
}

bool EncodeFileContent(const FileContent& content, int32_t code_page, std::string& storage, std::string_view& bytes) {
  storage.clear();
  if (code_page == kCodePageBytes) {
    bytes = content.bytes;
    return true;
  }
  if (code_page == kCodePageUtf16) {
    // Three units become a view of 6 bytes, valid only as long as the text of the content.
    bytes = std::string_view(reinterpret_cast<const char*>(content.text.data()), content.text.size() * 2);
    return true;
  }
  const uint32_t number = code_page == 0 ? NSquemot::kAnsiCodePage : static_cast<uint32_t>(code_page);
  // The two negative codes with a meaning were handled above; other negative ones are refused.
  if (code_page < 0) return false;
  if (number == NSquemot::kUtf8CodePage) {
    NSquemot::AppendUtf8(storage, content.text);
  } else {
    const char* name = NSquemot::IconvNameOfCodePage(number);
    if (name == nullptr) return false;
    Converter converter(name);
    if (!converter.valid() || !converter.Append(content.text, storage, true)) return false;
  }
  // Taken last, because appending to `storage` may move its buffer.
  bytes = storage;
  return true;
}

}  // namespace vantorel
