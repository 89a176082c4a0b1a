#include "services/execution/service_template_path.h"

#include "foundation/text/utf.h"
#include "services/service_registry.h"

namespace vantorel {

std::string TemplatePathForFault(const ServiceRegistry& registry, std::u16string_view path) {
  // Written as a loaded template's relative path is.
  const std::u16string_view root = registry.instance().WebRoot();
  if (!root.empty() && path.starts_with(root)) path.remove_prefix(root.size());
  return NSquemot::ToUtf8(path);
}

}  // namespace vantorel
