#pragma once
// The instance behind transform: the context's stylesheets, the setting
// transform_in_virt_dirs and the web site's virtual directories.
#include "services/actions/transform_action.h"

namespace vantorel {

class AppContext;

class AppContextTransform final : public TransformHost {
 public:
  explicit AppContextTransform(AppContext& context) : context_(context) {}

  TransformServices& TransformStylesheets() override;
  bool TransformInVirtualDirectories() const override;
  [[nodiscard]] bool MapTransformUrl(std::u16string_view url, const UserEntry* caller, std::u16string& path) override;

 private:
  AppContext& context_;
};

}  // namespace vantorel
