/*
 * Turns one control bit into its log word by exact match, so a combination such as 3 (stop and
 * start) gives null.
 */
#include "actions/service_control_words.h"

namespace vantorel {

const char* ServiceControlName(uint8_t code) {
  switch (code) {
    case kControlStop:
      return "stop";
    case kControlStart:
      return "start";
    case kControlPause:
      return "pause";
    case kControlContinue:
      return "continue";
    case kControlSave:
      return "save";
    case kControlLoop:
      return "loop";
    default:
      return nullptr;
  }
}

}  // namespace vantorel
