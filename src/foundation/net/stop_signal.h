#pragma once

namespace NSquemot {

// Asked by every socket before each poll: once the owner sets it, waiting
// operations give up at their next poll. Sockets never own their signal; a
// null signal never fires.
class StopSignal {
 public:
  virtual ~StopSignal() = default;
  virtual bool IsSet() const = 0;
};

// One network poll; waits are sliced into polls so that a stop is noticed
// within a quarter second without any cross-thread wake-up.
inline constexpr int kPollMilliseconds = 250;

}  // namespace NSquemot
