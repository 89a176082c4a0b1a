#pragma once
// A Socket with a TLS session. Accepted server connections get their
// session from the listener's context (TlsListeningSocketBase); client
// connections shake hands with HandShake. Every TLS call runs on a
// non-blocking socket: a call that asks to be repeated is repeated after at
// most one poll for what it waits on, within a poll budget per operation.
// Used by one thread at a time; nothing throws or logs.
#include <openssl/ssl.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/net/socket.h"
#include "foundation/tls/openssl_handles.h"

namespace NSquemot {

// The operation a TLS socket ran last, named by ErrorText.
enum class TlsOperation : std::int32_t {
  kNone = 0,
  kRead = 1,
  kWrite = 2,
  kHandShake = 3,
  kRHandShake = 4,
  kCloseForReuse = 5,
};

class OpenSSLSocket : public Socket {
 public:
  // A connection without a handle, context, session or server name.
  explicit OpenSSLSocket(StopSignal* stop_signal);
  ~OpenSSLSocket() override;

  // As Socket::Read, but decrypted bytes already held by the session count
  // as readable without waiting for the network.
  [[nodiscard]] int Read(char* buffer, int size, std::uint16_t polls, std::uint16_t extra_polls) override;
  // Writes the whole block through TLS within kOperationPolls polls;
  // answers its length or -1.
  [[nodiscard]] int Write(const char* data, int length) override;
  bool IsSecure() const override { return session_ != nullptr; }
  // Appends the TLS line ("Function: ..."), the oldest queued OpenSSL error
  // and the socket line.
  const char* ErrorText(bool clear) override;
  int Kind() const override { return 2; }
  // Forgets handle, context, session and server name without releasing
  // anything (another object took them over).
  void Reset() override;
  // Connects, then shakes hands as a client.
  [[nodiscard]] bool ConnectStored(std::uint16_t polls) override;
  // CloseForReuse, then drops the context.
  [[nodiscard]] bool Close() override;
  // Ends the session (close_notify unless the session failed fatally),
  // forgets the server name and closes the socket; the context stays for
  // the next connection.
  [[nodiscard]] bool CloseForReuse() override;

  // Client handshake on the connected handle. Without a context the socket
  // makes (and keeps) a client context that trusts the system store. The
  // server certificate is always verified: against the stored server name,
  // or when none is stored against the peer address; with neither, the
  // handshake is refused. The handshake waits at most `polls` polls.
  [[nodiscard]] bool HandShake(int polls = kOperationPolls);
  // Server handshake with `context` (the socket takes no reference on it),
  // bounded by `polls` polls. Run by the TLS listeners.
  [[nodiscard]] bool ServerHandShake(SSL_CTX* context, int polls);
  // Takes a reference on `context`, drops the old one; answers `context`.
  SSL_CTX* SetContext(SSL_CTX* context);
  // The name sent in the server-name extension and checked against the
  // server certificate; an IP literal is checked as an address instead.
  void SetServerName(std::string_view server_name) { server_name_ = server_name; }
  const std::string& ServerName() const { return server_name_; }
  SSL_CTX* Context() const { return context_.get(); }
  SSL* Session() const { return session_.get(); }
  TlsOperation Operation() const { return operation_; }

  // Poll budget of one handshake or one write (about 256 s).
  static constexpr int kOperationPolls = 1024;
  // Bounds of what CloseForReuse still reads after close_notify: bytes, and
  // polls for the whole drain.
  static constexpr int kCloseDrainBytes = 0x10000;
  static constexpr int kCloseDrainPolls = 4;

 protected:
  // After a TLS call that did not succeed: true when it should be repeated
  // (after waiting for what it asked for); uses polls from `budget`.
  [[nodiscard]] bool WaitForRetry(int last_return, int& budget);
  // Attaches the session to the handle and repeats the handshake step
  // (SSL_connect or SSL_accept) until it completes or the polls run out.
  [[nodiscard]] bool RunHandShake(int (*step)(SSL*), int polls);

 private:
  // Stores a TLS call's return value and, for a failure, its error class.
  void RecordResult(int result);
  // Waits in polls from `budget` until the session holds decrypted bytes or
  // the socket is readable: 1 ready, 0 budget used up, -1 error or stop.
  [[nodiscard]] int WaitReadableOrPending(int& budget, bool check_first);
  // SSL_read with retries from `budget`: the count (0 when the peer
  // closed), or -1 when the retry gave up.
  [[nodiscard]] int ReadWithRetry(char* buffer, int size, int& budget);
  // Reads and discards after close_notify, within the drain bounds.
  void DrainSession();
  // Sends the server name, or checks the peer address, on the session.
  [[nodiscard]] bool SetPeerIdentity();

  SslContextRef context_;  // one reference held
  SslSession session_;
  int last_result_ = 0;
  // SSL_get_error class of the last failed TLS call; 0 after a success.
  // Decides whether CloseForReuse may still send close_notify.
  int last_error_ = SSL_ERROR_NONE;
  std::string server_name_;  // empty: none
  TlsOperation operation_ = TlsOperation::kNone;
};

}  // namespace NSquemot
