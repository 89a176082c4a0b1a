/*
 * Prepares a segment holding the start of an XML request and picks parameters out of its first
 * tag. SkipXmlDeclaration turns UTF-16 content into UTF-8 and steps over the declaration.
 * ReadParamAttributes searches for ASCII characters in the unread bytes without moving read, so it
 * depends on that conversion having come first.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/buffer/buffer_segment.h"
#include "foundation/encoding/xml_unescape.h"
#include "foundation/text/utf.h"

namespace NSquemot {
namespace {

constexpr unsigned char kLittleEndianMark[] = {0xFF, 0xFE};

bool StartsWithMark(const char* data, size_t size) {
  return size >= 2 && std::memcmp(data, kLittleEndianMark, sizeof kLittleEndianMark) == 0;
}

// UTF-8 of little-endian UTF-16 bytes; an odd last byte becomes U+FFFD.
std::string Utf16BytesToUtf8(const char* data, size_t size) {
  std::u16string units(size / 2, u'\0');
  // The unsigned casts keep a byte of 0x80 or above from sign-extending into the other half; bytes
  // 0x41 0x04 give 0x0441.
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                     static_cast<unsigned char>(data[2 * i + 1]) << 8);
  if (size % 2) units.push_back(u'\uFFFD');
  return ToUtf8(units);
}

}  // namespace

bool BufferSegment::SkipXmlDeclaration(bool* convert) {
  if (read == nullptr || Unread() < 2) return false;
  const bool marked = StartsWithMark(read, Unread());
  if (marked || (convert && *convert)) {
    if (convert) *convert = true;
    const size_t skip = marked ? sizeof kLittleEndianMark : 0;
    // The text is copied out first, because read still points into the block that may be deleted
    // below.
    const std::string utf8 = Utf16BytesToUtf8(read + skip, Unread() - skip);
    auto block = std::make_unique<char[]>(std::max<size_t>(utf8.size(), 1));
    std::memcpy(block.get(), utf8.data(), utf8.size());
    // The holder's read hold stays with the segment.
    if (owned) delete[] start;
    start = read = block.release();
    end = start + utf8.size();
    allocated = std::max<size_t>(utf8.size(), 1);
    owned = true;
  }
  const std::string_view data(read, Unread());
  if (!data.starts_with("<?")) return false;
  const size_t close = data.find("?>", 2);
  if (close == std::string_view::npos) return false;
  // For <?xml?><a/> the closing mark is found at 5, so read moves 7 bytes, to <a/>.
  read += close + 2;
  return true;
}

bool BufferSegment::ReadParamAttributes(ParamAttributeMap& attributes) const {
  if (read == nullptr) return false;
  const std::string_view data(read, Unread());
  const size_t open = data.find('<');
  if (open == std::string_view::npos) return false;
  const size_t close = data.find('>', open + 1);
  if (close == std::string_view::npos) return false;
  const std::string_view tag = data.substr(open + 1, close - open - 1);

  // In the tag r p-id="5" the prefix is at 2, the name starts at 4, the equals sign is at 6 and
  // the value runs from 8 to 9, giving id with value 5.
  for (size_t at = tag.find("p-"); at != std::string_view::npos; at = tag.find("p-", at)) {
    const size_t name_start = at + 2;
    const size_t equals = tag.find('=', name_start);
    if (equals == std::string_view::npos) break;
    // The value starts after the equals sign and its opening double quote.
    const size_t value_start = equals + 2;
    if (value_start > tag.size()) break;
    const size_t value_end = tag.find('"', value_start);
    if (value_end == std::string_view::npos) break;
    if (equals > name_start) {
      std::u16string value = ToUtf16(tag.substr(value_start, value_end - value_start));
      // Unescaping works in place and answers the new length, to which the string is then cut.
      value.resize(static_cast<size_t>(XmlUnescapeInPlaceW(value.data(), static_cast<int64_t>(value.size()))));
      // The first value stored under a name stays; a later duplicate is ignored.
      attributes.try_emplace(ToUtf16(tag.substr(name_start, equals - name_start)), std::move(value));
    }
    at = value_end + 1;
  }
  return true;
}

}  // namespace NSquemot
