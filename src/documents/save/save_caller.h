#pragma once
// Who saves: the user's key and division, and the user impersonating them,
// as the save writes them into the author, division and history columns.
#include <cstdint>
#include <optional>

namespace NSquemot {
class RequestContext;
}

namespace vantorel {

struct SaveCaller {
  std::int64_t user_key = 0;
  std::int64_t division = 0;  // 0 when the user belongs to none
  std::optional<std::int64_t> impersonator;
  const NSquemot::RequestContext* context = nullptr;

  const std::int64_t* ImpersonatorIfAny() const { return impersonator ? &*impersonator : nullptr; }
};

// The caller of a request bound to a user of the users cache; a context
// without one saves as user 0 without a division.
SaveCaller SaveCallerOf(const NSquemot::RequestContext& context);

}  // namespace vantorel
