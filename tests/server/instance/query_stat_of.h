#pragma once
// The query statistics record an instance keeps for one (user, setting,
// type) key; an empty record when there is none.
#include <cstdint>
#include <string_view>

#include "server/app_context/app_context.h"

namespace vantorel::test_support {

inline QueryStat StatOf(AppContext& context, int64_t user, int64_t setting, std::u16string_view type) {
  QueryStat found;
  context.LockQueryStats();
  for (const auto& [key, stat] : context.query_statistics()) {
    if (key.user == user && key.setting == setting && key.type != nullptr && type == key.type) found = stat;
  }
  context.UnlockQueryStats();
  return found;
}

}  // namespace vantorel::test_support
