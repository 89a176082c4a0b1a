#pragma once
// The error codes the endpoints answer with, as OAuth 2 spells them.
#include <string_view>

namespace vantorel::oauth_error {

inline constexpr std::string_view kInvalidRequest = "invalid_request";
inline constexpr std::string_view kInvalidScope = "invalid_scope";
inline constexpr std::string_view kInvalidGrant = "invalid_grant";
inline constexpr std::string_view kUnsupportedGrantType = "unsupported_grant_type";
inline constexpr std::string_view kTemporarilyUnavailable = "temporarily_unavailable";

}  // namespace vantorel::oauth_error
