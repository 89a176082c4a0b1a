#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <span>
#include <string>

#include "foundation/text/utf.h"
#include "mail/smtp/smtp_sender.h"

namespace vantorel {
namespace {

// The polls (250 ms each) of the probe's connection and of its wait for the
// server's greeting.
constexpr std::uint16_t kConnectPolls = 40;
constexpr std::uint16_t kGreetingPolls = 20;
// The ports tried in order when the profile gives none.
constexpr std::array<std::uint16_t, 3> kDefaultPorts = {587, 465, 25};

// The server's first IPv4 address; false when the name has none.
bool ResolveIpv4(const std::string& host, sockaddr_in& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  std::memcpy(&address, found->ai_addr, sizeof(address));
  ::freeaddrinfo(found);
  return true;
}

// Whether a read of the socket is the greeting "220".
bool IsGreeting(const char* reply, int length) { return length >= 3 && std::memcmp(reply, "220", 3) == 0; }

}  // namespace

bool SmtpSender::ProbeSmtp() {
  if (server_.empty()) return true;
  transaction_lock_.Lock();
  sockaddr_in address{};
  const bool resolved = ResolveIpv4(NSquemot::ToUtf8(server_), address);
  bool reached = false;
  if (resolved) {
    const std::span<const std::uint16_t> ports =
        port_ != 0 ? std::span<const std::uint16_t>(&port_, 1) : std::span<const std::uint16_t>(kDefaultPorts);
    for (const std::uint16_t port : ports) {
      address.sin_port = htons(port);
      if (socket_->Connect(address, kConnectPolls)) {
        std::array<char, 512> reply{};
        const int length = socket_->Read(reply.data(), static_cast<int>(reply.size()), kGreetingPolls, 0);
        reached = IsGreeting(reply.data(), length);
        if (reached) {
          static constexpr char kQuit[] = "QUIT\r\n";
          (void)socket_->Write(kQuit, static_cast<int>(sizeof(kQuit) - 1));  // the server may have gone already
        }
      }
      (void)socket_->Close();  // the next send opens its own connection
      if (reached) break;
    }
  }
  const std::uint8_t options = option_byte();
  SetOptionByte(reached ? static_cast<std::uint8_t>(options & ~kSmtpConnectionDown)
                        : static_cast<std::uint8_t>(options | kSmtpConnectionDown));
  transaction_lock_.Unlock();
  if (reached || owner() == nullptr) return reached;
  if (resolved) {
    owner()->Log().LogWide(kMsgSmtpServerUnreachable, profile_name());
  } else {
    owner()->Log().LogWide(kMsgSmtpServerUnknown, profile_name() + u"(" + server_ + u")");
  }
  return false;
}

}  // namespace vantorel
