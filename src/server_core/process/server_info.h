#pragma once
// Names of database kinds and login methods, and the server-information
// reply that tells clients the server's versions and how they may log in.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/buffer/buffer.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {

// "MSSQL" for 1, "PGSQL" for 2, "unknown" otherwise.
std::string_view DatabaseKindName(uint8_t kind);
// "FORM" for 2, "OAUTH" for 3, "BASIC" otherwise.
std::string_view DefaultAuthName(uint8_t default_auth);

// Room for the longest list of login methods and its terminator.
inline constexpr std::size_t kSupportedAuthTextSize = 46;
using SupportedAuthBuffer = std::array<char, kSupportedAuthTextSize>;

// Writes the login methods of the `authentication` bits into `out` as a
// NUL-terminated list separated by ", " and answers out.data().
// `basic_form_names` names the header and cookie methods "BASIC" and "FORM",
// as clients know them; otherwise "HEADER" and "COOKIE", as the configuration
// file does. "OAUTH" needs OAuth configured and the cookie login, "EXTOAUTH"
// an external OAuth service and the header login.
const char* SupportedAuthText(SupportedAuthBuffer& out, uint8_t authentication, bool external_oauth, bool oauth,
                              bool basic_form_names);

// The login methods clients are told of, from the instance's settings.
const char* SupportedAuth(SupportedAuthBuffer& out, const ServerSettings& settings);

// Appends the server information as XML attributes of the element `name`, or
// as JSON members (in an object under the key `name` when given). The reply
// stops inside the value of the last item: the caller closes it ("\"/>" for
// XML, "\"}" for JSON without a name). `build_number` may be empty. Every
// inserted value is escaped for the reply's format.
NSquemot::Buffer& WriteServerInfo(NSquemot::Buffer& reply, const char* name, bool json, const ServerSettings& settings,
                                  std::string_view build_number);

}  // namespace vantorel
