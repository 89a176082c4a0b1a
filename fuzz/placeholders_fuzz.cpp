// A stored request's placeholder list, and the request filled from a link's
// query: the request text, the query and a placeholder list come from the
// fuzzer's bytes, separated by NUL bytes; without a list the collected one
// fills. The collected list holds whole items within its limit, each a
// placeholder of the request, once. The names are kept as the list holds them (brackets around 1 to 12
// letters, digits, "#", "-", "." or "_"). A request that parses before its
// placeholders are filled parses afterwards to the same elements with the
// same attributes: the values change text and attribute values only. The
// one way a fill breaks the markup is a "]]>" it closes in character data,
// which no parser takes.
// Requests with comments, declarations or processing instructions are left
// out: a stored request is elements, attributes and text.
#include <QDomDocument>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "actions/registrations/registration_placeholders.h"
#include "foundation/text/utf.h"
#include "fuzz_expect.h"
#include "web/request/http_request.h"
#include "web/text/placeholders.h"

namespace {

constexpr std::size_t kLongestName = 12;

bool IsNameCharacter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'#' || c == u'-' ||
         c == u'.' || c == u'_';
}

// The comma-separated names of `list` that have the placeholder form.
std::u16string PlaceholderNames(std::u16string_view list) {
  std::u16string names;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(u',', start);
    if (end == std::u16string_view::npos) end = list.size();
    const std::u16string_view name = list.substr(start, end - start);
    const bool valid = name.size() >= 3 && name.size() <= kLongestName + 2 && name.front() == u'[' &&
                       name.back() == u']' && std::all_of(name.begin() + 1, name.end() - 1, IsNameCharacter);
    if (valid) {
      if (!names.empty()) names += u',';
      names += name;
    }
    start = end + 1;
  }
  return names;
}

bool Parse(const std::u16string& text, QDomDocument& document) {
  return document.setContent(QString::fromStdU16String(text), false);
}

// The element's name, its attribute names (sorted) and its child elements,
// in order: what a filled value must never change.
void Skeleton(const QDomElement& element, std::vector<std::u16string>& out) {
  out.push_back(u"<" + element.tagName().toStdU16String());
  std::vector<std::u16string> attributes;
  const QDomNamedNodeMap map = element.attributes();
  attributes.reserve(static_cast<std::size_t>(map.count()));
  for (int i = 0; i < map.count(); ++i) attributes.push_back(u"@" + map.item(i).nodeName().toStdU16String());
  std::sort(attributes.begin(), attributes.end());
  out.insert(out.end(), attributes.begin(), attributes.end());
  for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
    Skeleton(child, out);
  }
  out.push_back(u">");
}

std::size_t Occurrences(std::u16string_view text, std::u16string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::u16string_view::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

std::string_view NextPart(std::string_view& rest) {
  const std::size_t at = rest.find('\0');
  const std::string_view part = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view request_text = NextPart(rest);
  const std::string query(NextPart(rest));
  const std::string_view list = NextPart(rest);

  std::u16string text = NSquemot::ToUtf16(request_text);
  if (text.find(u"<!") != std::u16string::npos || text.find(u"<?") != std::u16string::npos) return 0;
  QDomDocument before;
  if (!Parse(text, before)) return 0;
  const std::size_t before_closings = Occurrences(text, u"]]>");
  const std::u16string collected = vantorel::CollectPlaceholders(text, nullptr);
  Expect(collected.size() <= vantorel::kPlaceholderListLimit, "the collected list exceeds its limit");
  Expect(PlaceholderNames(collected) == collected, "the collected list holds an item that is no placeholder");
  std::set<std::u16string_view> seen;
  for (std::size_t start = 0; start < collected.size();) {
    std::size_t end = collected.find(u',', start);
    if (end == std::u16string::npos) end = collected.size();
    const std::u16string_view item = std::u16string_view(collected).substr(start, end - start);
    Expect(text.find(item) != std::u16string::npos, "a collected placeholder the request does not hold");
    Expect(seen.insert(item).second, "a placeholder collected twice");
    start = end + 1;
  }
  const std::u16string names = list.empty() ? collected : PlaceholderNames(NSquemot::ToUtf16(list));

  vantorel::HttpRequest request(false);
  request.method_flags = vantorel::kMethodGet;
  request.raw_query = query;
  vantorel::ReplaceRequestParams(names, request, text, vantorel::PlaceholderEscaping::kMarkup);

  QDomDocument after;
  if (!Parse(text, after)) {
    // A value, or a placeholder filled with nothing, can close a "]]" of the
    // request against a ">" after it; character data cannot hold "]]>", so
    // such a request does not parse and the link refuses it.
    Expect(Occurrences(text, u"]]>") > before_closings, "the filled request does not parse");
    return 0;
  }
  std::vector<std::u16string> expected;
  std::vector<std::u16string> filled;
  Skeleton(before.documentElement(), expected);
  Skeleton(after.documentElement(), filled);
  Expect(filled == expected, "a value changed the request's elements or attributes");
  return 0;
}
