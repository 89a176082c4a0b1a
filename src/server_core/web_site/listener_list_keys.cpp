// Readers of the listener lists: the addresses of the plain and TLS
// listeners and the forwarding entries.
#include <string>
#include <vector>

#include "server_core/settings/settings_key_handlers.h"
#include "server_core/settings/settings_text.h"

namespace vantorel {

namespace {

// The pieces of `value` between commas, trimmed, empty ones skipped.
std::vector<std::string> SplitList(std::string_view value) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string piece(value.substr(start, end - start));
    NSquemot::Trim(piece);
    if (!piece.empty()) pieces.push_back(std::move(piece));
    start = end + 1;
  }
  return pieces;
}

void ReadAddressList(std::optional<std::set<std::string>>& target, std::string_view value) {
  if (value.empty()) return;
  std::string text(value);
  NSquemot::ToLower(text);
  target.reset();
  if (text == "0" || text == "0.0.0.0") return;  // every address
  std::set<std::string> addresses;
  for (std::string& address : SplitList(text)) addresses.insert(std::move(address));
  target = std::move(addresses);
}

}  // namespace

void ReadIps(ReadContext& context, std::string_view value) { ReadAddressList(context.settings.ips, value); }

void ReadSips(ReadContext& context, std::string_view value) { ReadAddressList(context.settings.sips, value); }

void ReadForward(ReadContext& context, std::string_view value) {
  auto& forward = context.settings.forward;
  forward.reset();
  if (value.empty()) return;
  std::map<std::string, NarrowText> entries;
  // Of two pieces with the same name the later one wins.
  for (const std::string& piece : SplitList(value)) {
    const std::size_t arrow = piece.find("=>");
    if (arrow == std::string::npos) {
      entries[piece] = std::nullopt;
      continue;
    }
    std::string name = piece.substr(0, arrow);
    std::string target = piece.substr(arrow + 2);
    NSquemot::Trim(name);
    NSquemot::Trim(target);
    entries[std::move(name)] = std::move(target);
  }
  forward = std::move(entries);
}

}  // namespace vantorel
