// service: the states of the instance's main, mail-synchronisation and SMS
// services, after a control given to those the request names.
#include <QString>
#include <cinttypes>
#include <cstdio>

#include "actions/action_host.h"
#include "actions/action_refusal.h"
#include "actions/service_control_words.h"
#include "foundation/buffer/buffer.h"
#include "foundation/log/general_log.h"
#include "server_core/service/service_status.h"
#include "services/actions/service_actions.h"
#include "services/actions/service_actions_host.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

// The whole word must match, in any case: "STOP" gives kControlStop, while "stopped", an unknown
// word or a missing attribute gives kControlNone, with which the action controls nothing and only
// reports states.
uint8_t ControlOf(const QString& word) {
  const QString lower = word.toLower();
  if (lower == QStringLiteral("stop")) return kControlStop;
  if (lower == QStringLiteral("start")) return kControlStart;
  if (lower == QStringLiteral("pause")) return kControlPause;
  if (lower == QStringLiteral("continue")) return kControlContinue;
  if (lower == QStringLiteral("save")) return kControlSave;
  if (lower == QStringLiteral("loop")) return kControlLoop;
  return kControlNone;
}

// The services a name picks; 0 when it names none of them.
uint8_t ServicesOf(const QString& name) {
  // A substring search, so one name can pick several services: "Main+SMS" gives kServiceMain |
  // kServiceSms. An empty name gives 0, which the caller answers with an error.
  const QString lower = name.toLower();
  uint8_t services = 0;
  if (lower.contains(QStringLiteral("main"))) services |= kServiceMain;
  if (lower.contains(QStringLiteral("mail"))) services |= kServiceMailSync;
  if (lower.contains(QStringLiteral("sms"))) services |= kServiceSms;
  return services;
}

struct ReportedService {
  // The single service bit, used both as a mask on the picked set and as the argument of the
  // control and state calls.
  uint8_t bit;
  // Ends inside the open status attribute; the reply loop adds the state's name and closes the
  // element.
  const char* element;
};
// This order holds for giving controls as well as for the reply.
constexpr ReportedService kReportOrder[] = {
    {kServiceMain, "<service name=\"main\" status=\""},
    {kServiceMailSync, "<service name=\"mail\" status=\""},
    {kServiceSms, "<service name=\"sms\" status=\""},
};

}  // namespace

void RunServiceControlAction(ServiceActionsHost& host, ActionCall& call) {
  RequestFrame& frame = call.frame;
  NSquemot::Buffer& reply = frame.reply;
  if (!CallerHasRight(frame, kRightAdmin) && !CallerHasRight(frame, kRightManage)) {
    const QString name = QStringLiteral("service");
    WriteActionRefusal(kRefusalNoRight, reply, &name);
    call.Fail();
    return;
  }
  const uint8_t control = ControlOf(call.element.attribute(QStringLiteral("action")));
  // All services are meant only when the name attribute is absent; a name that is present but
  // empty is refused below.
  uint8_t services = kServiceAll;
  if (call.element.hasAttribute(QStringLiteral("name"))) {
    services = ServicesOf(call.element.attribute(QStringLiteral("name")));
    if (services == 0) {
      reply.AppendText("<service type=\"error\" detail=\"Jmeno sluzby nebylo rozpoznano\"/>");
      call.Fail();
      return;
    }
  }

  const UserEntry* caller = CallerEntry(frame);
  const char* word = ServiceControlName(control);
  // snprintf cuts a longer line to this size and still terminates it. The line is logged before
  // any control is given, also for a mere status query.
  char line[64];
  (void)std::snprintf(line, sizeof(line), "User: %" PRId64 ", Service: %u, Control: %u(%s)",
                      caller != nullptr ? caller->key() : int64_t{0}, static_cast<unsigned>(services),
                      static_cast<unsigned>(control), word != nullptr ? word : "");
  (void)frame.host.InstanceLog().LogText(kMsgServiceActionControl, line);

  // Without service control nothing is controlled and each picked service is reported as stopped,
  // still inside an ok reply.
  InstanceServiceControl* instance_services = host.InstanceServices();
  if (instance_services != nullptr && control != kControlNone) {
    for (const ReportedService& service : kReportOrder) {
      if ((services & service.bit) != 0) instance_services->ControlService(service.bit, control);
    }
  }
  reply.AppendText("<service type=\"ok\">");
  // A second loop, so that states are read only after every control was given.
  for (const ReportedService& service : kReportOrder) {
    if ((services & service.bit) == 0) continue;
    const uint32_t state =
        instance_services != nullptr ? instance_services->ServiceState(service.bit) : NSquemot::kServiceStopped;
    reply.AppendText(service.element);
    reply.AppendText(NSquemot::ServiceStateName(state));
    reply.AppendText("\"/>");
  }
  reply.AppendText("</service>");
}

}  // namespace vantorel
