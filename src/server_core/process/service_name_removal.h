#pragma once
// Taking an instance's service names out of the unit, as far as the unit's
// state allows: names of a running unit stay.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "server_core/process/service_unit.h"
#include "server_core/process/unit_state_probe.h"

namespace vantorel {

using UnitStateProbe = std::function<UnitState()>;

// How long a stopping unit is waited for: asked again every `interval`, at
// most `tries` times.
struct UnitStatePoll {
  std::chrono::milliseconds interval{50};
  int tries = 500;
};

// "vantorel", for a named instance followed by "_" and at most 128
// characters of the name.
std::string ServiceBaseName(const char* instance_name);

// Walks the `count` entries of `suffixes` (one pass with the base name when
// `count` is 0): a non-empty entry names the base name, "_" and the suffix,
// an empty one keeps the previous entry's name (the base name at first).
// A name the unit does not hold is skipped. For one it holds, the unit's
// state decides: inactive or failed removes the name; stopping is asked again
// as `poll` says and then decided the same way; any other state keeps it and
// makes the answer false.
bool RemoveServiceNames(ServiceUnit& unit, const char* instance_name, std::size_t count, const char* const* suffixes,
                        const UnitStateProbe& probe, const UnitStatePoll& poll = {});

}  // namespace vantorel
