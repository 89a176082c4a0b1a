// The _xHHHH_ mender on any text: the text mended in three pieces (split
// where the first two bytes say) equals the text mended whole; and a name
// escaped as the PostgreSQL row writer escapes it, then mended, stays an
// attribute name libxml2 accepts.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "actions/sql_query/xml_name_escapes.h"
#include "foundation/text/utf.h"
#include "fuzz_expect.h"

namespace {

std::u16string MendInPieces(std::u16string_view text, std::size_t first, std::size_t second) {
  vantorel::XmlNameEscapeMender mender;
  std::u16string out;
  mender.Mend(text.substr(0, first), out);
  mender.Mend(text.substr(first, second - first), out);
  mender.Mend(text.substr(second), out);
  mender.Finish(out);
  return out;
}

bool ParsesAsAttributeName(const std::u16string& name) {
  const std::string row = "<row " + NSquemot::ToUtf8(name) + "=\"1\"/>";
  const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
      xmlReadMemory(row.data(), static_cast<int>(row.size()), nullptr, "UTF-8",
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeDoc);
  return document != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::u16string text = NSquemot::ToUtf16(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  std::size_t first = data[0] % (text.size() + 1);
  std::size_t second = data[1] % (text.size() + 1);
  if (first > second) std::swap(first, second);
  Expect(MendInPieces(text, first, second) == MendInPieces(text, 0, 0), "a split changed the mended text");

  std::u16string escaped;
  vantorel::AppendXmlNameEscaped(text, escaped);
  // Names beginning with "x" are left out: XML reserves those beginning with "xml".
  const std::u16string mended = MendInPieces(escaped, 0, 0);
  if (mended.size() < 3 || (mended[0] != u'x' && mended[0] != u'X')) {
    Expect(ParsesAsAttributeName(mended), "a mended column name is no XML name");
  }
  return 0;
}
