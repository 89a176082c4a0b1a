/*
 * Runs an IPv4 TCP connection whose reads and connects wait in slices of kPollMilliseconds, so
 * that a stop request is noticed between slices. Read polls before each recv, unless
 * ReceiveInSlices has given the handle a receive time-out and recv does the waiting itself.
 * Connect stores the peer address and makes the handle non-blocking just to start the attempt.
 * Write repeats partial sends until the block is out, and Close ends both directions and discards
 * pending input before it releases the handle.
 */
#include "foundation/net/socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace NSquemot {
namespace {

// Polls one descriptor; answers what poll answers (EINTR counts as a poll
// that saw nothing) and the returned events in `revents`.
int PollOnce(int handle, short events, int timeout_ms, short* revents) {
  pollfd entry{handle, events, 0};
  const int result = poll(&entry, 1, timeout_ms);
  if (result < 0 && errno == EINTR) {
    *revents = 0;
    return 0;
  }
  *revents = entry.revents;
  return result;
}

// The conditions under which select would report the socket in its read,
// write and exception sets.
constexpr short kReadableEvents = POLLIN | POLLHUP | POLLERR;
constexpr short kWritableEvents = POLLOUT | POLLERR;
constexpr short kExceptionEvents = POLLPRI;

bool IsAllZero(const sockaddr_in& address) {
  // The padding counts as well, so an address with stray bytes in sin_zero is not taken as empty.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
  for (std::size_t i = 0; i < sizeof address; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

Socket::Socket(StopSignal* stop_signal) : stop_signal_(stop_signal) {}

Socket::~Socket() { (void)Close(); }  // the handle is closed whatever the answer

int Socket::WaitReadableInPolls(std::uint16_t polls, bool check_first) {
  for (unsigned poll_index = 0; poll_index < polls; ++poll_index) {
    // Without check_first the first poll runs even after a stop request, so a second piece that is
    // already there is still picked up.
    if ((check_first || poll_index > 0) && StopRequested()) return -1;
    short revents = 0;
    const int result = PollOnce(handle_, POLLIN, kPollMilliseconds, &revents);
    if (result < 0) return -1;
    // A hang-up or socket error counts as ready and is left for recv to report; an invalid
    // descriptor answers -1.
    if (result > 0) return (revents & kReadableEvents) != 0 && (revents & POLLNVAL) == 0 ? 1 : -1;
  }
  return 0;
}

bool Socket::ReceiveInSlices() {
  timeval slice{};
  // tv_usec has to stay below one million, so kPollMilliseconds must be under 1000.
  slice.tv_usec = static_cast<suseconds_t>(kPollMilliseconds) * 1000;
  receive_in_slices_ = setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) == 0;
  return receive_in_slices_;
}

int Socket::ReceiveWithinSlices(char* buffer, int size, std::uint16_t polls, bool check_first) {
  for (unsigned slice = 0; slice < polls; ++slice) {
    if ((check_first || slice > 0) && StopRequested()) return -1;
    ssize_t got;
    do {
      got = recv(handle_, buffer, size, 0);
    } while (got < 0 && errno == EINTR);
    if (got >= 0) return static_cast<int>(got);
    // EAGAIN is how an expired receive time-out shows, and it uses up one slice; other errors end
    // the read.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
  }
  // Also the answer for zero polls, when recv is not called at all.
  return -2;
}

int Socket::ReadInSlices(char* buffer, int size, std::uint16_t polls, std::uint16_t extra_polls) {
  const int first = ReceiveWithinSlices(buffer, size, polls, true);
  if (first <= 0 || extra_polls == 0) return first;
  const int second = ReceiveWithinSlices(buffer + first, size - first, extra_polls, false);
  if (second == -1) return -1;
  // Silence (-2) or a closed peer (0) does not spoil the first piece: 100 bytes followed by 20
  // answer 120, and 100 followed by nothing answer 100.
  return second > 0 ? first + second : first;
}

int Socket::Read(char* buffer, int size, std::uint16_t polls, std::uint16_t extra_polls) {
  if (receive_in_slices_) return ReadInSlices(buffer, size, polls, extra_polls);
  const int ready = WaitReadableInPolls(polls, true);
  if (ready < 0) return -1;
  if (ready == 0) return -2;
  ssize_t first;
  do {
    first = recv(handle_, buffer, size, 0);
  } while (first < 0 && errno == EINTR);
  if (extra_polls == 0) return static_cast<int>(first);
  if (first < 0) return -1;

  const int more = WaitReadableInPolls(extra_polls, false);
  // After -1 the buffer may already hold the first piece, but its length is not passed on.
  if (more < 0) return -1;
  if (more == 0) return static_cast<int>(first);
  ssize_t second;
  do {
    second = recv(handle_, buffer + first, size - first, 0);
  } while (second < 0 && errno == EINTR);
  if (second < 0) return -1;
  return static_cast<int>(first + second);
}

bool Socket::SetSendTimeout(int timeout_ms) {
  timeval slice{};
  slice.tv_usec = static_cast<suseconds_t>(kPollMilliseconds) * 1000;
  // The kernel gets one slice, not the whole limit, so that a blocked send returns regularly and
  // Write can look for a stop and measure the time itself. A limit of 0 or less ends the
  // measuring, but a slice set earlier stays on the handle.
  if (timeout_ms > 0 && setsockopt(handle_, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice) != 0) return false;
  send_timeout_ms_ = std::max(timeout_ms, 0);
  return true;
}

bool Socket::SendTimedOut(std::chrono::steady_clock::time_point last_progress) const {
  // Counted from the last bytes accepted, not from the start of Write, so a slow peer that keeps
  // taking data is not given up.
  return send_timeout_ms_ > 0 &&
         std::chrono::steady_clock::now() - last_progress >= std::chrono::milliseconds(send_timeout_ms_);
}

int Socket::Write(const char* data, int length) {
  // A blocking send may still be partial on Linux; a socket switched to
  // non-blocking by a handshake waits for room in polls. With a send
  // time-out, a peer that takes nothing for that long is given up.
  int sent = 0;
  auto last_progress = std::chrono::steady_clock::now();
  while (sent < length) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the process by default. After 600 of 1000 bytes were taken, the next round offers the
    // remaining 400.
    const ssize_t result = send(handle_, data + sent, length - sent, MSG_NOSIGNAL);
    if (result > 0) {
      sent += static_cast<int>(result);
      last_progress = std::chrono::steady_clock::now();
      continue;
    }
    if (result < 0 && errno == EINTR) continue;
    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (StopRequested() || SendTimedOut(last_progress)) return -1;
      short revents = 0;
      if (PollOnce(handle_, POLLOUT, kPollMilliseconds, &revents) < 0) return -1;
      continue;
    }
    return -1;
  }
  return sent;
}

const char* Socket::ErrorText(bool clear) {
  error_text_.Prepare(clear);
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t length = sizeof local;
  if (getsockname(handle_, reinterpret_cast<sockaddr*>(&local), &length) != 0) local = {};
  length = sizeof peer;
  if (getpeername(handle_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) peer = {};
  const int error = errno;
  const auto* l = reinterpret_cast<const unsigned char*>(&local.sin_addr);
  const auto* p = reinterpret_cast<const unsigned char*>(&peer.sin_addr);
  // The longest line has 63 characters, with 21 for each address and port, so it always fits.
  char line[128];
  std::snprintf(line, sizeof line, "%hhu.%hhu.%hhu.%hhu:%hu<=>%hhu.%hhu.%hhu.%hhu:%hu WSA: %d\n", l[0], l[1], l[2],
                l[3], ntohs(local.sin_port), p[0], p[1], p[2], p[3], ntohs(peer.sin_port), error);
  error_text_.Append(line);
  return error_text_.Get();
}

std::uint8_t Socket::Wait(bool read, bool write, bool exception, int timeout_ms) {
  short events = 0;
  if (read) events |= POLLIN;
  if (write) events |= POLLOUT;
  if (exception) events |= POLLPRI;
  short revents = 0;
  // A time-out, an error and an interrupting signal all give 0, so even a wait without limit can
  // end with nothing ready.
  if (PollOnce(handle_, events, timeout_ms, &revents) <= 0) return 0;
  std::uint8_t bits = 0;
  if (read && (revents & kReadableEvents) != 0) bits |= kWaitReadable;
  if (write && (revents & kWritableEvents) != 0) bits |= kWaitWritable;
  if (exception && (revents & kExceptionEvents) != 0) bits |= kWaitException;
  return bits;
}

bool Socket::WaitReadable(int timeout_ms) { return Wait(true, false, false, timeout_ms) != 0; }

bool Socket::WaitWritable(int timeout_ms) { return Wait(false, true, false, timeout_ms) != 0; }

bool Socket::WaitException(int timeout_ms) { return Wait(false, false, true, timeout_ms) != 0; }

// Forgets the handle without closing it, so the handle must have been closed or passed on before.
// The slice flag goes too, as it describes a time-out set on that handle.
void Socket::Reset() {
  handle_ = -1;
  peer_address_ = {};
  receive_in_slices_ = false;
}

bool Socket::Connect(const sockaddr_in& address, std::uint16_t polls) {
  if (IsAllZero(address)) return false;
  peer_address_ = address;
  return ConnectStored(polls);
}

bool Socket::Connect(const sockaddr& address, std::uint16_t polls) {
  sockaddr_in ipv4;
  static_assert(sizeof ipv4 == sizeof address);
  // Copying the bytes avoids reading one structure type through a pointer to another.
  std::memcpy(&ipv4, &address, sizeof ipv4);
  return Connect(ipv4, polls);
}

bool Socket::ConnectStored(std::uint16_t polls) {
  if (handle_ == -1) {
    handle_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (handle_ == -1) return false;
  }
  // A blocking connect could not be interrupted by a stop request; this one returns at once and is
  // awaited in polls.
  if (!SetNonBlocking(true)) return false;
  const int result = connect(handle_, reinterpret_cast<const sockaddr*>(&peer_address_), sizeof peer_address_);
  if (result == 0) return SetNonBlocking(false);
  // After EINTR the attempt goes on in the background just as with EINPROGRESS, so it is awaited
  // and not started again.
  if (errno != EINPROGRESS && errno != EINTR) return false;
  if (!SetNonBlocking(false)) return false;
  for (unsigned poll_index = 0; poll_index < polls; ++poll_index) {
    if (StopRequested()) return false;
    short revents = 0;
    const int ready = PollOnce(handle_, POLLOUT, kPollMilliseconds, &revents);
    if (ready < 0) return false;
    if (ready == 0) continue;
    if ((revents & kWritableEvents) == 0) return false;
    // A refused connect is writable too: only the pending error tells.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    if (error != 0) {
      // The caller finds the reason in errno, as after a connect that failed directly.
      errno = error;
      return false;
    }
    return true;
  }
  // When the polls run out the handle stays open with the attempt still pending, so call Close
  // before trying again.
  return false;
}

void Socket::DrainWithoutBlocking() {
  char discard[1024];
  int drained = 0;
  // The limit keeps a peer that never stops sending from holding up Close. It is tested before
  // each piece, so up to 1023 bytes more may be read.
  while (drained < kCloseDrainLimit) {
    const ssize_t result = recv(handle_, discard, sizeof discard, MSG_DONTWAIT);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return;
    drained += static_cast<int>(result);
  }
}

bool Socket::Close() {
  if (event_ != -1) {
    // Linux releases the descriptor even when close reports an error, so the
    // field is cleared either way (never close a reused number twice).
    close(event_);
    event_ = -1;
  }
  if (handle_ == -1) return true;
  // The write side goes first, so the peer sees the end of the stream. Input is then discarded
  // because closing with unread bytes makes Linux send a reset, which can destroy data still on
  // its way to the peer.
  const bool send_shut = shutdown(handle_, SHUT_WR) == 0;
  if (send_shut) DrainWithoutBlocking();
  const bool receive_shut = shutdown(handle_, SHUT_RD) == 0;
  if (receive_shut) DrainWithoutBlocking();
  close(handle_);
  handle_ = -1;
  // False tells of a failed shutdown, for example when the peer was already gone; the handle is
  // closed all the same.
  return send_shut && receive_shut;
}

bool Socket::HasPeerAddress() const { return !IsAllZero(peer_address_); }

bool Socket::LocalAddress(sockaddr_in* address) const {
  socklen_t length = sizeof *address;
  return getsockname(handle_, reinterpret_cast<sockaddr*>(address), &length) == 0;
}

std::uint32_t Socket::LocalIPv4() const {
  sockaddr_in address{};
  return LocalAddress(&address) ? address.sin_addr.s_addr : 0;
}

std::uint16_t Socket::LocalPort() const {
  sockaddr_in address{};
  // In network byte order: on a little-endian machine port 80 reads as 20480 until ntohs is
  // applied.
  return LocalAddress(&address) ? address.sin_port : 0;
}

bool Socket::SetNonBlocking(bool non_blocking) {
  // A non-blocking receive would not wait out its slice.
  if (non_blocking) receive_in_slices_ = false;
  const int flags = fcntl(handle_, F_GETFL);
  if (flags < 0) return false;
  const int wanted = non_blocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  // F_SETFL replaces the status flags as a set, hence the read beforehand. Going back to blocking
  // leaves receive_in_slices_ off, so ReceiveInSlices has to be called after Connect.
  return wanted == flags || fcntl(handle_, F_SETFL, wanted) == 0;
}

}  // namespace NSquemot
