#include "platform/pollable_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace NSquemot {

PollableEvent::PollableEvent(bool initially_set) : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (initially_set) Set();
}

PollableEvent::~PollableEvent() {
  if (fd_ >= 0) close(fd_);
}

void PollableEvent::Set() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  // A counter that is already set stays readable: EAGAIN cannot happen
  // before 2^64 - 2 sets, and a short write cannot happen at all.
  while (write(fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

bool PollableEvent::Take() {
  if (fd_ < 0) return false;
  uint64_t count = 0;
  while (true) {
    const ssize_t got = read(fd_, &count, sizeof(count));
    if (got == static_cast<ssize_t>(sizeof(count))) return true;
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

bool PollableEvent::IsSet() const {
  if (fd_ < 0) return false;
  pollfd ready{fd_, POLLIN, 0};
  return poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;
}

bool PollableEvent::Wait(int timeout_ms) {
  if (fd_ < 0) return false;
  pollfd ready{fd_, POLLIN, 0};
  while (true) {
    const int polled = poll(&ready, 1, timeout_ms);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    // Another waiter may have taken it between the poll and the read.
    if (Take()) return true;
    if (timeout_ms == 0) return false;
  }
}

}  // namespace NSquemot
