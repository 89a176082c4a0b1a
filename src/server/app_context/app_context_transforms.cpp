// The application context as the actions' way to the stylesheets and the
// query statistics.
#include "foundation/log/general_log.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "statistics/statistics.h"

namespace vantorel {

bool AppContext::ResolveStylesheetPath(const NSquemot::RequestContext& /*caller*/, std::u16string_view /*name*/,
                                       std::u16string& path) {
  path.clear();
  return false;
}

bool AppContext::RunStylesheet(StylesheetRun& run, NSquemot::Buffer& /*input*/, NSquemot::Buffer& /*output*/,
                               NSquemot::GeneralLog* log) {
  run.failure = StylesheetFailure::kTemplate;
  run.message = "Transformation was called with empty parameter.";
  if (log != nullptr) (void)log->LogText(1000996, "RunStylesheet");
  return false;
}

RoleTemplateState AppContext::GetRoleTemplate(std::u16string_view /*name*/, uint16_t /*role*/, RoleTemplatePair pair,
                                              RoleTemplateHold& hold) {
  hold.Release();
  lock_words_.LockRead();
  Fill(hold, *this, nullptr, pair);
  return RoleTemplateState::kNotLoaded;
}

bool AppContext::TransformWithRoleTemplate(const RoleTemplateHold& /*hold*/, NSquemot::Buffer& /*input*/,
                                           NSquemot::Buffer& /*output*/, std::string& error) {
  error.clear();
  return false;
}

bool AppContext::UnloadRoleTemplate(std::u16string_view /*name*/, uint16_t /*role*/) { return false; }

void AppContext::ReleaseRoleTemplates() { lock_words_.UnlockRead(); }

void AppContext::RecordQueryStatistics(const QueryRunFigures& figures) {
  if (figures.query_us == 0 || figures.fetch_us == 0) return;
  const char16_t* type = nullptr;
  if (!figures.type.empty()) {
    Statistics* statistics = instance_ != nullptr ? instance_->statistics() : nullptr;
    type = statistics != nullptr ? statistics->InternString(std::u16string(figures.type).c_str())
                                 : query_type_names_.InternString(figures.type);
  }
  RecordQueryDurations(QueryStatKey{figures.user, figures.setting, type}, figures.query_us, figures.fetch_us);
}

}  // namespace vantorel
