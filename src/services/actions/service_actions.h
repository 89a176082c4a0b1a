#pragma once
// The actions that call services and control the instance's services, and
// those that drop what the services keep loaded so that edited files take
// effect:
// - action calls a service of the instance's service API with the element's
//   content as its input, optionally as another user, one nesting level
//   deeper, and embeds the answer;
// - service reports the states of the main, mail-synchronisation and SMS
//   services and gives them a control;
// - unload-xslt, unload-soap and unload-pseudo empty the stylesheet cache,
//   the loaded services and the pseudo-document stylesheets;
// - soap-services lists the loaded services;
// - parse-api-request shows the SQL clauses a REST call's query turns into.
#include "actions/action_registry.h"
#include "server_core/service/instance_service.h"

namespace vantorel {

class ServiceActionsHost;
class TransformHost;

void RunServiceCallAction(ServiceActionsHost& host, ActionCall& call);
void RunServiceControlAction(ServiceActionsHost& host, ActionCall& call);
// unload-xslt resolves names as transform does, through `stylesheets`.
void RunUnloadXsltAction(ServiceActionsHost& host, TransformHost& stylesheets, ActionCall& call);
void RunUnloadSoapAction(ServiceActionsHost& host, ActionCall& call);
void RunUnloadPseudoAction(ServiceActionsHost& host, ActionCall& call);
void RunSoapServicesAction(ServiceActionsHost& host, ActionCall& call);
void RunParseApiRequestAction(ServiceActionsHost& host, ActionCall& call);

// The message of the service action's line: the caller, the services and
// the control ("User: %I64d, Service: %hhu, Control: %hhu(%s)").
inline constexpr uint32_t kMsgServiceActionControl = kMsgServiceControl;

}  // namespace vantorel
