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

#undef VANTOREL_ACTIONS_NAMESPACE

}  // namespace NSquemot
