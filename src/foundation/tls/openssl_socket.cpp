#include "foundation/tls/openssl_socket.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "foundation/tls/tls_context.h"

namespace NSquemot {
namespace {

// One poll for `events`: 1 ready, 0 nothing within the poll, -1 error.
// EINTR counts as a poll that saw nothing.
int PollOnce(int handle, short events) {
  pollfd entry{handle, events, 0};
  const int result = poll(&entry, 1, kPollMilliseconds);
  if (result < 0) return errno == EINTR ? 0 : -1;
  if (result == 0) return 0;
  if ((entry.revents & POLLNVAL) != 0) return -1;
  // A hang-up or error is "ready" too: the next TLS call reports it.
  return (entry.revents & (events | POLLHUP | POLLERR)) != 0 ? 1 : -1;
}

// Waits in polls taken from `budget` for `events`, asking the stop signal
// before each poll: 1 ready, 0 budget used up, -1 error or stop.
template <typename StopCheck>
int WaitInPolls(int handle, short events, int& budget, StopCheck stop_requested) {
  while (budget > 0) {
    if (stop_requested()) return -1;
    --budget;
    const int ready = PollOnce(handle, events);
    if (ready != 0) return ready;
  }
  return 0;
}

bool IsFatal(int ssl_error) { return ssl_error == SSL_ERROR_SSL || ssl_error == SSL_ERROR_SYSCALL; }

bool IsIpLiteral(const std::string& name) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// Never lets a session go below the project's minimum, whatever the
// context it was made from allows.
void RaiseMinimumVersion(SSL* session) {
  // 0 means "the lowest the library knows".
  if (SSL_get_min_proto_version(session) < kMinimumTlsVersion) {
    SSL_set_min_proto_version(session, kMinimumTlsVersion);
  }
}

const char* OperationName(TlsOperation operation) {
  switch (operation) {
    case TlsOperation::kNone:
      return "none";
    case TlsOperation::kRead:
      return "Read";
    case TlsOperation::kWrite:
      return "Write";
    case TlsOperation::kHandShake:
      return "HandShake";
    case TlsOperation::kRHandShake:
      return "RHandShake";
    case TlsOperation::kCloseForReuse:
      return "CloseForReuse";
  }
  return "none";
}

}  // namespace

OpenSSLSocket::OpenSSLSocket(StopSignal* stop_signal) : Socket(stop_signal) {}

OpenSSLSocket::~OpenSSLSocket() {
  // Both close the handle whatever they answer; nobody is left to tell.
  (void)CloseForReuse();
  context_.reset();
  (void)Socket::Close();
}

void OpenSSLSocket::RecordResult(int result) {
  last_result_ = result;
  last_error_ = result > 0 ? SSL_ERROR_NONE : SSL_get_error(session_.get(), result);
}

bool OpenSSLSocket::WaitForRetry(int last_return, int& budget) {
  if (budget <= 0) return false;
  const int error = SSL_get_error(session_.get(), last_return);
  last_result_ = error;
  last_error_ = error;
  if (error == SSL_ERROR_NONE) return true;
  short events;
  if (error == SSL_ERROR_WANT_READ) {
    events = POLLIN;
  } else if (error == SSL_ERROR_WANT_WRITE) {
    events = POLLOUT;
  } else {
    return false;
  }
  return WaitInPolls(handle_, events, budget, [this] { return StopRequested(); }) == 1;
}

int OpenSSLSocket::WaitReadableOrPending(int& budget, bool check_first) {
  for (int poll_index = 0; budget > 0; ++poll_index) {
    if ((check_first || poll_index > 0) && StopRequested()) return -1;
    --budget;
    if (SSL_pending(session_.get()) > 0) return 1;
    const int ready = PollOnce(handle_, POLLIN);
    if (ready != 0) return ready;
  }
  return 0;
}

int OpenSSLSocket::ReadWithRetry(char* buffer, int size, int& budget) {
  for (;;) {
    const int result = SSL_read(session_.get(), buffer, size);
    RecordResult(result);
    if (result >= 0) return result;
    if (!WaitForRetry(result, budget)) return -1;
  }
}

int OpenSSLSocket::Read(char* buffer, int size, std::uint16_t polls, std::uint16_t extra_polls) {
  operation_ = TlsOperation::kRead;
  if (!session_) return -1;
  ERR_clear_error();
  int budget = polls;
  const int ready = WaitReadableOrPending(budget, true);
  if (ready < 0) return -1;
  if (ready == 0) return -2;
  const int first = ReadWithRetry(buffer, size, budget);
  if (first < 0) return budget > 0 ? -1 : -2;
  // A closed connection has no second piece to wait for.
  if (extra_polls == 0 || first == 0 || first >= size) return first;

  int extra_budget = extra_polls;
  const int more = WaitReadableOrPending(extra_budget, false);
  if (more < 0) return -1;
  if (more == 0) return first;
  const int second = ReadWithRetry(buffer + first, size - first, extra_budget);
  if (second < 0) return extra_budget > 0 ? -1 : first;
  last_result_ = first + second;
  return first + second;
}

int OpenSSLSocket::Write(const char* data, int length) {
  operation_ = TlsOperation::kWrite;
  if (!session_) return -1;
  ERR_clear_error();
  // With a send time-out the polls without progress stop at it.
  const int full_budget =
      send_timeout_ms_ > 0 ? std::min(kOperationPolls, (send_timeout_ms_ + kPollMilliseconds - 1) / kPollMilliseconds)
                           : kOperationPolls;
  int budget = full_budget;
  int written = 0;
  while (written < length) {
    const int result = SSL_write(session_.get(), data + written, length - written);
    RecordResult(result);
    if (result > 0) {
      written += result;
      if (send_timeout_ms_ > 0) budget = full_budget;
      continue;
    }
    if (budget <= 0) return -1;
    const int error = last_error_;
    last_result_ = error;
    if (error == SSL_ERROR_NONE) {
      --budget;  // a repeat without a reason still costs, so it cannot spin
      continue;
    }
    short events;
    if (error == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (error == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else {
      return -1;
    }
    if (WaitInPolls(handle_, events, budget, [this] { return StopRequested(); }) != 1) return -1;
  }
  return length;
}

bool OpenSSLSocket::SetPeerIdentity() {
  SSL* session = session_.get();
  X509_VERIFY_PARAM* parameters = SSL_get0_param(session);
  if (!server_name_.empty()) {
    // A name that is an address is checked as one and never sent as a
    // server name (the extension carries host names only).
    if (IsIpLiteral(server_name_)) {
      return X509_VERIFY_PARAM_set1_ip_asc(parameters, server_name_.c_str()) == 1;
    }
    if (SSL_set_tlsext_host_name(session, server_name_.c_str()) != 1) return false;
    SSL_set_hostflags(session, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set1_host(session, server_name_.c_str()) == 1;
  }
  // Without a name the certificate must be issued for the address we
  // connected to; with neither there is nothing to check it against.
  if (!HasPeerAddress() || peer_address_.sin_addr.s_addr == 0) return false;
  char address[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &peer_address_.sin_addr, address, sizeof address) == nullptr) return false;
  return X509_VERIFY_PARAM_set1_ip_asc(parameters, address) == 1;
}

bool OpenSSLSocket::HandShake(int polls) {
  operation_ = TlsOperation::kHandShake;
  if (handle_ == -1) return false;
  ERR_clear_error();
  if (!session_) {
    if (!context_) {
      context_ = CreateTlsClientContext();
      if (!context_) return false;
    }
    session_.reset(SSL_new(context_.get()));
    if (!session_) return false;
    last_error_ = SSL_ERROR_NONE;
  }
  SSL* session = session_.get();
  // Contexts handed in with SetContext are held to the same rules as the
  // socket's own: minimum version and a verified peer.
  RaiseMinimumVersion(session);
  SSL_set_verify(session, SSL_VERIFY_PEER, nullptr);
  if (!SetPeerIdentity()) return false;
  return RunHandShake(SSL_connect, polls);
}

bool OpenSSLSocket::ServerHandShake(SSL_CTX* context, int polls) {
  operation_ = TlsOperation::kRHandShake;
  ERR_clear_error();
  session_.reset(SSL_new(context));
  if (!session_) return false;
  last_error_ = SSL_ERROR_NONE;
  SSL* session = session_.get();
  RaiseMinimumVersion(session);
  return RunHandShake(SSL_accept, polls);
}

bool OpenSSLSocket::RunHandShake(int (*step)(SSL*), int polls) {
  SSL* session = session_.get();
  if (SSL_set_fd(session, handle_) != 1) return false;
  if (!SetNonBlocking(true)) return false;
  int budget = polls;
  for (;;) {
    const int result = step(session);
    RecordResult(result);
    if (result == 1) return true;
    if (!WaitForRetry(result, budget)) return false;
  }
}

void OpenSSLSocket::DrainSession() {
  char discard[1024];
  int budget = kCloseDrainPolls;
  int drained = 0;
  while (drained < kCloseDrainBytes) {
    if (WaitReadableOrPending(budget, false) != 1) return;
    const int count = ReadWithRetry(discard, sizeof discard, budget);
    if (count <= 0) return;
    drained += count;
  }
}

bool OpenSSLSocket::CloseForReuse() {
  operation_ = TlsOperation::kCloseForReuse;
  bool shutdown_failed = false;
  if (session_) {
    // A session that failed fatally, or whose handshake never finished,
    // gets no close_notify: OpenSSL refuses it there, and a drain would only
    // resume the broken exchange.
    if (!IsFatal(last_error_) && SSL_is_init_finished(session_.get())) {
      ERR_clear_error();
      const int result = SSL_shutdown(session_.get());
      RecordResult(result);
      if (result < 0) shutdown_failed = true;
      if (result != 0) DrainSession();
    }
    session_.reset();
  }
  server_name_.clear();
  const bool closed = Socket::Close();
  return closed && !shutdown_failed;
}

bool OpenSSLSocket::Close() {
  const bool result = CloseForReuse();
  context_.reset();
  return result;
}

void OpenSSLSocket::Reset() {
  // Another object owns these now.
  static_cast<void>(context_.release());
  static_cast<void>(session_.release());
  last_result_ = 0;
  last_error_ = SSL_ERROR_NONE;
  server_name_.clear();
  operation_ = TlsOperation::kNone;
  Socket::Reset();
}

bool OpenSSLSocket::ConnectStored(std::uint16_t polls) { return Socket::ConnectStored(polls) && HandShake(); }

SSL_CTX* OpenSSLSocket::SetContext(SSL_CTX* context) {
  if (context != nullptr) SSL_CTX_up_ref(context);
  context_.reset(context);
  return context;
}

const char* OpenSSLSocket::ErrorText(bool clear) {
  error_text_.Prepare(clear);
  char line[768];
  if (session_) {
    char error_code_text[256];
    ERR_error_string_n(static_cast<unsigned long>(last_error_), error_code_text, sizeof error_code_text);
    std::snprintf(line, sizeof line, "Function: %s, SSLError: %i => %i(%s), State: %s\n", OperationName(operation_),
                  last_result_, last_error_, error_code_text, SSL_state_string(session_.get()));
    error_text_.Append(line);
  }
  char oldest_error[256];
  ERR_error_string_n(ERR_get_error(), oldest_error, sizeof oldest_error);
  std::snprintf(line, sizeof line, "Error: %s\n", oldest_error);
  error_text_.Append(line);
  return Socket::ErrorText(false);
}

}  // namespace NSquemot
