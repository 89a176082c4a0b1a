// The marked error source over any source and position: taking the marks
// out and undoing the escapes gives the source back, and the place found is
// inside it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_expect.h"
#include "web/response/script_error_page.h"

namespace {

// Marks a source at a chosen position with WriteScriptErrorPage and then reverses the result step
// by step. The opening mark goes first, then the closing one and any EOF text before it. Only then
// does Unescaped turn entities back into characters, and the outcome is compared with the
// untouched source.
std::string Unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool matched = false;
    for (const auto& [entity, c] :
         {std::pair<const char*, char>{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}}) {
      const std::size_t length = std::strlen(entity);
      if (text.compare(i, length, entity) == 0) {
        out.push_back(c);
        i += length;
        matched = true;
        break;
      }
    }
    if (!matched) out.push_back(text[i++]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The source has size - 2 bytes, so a position can lie up to two past its end: with size 5, the
  // bytes 0 and 4 give 4 for a source of 3.
  const std::size_t position = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % (size + 1);
  const std::string source(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string marked = source;
  int line = 0;
  int column = 0;
  vantorel::WriteScriptErrorPage(marked, position, line, column);
  Expect(line >= 1 && column >= 1, "no place");
  const std::size_t open = marked.find(vantorel::kErrorMarkOpen);
  Expect(open != std::string::npos, "no opening mark");
  marked.erase(open, vantorel::kErrorMarkOpen.size());
  const std::size_t close = marked.find(vantorel::kErrorMarkClose, open);
  Expect(close != std::string::npos, "no closing mark");
  marked.erase(close, vantorel::kErrorMarkClose.size());
  // With no character at the position, the mark holds the text EOF; once both marks are out, close
  // is the index just behind it.
  if (position >= source.size()) {
    Expect(close >= 3 && marked.compare(close - 3, 3, "EOF") == 0 && close == marked.size(), "no EOF mark");
    marked.erase(close - 3, 3);
  }
  Expect(Unescaped(marked) == source, "the source does not come back");
  return 0;
}
