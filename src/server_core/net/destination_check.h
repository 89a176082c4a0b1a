#pragma once
// The destination rule of requests whose URL a caller chose: a connection
// must not reach this machine, the link-local range (where cloud metadata
// services answer), 0.0.0.0/8, multicast or broadcast unless the instance
// allows local requests. Private ranges stay open: calling internal systems
// is what such requests are for. The engine applies the rule to the
// resolved address just before it connects, on the first hop and on every
// redirect, and before it reuses a parked connection.
#include <cstdint>

namespace vantorel {

// Whether the IPv4 `address` (network order) lies in a range the rule keeps
// callers from.
[[nodiscard]] bool IsLocalDestination(uint32_t address);

using DestinationClassifier = bool (*)(uint32_t address);

struct DestinationCheck {
  bool allow_local = false;
  // The classification; tests put their own in.
  DestinationClassifier is_local = IsLocalDestination;

  [[nodiscard]] bool Allows(uint32_t address) const { return allow_local || !is_local(address); }
};

}  // namespace vantorel
