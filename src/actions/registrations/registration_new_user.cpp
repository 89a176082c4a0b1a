#include "actions/registrations/registration_new_user.h"

#include <charconv>
#include <string>

#include "foundation/encoding/xml_escape.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// The value of attribute `name` in the start tag `tag`, as written (still
// escaped); none when the tag lacks it.
std::optional<std::string_view> AttributeOf(std::string_view tag, std::string_view name) {
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if (at == 0 || tag[at - 1] != ' ' || after + 1 >= tag.size() || tag[after] != '=' || tag[after + 1] != '"') {
      continue;
    }
    const std::size_t end = tag.find('"', after + 2);
    if (end == std::string_view::npos) return std::nullopt;
    return tag.substr(after + 2, end - after - 2);
  }
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> ReadNewUserKey(std::string_view reply, std::u16string_view users_type) {
  // The replies write the type's name escaped.
  std::string type = NSquemot::ToUtf8(users_type);
  NSquemot::XmlEscape(type);
  constexpr std::string_view kStart = "<save-result ";
  std::optional<int64_t> key;
  bool several = false;
  for (std::size_t at = reply.find(kStart); at != std::string_view::npos; at = reply.find(kStart, at + 1)) {
    const std::size_t end = reply.find('>', at);
    if (end == std::string_view::npos) break;
    const std::string_view tag = reply.substr(at, end - at);
    if (AttributeOf(tag, "type") != "ok" || AttributeOf(tag, "doc-type") != std::string_view(type)) continue;
    const std::optional<std::string_view> dkey = AttributeOf(tag, "dkey");
    if (!dkey || dkey->empty()) continue;
    int64_t value = 0;
    const auto [last, error] = std::from_chars(dkey->data(), dkey->data() + dkey->size(), value);
    if (error != std::errc() || last != dkey->data() + dkey->size()) continue;
    several = key.has_value();
    if (several) break;
    key = value;
  }
  // With two users saved the reply cannot say which one the login is for.
  return several ? std::nullopt : key;
}

}  // namespace vantorel
