#pragma once
// How a fault names a stylesheet that did not load: its path below the web
// root, so that the answer does not show where the server keeps its files.
#include <string>
#include <string_view>

namespace vantorel {

class ServiceRegistry;

// `path` after the web root, UTF-8; the whole path when it lies elsewhere.
std::string TemplatePathForFault(const ServiceRegistry& registry, std::u16string_view path);

}  // namespace vantorel
