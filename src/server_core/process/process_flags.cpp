/*
 * Holds the flag byte, starting at 0x21: kProcessNoInstanceSeenLive and
 * kProcessCoreDbNotConnected.
 */
#include "server_core/process/process_flags.h"

namespace vantorel {

std::atomic<uint8_t>& ProcessFlags() {
  static std::atomic<uint8_t> flags{kProcessFlagsAtStart};
  return flags;
}

}  // namespace vantorel
