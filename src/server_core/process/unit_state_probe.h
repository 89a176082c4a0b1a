#pragma once
// What systemd says about the process's unit, and telling systemd that the
// unit files changed.
#include <string_view>

namespace vantorel {

enum class UnitState { kActive, kReloading, kActivating, kInactive, kFailed, kDeactivating, kUnknown };

// Tests set the unit's state here instead of asking systemd (for example
// "active"); while it is set, systemd is never asked or told anything.
inline constexpr const char* kUnitStateVariable = "VANTOREL_UNIT_STATE";

// The state word `systemctl is-active` prints (white space around it
// ignored); kUnknown for any other text.
UnitState ParseUnitState(std::string_view answer);

// The state of the unit: the test's word when kUnitStateVariable is set;
// otherwise `systemctl is-active` when systemd runs (kUnknown when it cannot
// be asked); without a running systemd the unit counts as inactive.
UnitState ProbeServiceUnitState();

// Has systemd read the unit files again, when systemd runs and the state is
// not set by a test. A failure is not reported.
void ReloadSystemdUnits();

}  // namespace vantorel
