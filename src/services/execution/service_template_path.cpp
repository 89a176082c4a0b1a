#include "services/execution/service_template_path.h"

#include "foundation/text/utf.h"
#include "services/service_registry.h"

namespace vantorel {

std::string TemplatePathForFault(const ServiceRegistry& registry, std::u16string_view path) {
  std::u16string_view root = registry.instance().WebRoot();
  while (!root.empty() && (root.back() == u'/' || root.back() == u'\\')) root.remove_suffix(1);
  if (!root.empty() && path.size() > root.size() && path.substr(0, root.size()) == root &&
      (path[root.size()] == u'/' || path[root.size()] == u'\\')) {
    path.remove_prefix(root.size() + 1);
  }
  return NSquemot::ToUtf8(path);
}

}  // namespace vantorel
