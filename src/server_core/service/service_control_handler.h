#pragma once
// The control handler of every service of the process: hands the control to
// the service's own notification first, then turns it into a request.
#include <cstdint>

namespace NSquemot {

// The handler's answer: the control was taken.
inline constexpr uint32_t kControlHandled = 0;

// `context` is the Service. Stop and shutdown stop the service, pause and
// continue pause and continue it, a parameter change sets its
// parameter-change request and a power event its save request (both then
// report the status); every other control, interrogate among them, only
// reports the current status. Answers kControlHandled.
uint32_t ServiceControlHandler(uint32_t control, uint32_t event_type, void* event_data, void* context);

}  // namespace NSquemot
