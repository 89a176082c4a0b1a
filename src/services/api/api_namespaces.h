#pragma once
// The start and end tags of the envelopes a service's input template reads.
// Every namespace is the actions prefix followed by its kind word, and each
// is declared on its own root; the JSON-RPC and JSON-WSP roots also declare
// the jsn prefix their array items carry.
#include <array>
#include <cstddef>
#include <string_view>

#include "foundation/encoding/action_namespaces.h"

namespace vantorel {

// The characters of string literals joined at compile time, without the
// terminators but the last.
template <std::size_t... Sizes>
constexpr auto JoinLiterals(const char (&... parts)[Sizes]) {
  std::array<char, (Sizes + ...) - sizeof...(Sizes) + 1> joined{};
  std::size_t at = 0;
  auto put = [&](const char* part, std::size_t size) {
    for (std::size_t i = 0; i + 1 < size; ++i) joined[at++] = part[i];
  };
  (put(parts, Sizes), ...);
  joined[at] = '\0';
  return joined;
}

template <std::size_t Size>
constexpr std::string_view ViewOf(const std::array<char, Size>& text) {
  return std::string_view(text.data(), Size - 1);
}

namespace api_tags {
inline constexpr auto kHttpOpen = JoinLiterals("<http:root xmlns:http=\"", NSquemot::kActionsNamespace, "http\">");
inline constexpr char kHttpClose[] = "</http:root>";
inline constexpr auto kXmlOpen = JoinLiterals("<xm:root xmlns:xm=\"", NSquemot::kActionsNamespace, "xml\">");
inline constexpr char kXmlClose[] = "</xm:root>";
inline constexpr auto kJsonWspAttributes =
    JoinLiterals("xmlns:jwsp=\"", NSquemot::kActionsNamespace, "jsonwsp\" ", NSquemot::kJsnNamespaceDeclaration);
inline constexpr auto kJsonRpcAttributes =
    JoinLiterals("xmlns:jrpc=\"", NSquemot::kActionsNamespace, "jsonrpc\" ", NSquemot::kJsnNamespaceDeclaration);
inline constexpr auto kFormOpen = JoinLiterals("<frm:form xmlns:frm=\"", NSquemot::kActionsNamespace, "form\">");
inline constexpr char kFormClose[] = "</frm:form>";
inline constexpr auto kCsvOpen = JoinLiterals("<csv:root xmlns:csv=\"", NSquemot::kActionsNamespace, "csv\">");
inline constexpr char kCsvClose[] = "</csv:root>";
inline constexpr auto kTextOpen = JoinLiterals("<txt:content xmlns:txt=\"", NSquemot::kActionsNamespace, "text\">");
inline constexpr char kTextClose[] = "</txt:content>";
inline constexpr auto kBinaryOpen = JoinLiterals("<bin:content xmlns:bin=\"", NSquemot::kActionsNamespace, "binary\">");
inline constexpr char kBinaryClose[] = "</bin:content>";
inline constexpr auto kEmpty = JoinLiterals("<emp:empty xmlns:emp=\"", NSquemot::kActionsNamespace, "empty\"/>");
}  // namespace api_tags

}  // namespace vantorel
