#pragma once
// An IPv4 listening socket that accepts plain Socket objects. Binding and
// listening are the owner's business; the handle is created at construction
// and closed by the destructor.
#include <netinet/in.h>

#include <memory>

#include "foundation/net/error_text_buffer.h"
#include "foundation/net/socket.h"
#include "foundation/net/stop_signal.h"

namespace NSquemot {

// Decides on an accepted peer before the connection is handed out; false
// refuses it (the connection is closed at once).
using AcceptCondition = bool (*)(const sockaddr_in& peer_address, void* data);

class ListeningSocket {
 public:
  // `stop_signal` is the process-wide stop signal of the listeners' owner;
  // every accepted socket inherits it.
  explicit ListeningSocket(StopSignal* stop_signal);
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
  virtual ~ListeningSocket();

  // Accept forms answer a new socket in every case; a failed or refused
  // accept gives one whose handle is -1 (test it with IsOpen or
  // AcceptHandShake).
  virtual std::unique_ptr<Socket> AcceptIf(AcceptCondition condition, void* data);
  virtual std::unique_ptr<Socket> Accept();
  // Accept, then run the protocol handshake (none for a plain listener).
  virtual std::unique_ptr<Socket> AcceptReadyIf(AcceptCondition condition, void* data) {
    return AcceptIf(condition, data);
  }
  virtual std::unique_ptr<Socket> AcceptReady() { return Accept(); }
  virtual bool LacksDefaultContext() const { return true; }
  // Appends "WSA: errno" and answers the buffer.
  virtual const char* ErrorText(bool clear);
  virtual bool IsSecure() const { return false; }
  // True for an open plain socket (Kind 0); the TLS listeners run their
  // server handshake on the socket here.
  [[nodiscard]] virtual bool AcceptHandShake(Socket* socket);

  int Handle() const { return handle_; }
  StopSignal* GetStopSignal() const { return stop_signal_; }

 protected:
  ErrorTextBuffer error_text_;
  StopSignal* stop_signal_;  // not owned
  int handle_;
};

}  // namespace NSquemot
