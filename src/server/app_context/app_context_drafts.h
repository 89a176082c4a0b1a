#pragma once
// The instance behind the draft actions: its main database and its draft
// cache.
#include "actions/drafts/draft_handlers.h"

namespace vantorel {

class AppContext;

class AppContextDrafts final : public DraftServices {
 public:
  explicit AppContextDrafts(AppContext& context) : context_(context) {}

  Database* MainDatabase(std::unique_ptr<ServerDatabase>* holder, NSquemot::GeneralLog& log) override;
  DraftCache& Drafts() override;

 private:
  AppContext& context_;
};

}  // namespace vantorel
