#pragma once
// The services of an instance and the controls the service action and the
// service-control job give them, as the bits those requests carry, and the
// word of a control in their log lines.
#include <cstdint>

namespace vantorel {

// A set of the instance's services.
inline constexpr uint8_t kServiceMain = 1;
inline constexpr uint8_t kServiceMailSync = 4;
inline constexpr uint8_t kServiceSms = 8;
inline constexpr uint8_t kServiceAll = 255;

// One control; 0 is none.
inline constexpr uint8_t kControlNone = 0;
inline constexpr uint8_t kControlStop = 1;
inline constexpr uint8_t kControlStart = 2;
inline constexpr uint8_t kControlPause = 4;
inline constexpr uint8_t kControlContinue = 8;
inline constexpr uint8_t kControlSave = 16;
inline constexpr uint8_t kControlLoop = 32;

// "stop", "start", "pause", "continue", "save" or "loop"; null for any other
// code.
const char* ServiceControlName(uint8_t code);

}  // namespace vantorel
