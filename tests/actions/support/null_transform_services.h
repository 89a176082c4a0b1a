#pragma once
// Transform services that hold no stylesheet: every stylesheet run and role
// stylesheet fails, and query runs are only counted. Fakes that answer some
// stylesheets override the runs.
#include <cstdint>
#include <string>
#include <string_view>

#include "actions/transform_services.h"

namespace vantorel::test_support {

class NullTransformServices : public TransformServices {
 public:
  bool ResolveStylesheetPath(const NSquemot::RequestContext& /*caller*/, std::u16string_view /*name*/,
                             std::u16string& /*path*/) override {
    return false;
  }
  bool RunStylesheet(StylesheetRun& /*run*/, NSquemot::Buffer& /*input*/, NSquemot::Buffer& /*output*/,
                     NSquemot::GeneralLog* /*log*/) override {
    return false;
  }
  RoleTemplateState GetRoleTemplate(std::u16string_view /*name*/, uint16_t /*role*/, RoleTemplatePair /*pair*/,
                                    RoleTemplateHold& /*hold*/) override {
    return RoleTemplateState::kNotLoaded;
  }
  bool TransformWithRoleTemplate(const RoleTemplateHold& /*hold*/, NSquemot::Buffer& /*input*/,
                                 NSquemot::Buffer& /*output*/, std::string& /*error*/) override {
    return false;
  }
  bool UnloadRoleTemplate(std::u16string_view /*name*/, uint16_t /*role*/) override { return false; }
  void RecordQueryStatistics(const QueryRunFigures& figures) override {
    ++recorded;
    last_query_us = figures.query_us;
  }

  int recorded = 0;
  uint64_t last_query_us = 0;

 private:
  void ReleaseRoleTemplates() override {}
};

}  // namespace vantorel::test_support
