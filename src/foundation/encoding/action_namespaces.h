#pragma once
// The namespace URIs of the service API and the actions. Every one is the
// common prefix followed by its path, so that a host change is one edit.
namespace NSquemot {

#define VANTOREL_ACTIONS_NAMESPACE "http://vantorel.org/actions/"

// The prefix every namespace of the service API and the actions starts with.
inline constexpr char kActionsNamespace[] = VANTOREL_ACTIONS_NAMESPACE;
// The jsn form of JSON documents.
inline constexpr char kJsnNamespace[] = VANTOREL_ACTIONS_NAMESPACE "json";
// The root attribute that declares the jsn prefix.
inline constexpr char kJsnNamespaceDeclaration[] = "xmlns:jsn=\"" VANTOREL_ACTIONS_NAMESPACE "json\"";

// The in-process actions a service runs: the run-action envelope's act:
// prefix, which the service templates expect for act:run-action.
inline constexpr char kActionsInnerNamespace[] = VANTOREL_ACTIONS_NAMESPACE "inner";

// The trace element an action adds to its reply when asked to debug.
inline constexpr char kDebugNamespace[] = VANTOREL_ACTIONS_NAMESPACE "debug";

#undef VANTOREL_ACTIONS_NAMESPACE

// The SOAP 1.1 envelope.
inline constexpr char kSoapEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";

}  // namespace NSquemot
