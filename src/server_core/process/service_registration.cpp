#include "server_core/process/service_registration.h"

namespace vantorel {

bool CheckInstanceService(const char*) { return false; }

bool InstallInstanceService(const char*, const char*, const char*) { return false; }

bool UninstallInstanceService(const char*) { return false; }

}  // namespace vantorel
