/*
 * Lets the transform action use the context's stylesheets and turn a URL into a file path through
 * the instance's web site. Without an instance or a site no URL can be mapped.
 */
#include "server/app_context/app_context_transform.h"

#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "server_core/settings/server_settings.h"
#include "web/site/web_server.h"

namespace vantorel {

TransformServices& AppContextTransform::TransformStylesheets() { return context_; }

bool AppContextTransform::TransformInVirtualDirectories() const {
  return context_.settings().Flag(flag::transform_in_virt_dirs);
}

bool AppContextTransform::MapTransformUrl(std::u16string_view url, const UserEntry* caller, std::u16string& path) {
  ServerInstance* instance = context_.instance();
  // The instance's site is the web server whenever it has one.
  auto* site = instance != nullptr ? dynamic_cast<WebServer*>(instance->web_server()) : nullptr;
  if (site == nullptr) return false;
  bool is_file = false;
  bool download = false;
  // The returned length, not the string's own size, says how much of the path counts, so the path
  // is cut to it; 0 means the URL was not mapped. The two flags are not used here.
  const std::size_t length = site->MapUrlToFile(url, path, caller, &is_file, &download, nullptr);
  if (length == 0) return false;
  path.resize(length);
  return true;
}

}  // namespace vantorel
