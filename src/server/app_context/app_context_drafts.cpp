/*
 * Lends the draft actions the context's main database and draft cache; the returned pointer stays
 * owned by the caller's holder, and is null without one.
 */
#include "server/app_context/app_context_drafts.h"

#include "database/server_database.h"
#include "server/app_context/app_context.h"

namespace vantorel {

Database* AppContextDrafts::MainDatabase(std::unique_ptr<ServerDatabase>* holder, NSquemot::GeneralLog& log) {
  if (holder == nullptr || !context_.OpenMainDatabase(*holder, log)) return nullptr;
  return holder->get();
}

DraftCache& AppContextDrafts::Drafts() { return context_.draft_cache(); }

}  // namespace vantorel
