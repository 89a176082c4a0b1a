#include "server_core/process/unit_state_probe.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/text/text_trim.h"
#include "platform/child_process.h"
#include "server_core/process/service_unit.h"

namespace vantorel {
namespace {

struct StateWord {
  std::string_view word;
  UnitState state;
};

constexpr StateWord kStateWords[] = {
    {"active", UnitState::kActive},         {"reloading", UnitState::kReloading},
    {"activating", UnitState::kActivating}, {"inactive", UnitState::kInactive},
    {"failed", UnitState::kFailed},         {"deactivating", UnitState::kDeactivating},
};

// systemd's own test: the directory exists only while systemd is the init
// system.
bool IsSystemdRunning() {
  struct stat status {};
  return ::lstat("/run/systemd/system", &status) == 0 && S_ISDIR(status.st_mode);
}

bool IsStateOverridden() { return std::getenv(kUnitStateVariable) != nullptr; }

}  // namespace

UnitState ParseUnitState(std::string_view answer) {
  std::string word(answer);
  NSquemot::Trim(word);
  for (const StateWord& known : kStateWords) {
    if (word == known.word) return known.state;
  }
  return UnitState::kUnknown;
}

UnitState ProbeServiceUnitState() {
  if (const char* state = std::getenv(kUnitStateVariable)) return ParseUnitState(state);
  if (!IsSystemdRunning()) return UnitState::kInactive;
  std::string answer;
  // is-active ends with a non-zero status for every state but active; the
  // printed word tells them apart.
  if (NSquemot::RunChildProcess({"systemctl", "is-active", kServiceUnitName}, answer) < 0) return UnitState::kUnknown;
  return ParseUnitState(answer);
}

void ReloadSystemdUnits() {
  if (IsStateOverridden() || !IsSystemdRunning()) return;
  std::string ignored;
  (void)NSquemot::RunChildProcess({"systemctl", "daemon-reload"}, ignored);  // a stale view only delays the change
}

}  // namespace vantorel
