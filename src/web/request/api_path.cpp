/*
 * Sorts a call path into a kind and a name by its slashes and the character at index 4, keeping
 * views instead of copies.
 */
#include "web/request/api_path.h"

namespace vantorel {

ApiPath::ApiPath(std::u16string_view path) {
  constexpr std::size_t npos = std::u16string_view::npos;
  if (path.size() > 4 && path[4] == u'2') {
    kind_ = kApiVersion2;
    if (path.size() <= 8) return;
    // Skips "api/2.0/": "api/2.0/users/7/" gives the name "users" and the segments "7" and "".
    std::u16string_view rest = path.substr(8);
    std::size_t slash = rest.find(u'/');
    name_ = rest.substr(0, slash);
    while (slash != npos) {
      rest = rest.substr(slash + 1);
      slash = rest.find(u'/');
      segments_.push_back(rest.substr(0, slash));
    }
    return;
  }
  // "api/1.0/table/x" is searched from index 4, so the first slash is the one at 7, not the one at
  // 3; behind it come "table" and the name "x".
  const std::size_t start = path.size() > 4 && path[4] == u'1' ? 4 : 0;
  const std::size_t first = path.find(u'/', start);
  const std::size_t last = path.rfind(u'/');
  if (first == npos || last == first) return;
  const std::u16string_view behind = path.substr(first + 1);
  if (behind.starts_with(u"service")) {
    kind_ = kApiService;
  } else if (behind.starts_with(u"table")) {
    kind_ = kApiTable;
  } else if (behind.starts_with(u"form")) {
    kind_ = kApiForm;
  } else if (behind.starts_with(u"protocol")) {
    kind_ = kApiProtocol;
  }
  name_ = path.substr(last + 1);
}

ApiPath::ApiPath(uint8_t kind, std::u16string_view name, bool copy) : owned_(copy), kind_(kind) {
  if (copy) {
    owned_name_.assign(name);
    name_ = owned_name_;
  } else {
    name_ = name;
  }
}

}  // namespace vantorel
