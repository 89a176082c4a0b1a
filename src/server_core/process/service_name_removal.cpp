/*
 * Removes an instance's service names from a ServiceUnit in memory; nothing is written to disk
 * here, so the caller has to store the changed unit. RemoveServiceNames builds each candidate
 * name, looks it up, and lets the probed unit state decide whether it may go.
 */
#include "server_core/process/service_name_removal.h"

#include <algorithm>
#include <string_view>
#include <thread>

#include "server_core/instances/instance_table.h"

namespace vantorel {
namespace {

constexpr std::size_t kMaxBaseInstanceName = 128;

// The state once the unit is no longer stopping, or the last answer when the
// tries ran out.
UnitState SettledState(const UnitStateProbe& probe, const UnitStatePoll& poll) {
  // The first probe comes before any waiting, so the default poll asks at most 501 times and
  // sleeps about 25 s (500 times 50 ms) per name.
  UnitState state = probe();
  for (int tries = 0; state == UnitState::kDeactivating && tries < poll.tries; ++tries) {
    std::this_thread::sleep_for(poll.interval);
    state = probe();
  }
  return state;
}

}  // namespace

std::string ServiceBaseName(const char* instance_name) {
  std::string name = kProductWord;
  if (instance_name != nullptr && *instance_name != '\0') {
    name.append("_").append(std::string_view(instance_name).substr(0, kMaxBaseInstanceName));
  }
  return name;
}

bool RemoveServiceNames(ServiceUnit& unit, const char* instance_name, std::size_t count, const char* const* suffixes,
                        const UnitStateProbe& probe, const UnitStatePoll& poll) {
  const std::string base = ServiceBaseName(instance_name);
  std::string service = base;
  bool result = true;
  for (std::size_t entry = 0; entry < std::max<std::size_t>(count, 1); ++entry) {
    if (count != 0 && suffixes[entry] != nullptr && *suffixes[entry] != '\0') {
      service = base + "_" + suffixes[entry];
    }
    // Searched anew on each pass because erase invalidates iterators; a repeated name that was
    // already removed is simply not found.
    const auto found = std::find(unit.service_names.begin(), unit.service_names.end(), service);
    if (found == unit.service_names.end()) continue;
    const UnitState state = SettledState(probe, poll);
    if (state == UnitState::kInactive || state == UnitState::kFailed) {
      unit.service_names.erase(found);
    } else {
      result = false;
    }
  }
  return result;
}

}  // namespace vantorel
