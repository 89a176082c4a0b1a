#include "web/login/failed_login_limiter.h"

namespace vantorel {

// Nothing is counted until the login paths report their failures.

int64_t FailedLoginLimiter::RefusedFor(std::string_view /*name*/, uint32_t /*address*/, int64_t /*now*/) { return 0; }

bool FailedLoginLimiter::RecordFailure(std::string_view /*name*/, uint32_t /*address*/, int64_t /*now*/) {
  return false;
}

void FailedLoginLimiter::RecordSuccess(std::string_view /*name*/) {}

}  // namespace vantorel
