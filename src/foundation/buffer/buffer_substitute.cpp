// Template text with named placeholders appended to a Buffer by reference.
#include <cstring>

#include "foundation/buffer/buffer.h"

namespace NSquemot {
namespace {

constexpr std::size_t kMaxPlaceholderName = 63;

// The buffer refers to the bytes of both the text and the map's values, so they must outlive that
// use unchanged.
void AppendWithPlaceholders(Buffer& buffer, const char* text, int64_t length, std::string_view open,
                            std::string_view close, const std::map<std::string, std::string, std::less<>>& values) {
  const std::string_view all(text, length < 0 ? std::strlen(text) : static_cast<std::size_t>(length));
  std::size_t pending = 0;  // start of the text not appended yet
  std::size_t search = 0;
  while (true) {
    const std::size_t start = all.find(open, search);
    if (start == std::string_view::npos) break;
    const std::size_t name_start = start + open.size();
    const std::size_t end = all.find(close, name_start);
    // A missing close mark or a name over 63 bytes ends the whole search, so later placeholders
    // also stay as literal text.
    if (end == std::string_view::npos || end - name_start > kMaxPlaceholderName) break;
    const auto found = values.find(all.substr(name_start, end - name_start));
    // An unknown name leaves pending alone, so its placeholder goes out with the next literal run.
    // For "a[x]b" with x = "1", start is 1 and end is 3: "a" and "1" are appended, pending becomes
    // 4, and "b" follows after the loop.
    if (found != values.end()) {
      if (start > pending) buffer.AppendExternal(all.data() + pending, static_cast<int64_t>(start - pending));
      if (!found->second.empty()) {
        buffer.AppendExternal(found->second.data(), static_cast<int64_t>(found->second.size()));
      }
      pending = end + close.size();
    }
    search = end + close.size();
  }
  if (pending < all.size()) buffer.AppendExternal(all.data() + pending, static_cast<int64_t>(all.size() - pending));
}

}  // namespace

void Buffer::AppendSubstituted(const char* text, int64_t length,
                               const std::map<std::string, std::string, std::less<>>& values) {
  AppendWithPlaceholders(*this, text, length, "[", "]", values);
}

// Names match exactly, blanks included: "<!-- x -->" looks up " x ", not "x".
void Buffer::AppendCommentSubstituted(const char* text, int64_t length,
                                      const std::map<std::string, std::string, std::less<>>& values) {
  AppendWithPlaceholders(*this, text, length, "<!--", "-->", values);
}

}  // namespace NSquemot
