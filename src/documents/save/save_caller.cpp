/*
 * Turns a request context into the values a save writes about its user; the result keeps a pointer
 * to the context, which must therefore outlive it.
 */
#include "documents/save/save_caller.h"

#include "foundation/identity/request_context.h"
#include "users/user_entry.h"

namespace vantorel {

SaveCaller SaveCallerOf(const NSquemot::RequestContext& context) {
  SaveCaller caller;
  caller.context = &context;
  if (const auto* user = dynamic_cast<const UserEntry*>(context.user_entry)) {
    caller.user_key = user->key();
    caller.division = user->division();
  }
  if (const std::uint64_t* impersonator = context.ImpersonatorIdIfAny())
    caller.impersonator = static_cast<std::int64_t>(*impersonator);
  return caller;
}

}  // namespace vantorel
