#pragma once
// The body of an instance's main service, in its first form: it builds the
// instance, reports the service running unless the instance cannot run,
// waits for the stop request (pause, continue, save, parameter change and
// wake are acknowledged and change nothing yet) and destroys the instance.
#include <cstdint>

#include "server/instance/instance_environment.h"

namespace vantorel {

// With the process's environment; the service name is the first argument
// when there is one.
void InstanceServiceMain(uint32_t argc, char** argv);

// The same for one service name (null: the default instance).
void RunInstanceService(const char* service_name, InstanceEnvironment environment);

}  // namespace vantorel
