#pragma once
// Reading "instances.cfg" of the base directory into an instance table.
#include <cstdio>
#include <string>

#include "server_core/instances/instance_table.h"

namespace vantorel {

// Fills `table` from "<baseDirectory>instances.cfg"; a missing or unreadable
// file gives the default instance alone. In service mode every instance
// service that is not installed is installed with the account, and the
// default instance's service is removed when the file switches it off.
// Refused names go to `errors`. Always true.
bool LoadInstancesFile(InstanceTable& table, const std::string& base_directory, bool service_mode, const char* account,
                       const char* password, std::FILE* errors);

}  // namespace vantorel
