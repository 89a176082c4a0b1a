#pragma once
// Notices to the service manager through its notification socket (the
// datagram protocol systemd reads from $NOTIFY_SOCKET), sent directly
// without the systemd library.
#include <string_view>

namespace NSquemot {

// The environment variable that names the socket.
inline constexpr const char* kNotifySocketVariable = "NOTIFY_SOCKET";

// Sends `text` as one datagram to `address`: a path, or a name in the
// abstract namespace written with a leading "@". False when the address is
// neither or too long, or the datagram was not sent whole (also when the
// receiver's queue stays full for half a second: the notice is then lost).
[[nodiscard]] bool SendNotice(const char* address, std::string_view text);

}  // namespace NSquemot
