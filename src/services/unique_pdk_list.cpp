#include "services/unique_pdk_list.h"

#include <charconv>
#include <cstring>

#include "foundation/cache/start_small.h"

namespace vantorel {
namespace {

// The key of an item: the number after `pdk="`; none when the item has no
// such text or no number there (an overflow counts as none).
bool FindKey(std::string_view item, int64_t& key) {
  constexpr std::string_view kMark = "pdk=\"";
  const size_t at = item.find(kMark);
  if (at == std::string_view::npos) return false;
  const char* first = item.data() + at + kMark.size();
  const auto [stop, error] = std::from_chars(first, item.data() + item.size(), key);
  return error == std::errc() && stop != first;
}

// The type of an item: the text between `type="` and the next quote.
bool FindType(std::string_view item, std::string_view& type) {
  constexpr std::string_view kMark = "type=\"";
  const size_t at = item.find(kMark);
  if (at == std::string_view::npos) return false;
  const size_t from = at + kMark.size();
  const size_t quote = item.find('"', from);
  if (quote == std::string_view::npos) return false;
  type = item.substr(from, quote - from);
  return true;
}

// Where the item that starts at `start` ends: after the first ">" when a "/"
// comes before it, else after the next "</item>"; npos when neither follows.
size_t ItemEnd(std::string_view text, size_t start) {
  constexpr std::string_view kOpen = "<item";
  constexpr std::string_view kClose = "</item>";
  const size_t close = text.find('>', start + kOpen.size());
  if (close == std::string_view::npos) return std::string_view::npos;
  if (text[close - 1] == '/') return close + 1;
  const size_t end_tag = text.find(kClose, close + 1);
  return end_tag == std::string_view::npos ? std::string_view::npos : end_tag + kClose.size();
}

}  // namespace

UniquePdkList::UniquePdkList() { NSquemot::StartSmall(types_); }

UniquePdkList::~UniquePdkList() {
  lock_.Lock();
  types_.clear();
  lock_.Unlock();
}

uint32_t UniquePdkList::NextBatch() {
  uint32_t batch = counter_.fetch_add(1) + 1;
  if (batch == 0) batch = counter_.fetch_add(1) + 1;
  return batch;
}

UniquePdkList::ItemMap& UniquePdkList::ItemsOf(std::string_view type) {
  auto found = types_.find(type);
  if (found != types_.end()) return found->second;
  ItemMap& items = types_.emplace(std::string(type), ItemMap()).first->second;
  NSquemot::StartSmall(items);
  return items;
}

uint32_t UniquePdkList::Filter(char* text, uint32_t& length) {
  constexpr std::string_view kOpen = "<item";
  const uint32_t batch = NextBatch();
  const std::string_view whole(text, length);
  const size_t list = whole.find("<pdk-list");
  if (list == std::string_view::npos || whole.find("</pdk-list>", list) == std::string_view::npos) return 0;
  size_t start = whole.find(kOpen);
  if (start == std::string_view::npos) return 0;

  // Every search runs over the text as it came: a removal only ever joins
  // what was searched already to what has not been searched yet, so the
  // searches see the same bytes as over the text compacted item by item.
  // The kept bytes move once, at the end of each run between removals.
  size_t kept_from = 0;  // first byte not yet moved to `write`
  size_t write = 0;      // where the next kept byte goes
  bool registered = false;
  lock_.Lock();
  while (start != std::string_view::npos) {
    const size_t end = ItemEnd(whole, start);
    if (end == std::string_view::npos) break;
    const std::string_view item = whole.substr(start, end - start);
    int64_t key = 0;
    std::string_view type;
    if (FindKey(item, key) && FindType(item, type)) {
      auto found = types_.find(type);
      if (found != types_.end() && found->second.contains(key)) {
        if (write != kept_from) std::memmove(text + write, text + kept_from, start - kept_from);
        write += start - kept_from;
        kept_from = end;
      } else {
        ItemsOf(type).emplace(key, batch);
        registered = true;
      }
    }
    start = whole.find(kOpen, end);
  }
  lock_.Unlock();

  if (kept_from != 0) {
    const bool terminated = text[length] == '\0';
    const size_t rest = length - kept_from;
    std::memmove(text + write, text + kept_from, rest);
    length = static_cast<uint32_t>(write + rest);
    if (terminated) text[length] = '\0';
  }
  return registered ? batch : 0;
}

void UniquePdkList::Release(uint32_t batch) {
  if (batch == 0) return;
  lock_.Lock();
  for (auto type = types_.begin(); type != types_.end();) {
    std::erase_if(type->second, [batch](const auto& item) { return item.second == batch; });
    type = type->second.empty() ? types_.erase(type) : std::next(type);
  }
  lock_.Unlock();
}

size_t UniquePdkList::TypeCount() {
  lock_.Lock();
  const size_t count = types_.size();
  lock_.Unlock();
  return count;
}

}  // namespace vantorel
