#pragma once
// One message a save leaves for a user, delivered as an internal user
// message at the end of the request. A messenger field queues one per
// recipient while the saved documents are written; the request hands them on
// only after a successful commit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {

struct ChangeNotification {
  int64_t sender = 0;
  std::optional<std::u16string> text;
  uint64_t type = 0;
  bool avoid_join = false;
  // A messenger field's notice: its attribute text in UTF-8 with the
  // terminating zero byte.
  std::optional<std::vector<uint8_t>> data;
};

}  // namespace vantorel
