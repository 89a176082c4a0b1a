/*
 * Passes the caller's time on to the context's stylesheet cache, which expires its idle entries.
 */
#include "server/app_context/app_context.h"
#include "server/seams/context_maintenance.h"

namespace vantorel {

void ContextMaintenance::UnloadIdleTemplates(AppContext& context, int64_t now) {
  context.stylesheet_cache().ExpireIdle(now);
}

}  // namespace vantorel
