#pragma once
// The body of an instance's main service: it builds the instance, reports
// the service running unless the instance cannot run, serves the six
// requests of its service (stop, pause, continue, save, parameter change,
// wake) and runs the idle pass whenever none is pending, then destroys the
// instance.
#include <cstdint>

#include "server/instance/instance_environment.h"
#include "web/instance_web_site.h"

namespace vantorel {

// The instance's stop; its text comes from the message table.
inline constexpr uint32_t kMsgInstanceStopping = 1000190;
// An instance that cannot run stops; the detail is its service-specific code.
inline constexpr uint32_t kMsgInstanceCannotRun = 1000904;
// "Nepodarilo se nacist definice virtualnich adresaru."
inline constexpr uint32_t kMsgVirtualDirectoriesNotLoaded = 1011108;

// What each request adds to the instance's request counters.
inline constexpr uint32_t kPauseCount = 0x1;
inline constexpr uint32_t kParamChangeCount = 0x100;
inline constexpr uint32_t kContinueCount = 0x10000;
inline constexpr uint32_t kSaveCount = 0x1000000;

// The main service's controls while it runs or is paused.
inline constexpr uint32_t kMainServiceControls = 0x4F;

// With the process's environment; the service name is the first argument
// when there is one.
void InstanceServiceMain(uint32_t argc, char** argv);
// The procedure of an instance's main service in the service table.
void InstanceServiceMainEntry(uint32_t argc, char** argv);

// The same for one service name (null: the default instance).
void RunInstanceService(const char* service_name, InstanceEnvironment environment);

// When a login token expires: the expiry its session holds for it, else its
// last use plus `auth_timeout` seconds.
inline int64_t LoginTokenExpiry(const LoginTokenView& token, int64_t auth_timeout) {
  return token.session_expiry ? *token.session_expiry : token.last_use + auth_timeout;
}

}  // namespace vantorel
