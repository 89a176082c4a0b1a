/*
 * Turns instances.cfg into the slots of an instance table and, in service mode, installs or
 * removes services to match it. The file is parsed once, and the table and the service step both
 * work from that result.
 */
#include "server_core/instances/instances_file.h"

#include <fstream>
#include <sstream>

#include "server_core/process/service_registration.h"

namespace vantorel {
namespace {

InstanceNames ReadInstanceNames(const std::string& path, std::FILE* errors) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) return {};
  InstanceNames names = ParseInstanceNames(content.str(), errors);
  // With no names at all the default instance runs, whatever the file says.
  if (names.names.empty()) names.default_instance = true;
  return names;
}

// Not checked: a service that cannot be installed or removed goes unreported.
void InstallMissingServices(const InstanceNames& names, const char* account, const char* password) {
  for (const std::string& name : names.names) {
    if (!CheckInstanceService(name.c_str())) {
      (void)InstallInstanceService(name.c_str(), account, password);
    }
  }
  // A null name stands for the default instance. Only its service can be removed here: the loop
  // above sees just the names still listed, so the service of a dropped name stays.
  if (names.default_instance) {
    if (!CheckInstanceService(nullptr)) (void)InstallInstanceService(nullptr, account, password);
  } else if (CheckInstanceService(nullptr)) {
    (void)UninstallInstanceService(nullptr);
  }
}

}  // namespace

bool LoadInstancesFile(InstanceTable& table, const std::string& base_directory, bool service_mode, const char* account,
                       const char* password, std::FILE* errors) {
  // The name is appended as it is, so base_directory must end with its separator.
  const InstanceNames names = ReadInstanceNames(base_directory + "instances.cfg", errors);
  table.Assign(names);
  if (service_mode) InstallMissingServices(names, account, password);
  return true;
}

}  // namespace vantorel
