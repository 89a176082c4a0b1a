#pragma once
// Registration of the instances as system services. This system has no
// registration layer yet: every request answers failure and changes nothing.
namespace vantorel {

// True when the service of the instance (null: the default instance) is
// installed.
bool CheckInstanceService(const char* instance_name);
[[nodiscard]] bool InstallInstanceService(const char* instance_name, const char* account, const char* password);
[[nodiscard]] bool UninstallInstanceService(const char* instance_name);

}  // namespace vantorel
