/*
 * Turns the text of the instances file into a list of checked names and a flag for the default
 * instance. Each line loses its comment and outer blanks, is cut to length, and is then taken as
 * the keyword, refused, or kept. The limit on the number of names is applied after the last line.
 */
#include "server_core/instances/instance_names.h"

#include <strings.h>

#include "foundation/text/text_trim.h"

namespace vantorel {
namespace {

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first, so strncasecmp stays within both views, which need not be
  // zero-terminated.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool IsValidInstanceName(std::string_view name) {
  if (name.empty() || name.size() > kMaxInstanceLine) return false;
  for (char c : name) {
    if (!IsNameCharacter(c)) return false;
  }
  return true;
}

InstanceNames ParseInstanceNames(std::string_view content, std::FILE* errors) {
  InstanceNames result;
  std::vector<std::string> names;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string line(content.substr(0, end));
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);

    // Without a "#" find gives npos and the line stays whole. Trimming comes afterwards, to drop
    // blanks in front of a comment too.
    line = line.substr(0, line.find('#'));
    NSquemot::Trim(line);
    if (line.empty()) continue;
    // Cutting before the check means an overlong name is shortened, not refused for its length.
    if (line.size() > kMaxInstanceLine) line.resize(kMaxInstanceLine);
    // Tested before the name check, which would accept this word as an instance name.
    if (EqualsNoCase(line, "namedinstancesonly")) {
      result.default_instance = false;
      continue;
    }
    if (!IsValidInstanceName(line)) {
      std::fprintf(errors,
                   "Nazev instance \"%s\" byl odmitnut: povolena jsou jen pismena, "
                   "cislice, _ a -.\n",
                   line.c_str());
      continue;
    }
    // Looks only at the last name kept: "a", "A", "b", "a" gives "a", "b", "a".
    if (!names.empty() && EqualsNoCase(names.back(), line)) continue;
    names.push_back(std::move(line));
  }

  // 254 names fit beside the default instance, 255 without it. The keyword may stand on any line,
  // so this is known only after the loop.
  const std::size_t capacity = kMaxInstanceSlots - (result.default_instance ? 1 : 0);
  if (names.size() > capacity) {
    std::fprintf(errors, "Soubor instanci uvadi %zu instanci; nacteno je jen prvnich %zu.\n", names.size(), capacity);
    names.resize(capacity);
  }
  result.names = std::move(names);
  return result;
}

}  // namespace vantorel
