/*
 * Logs the controls that an instance's service receives. ServiceControlHandler calls OnControl
 * before it acts on a control; OnControl builds a line with the service's kind word and hands it
 * to the owning instance's log. An empty line from FormatControlLine means that the control is not
 * logged.
 */
#include "server_core/service/instance_service.h"

#include <cstdio>

namespace vantorel {
namespace {

// The word of each logged control; null for the others.
const char* ControlWord(uint32_t control) {
  switch (control) {
    case NSquemot::kControlStop:
      return "stop";
    case NSquemot::kControlPause:
      return "pause";
    case NSquemot::kControlContinue:
      return "continue";
    case NSquemot::kControlShutdown:
      return "shutdown";
    case NSquemot::kControlParamChange:
      return "config";
    case NSquemot::kControlPowerEvent:
      return "save";
    default:
      return nullptr;
  }
}

}  // namespace

InstanceService::InstanceService(InstanceServiceOwner& owner, const char* service_name, NSquemot::ServiceRole role)
    : Service(service_name, role), owner_(owner) {}

// A derived destructor has normally left the registry already; this second call then does nothing.
InstanceService::~InstanceService() { LeaveControlRegistry(); }

void InstanceService::OnControl(uint32_t control, uint32_t event_type, void*) {
  const std::string line = FormatControlLine(KindWord(), control, event_type);
  if (!line.empty()) (void)owner_.ServiceLog().LogText(kMsgServiceControl, line.c_str());  // the log reports itself
}

std::string FormatControlLine(const char* kind_word, uint32_t control, uint32_t event_type) {
  const char* word = ControlWord(control);
  if (word == nullptr) return {};
  char line[kMaxControlLine + 1];
  // snprintf cuts the text to 64 characters and still ends it with a null, so a longer result is
  // no failure; a negative one is.
  const int length = std::snprintf(line, sizeof line, "Service: %s, Control: %lu(%s), Event: %lu", kind_word,
                                   static_cast<unsigned long>(control), word, static_cast<unsigned long>(event_type));
  if (length < 0) return {};
  return line;
}

}  // namespace vantorel
