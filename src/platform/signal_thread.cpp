/*
 * Turns blocked signals into plain calls on one thread: Start opens a signalfd for the signals and
 * an eventfd for stopping, and Run polls both until the eventfd fires or the poll fails.
 * BlockSignals has to come first, because a signal that some thread leaves unblocked can be
 * delivered there and never reach the signalfd.
 */
#include "platform/signal_thread.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace NSquemot {
namespace {

// Signal numbers start at 1, so signal 1 is bit 0 and signal 15 is bit 14; 64 is the highest that
// fits.
unsigned long long MaskBit(int signal_number) { return 1ULL << (signal_number - 1); }

}  // namespace

bool BlockSignals(std::initializer_list<int> signal_numbers) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : signal_numbers) sigaddset(&set, signal_number);
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

bool SignalThread::Start(std::initializer_list<int> stop_signals, std::initializer_list<int> held_signals,
                         Handler on_stop, Handler on_held) {
  if (thread_.joinable()) return false;
  sigset_t set;
  sigemptyset(&set);
  unsigned long long stop_mask = 0;
  for (int signal_number : stop_signals) {
    sigaddset(&set, signal_number);
    stop_mask |= MaskBit(signal_number);
  }
  for (int signal_number : held_signals) sigaddset(&set, signal_number);

  signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (signal_fd_ < 0 || wake_fd_ < 0) {
    // No thread runs yet, so Stop skips the join and closes whichever descriptor was opened.
    Stop();
    return false;
  }
  try {
    thread_ = std::thread(&SignalThread::Run, this, on_stop, on_held, stop_mask);
  } catch (const std::system_error&) {
    Stop();
    return false;
  }
  return true;
}

// Must not be called from a handler, since the thread would then join itself. The descriptors are
// closed after the join, so Run never polls a closed one.
void SignalThread::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    while (write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  if (signal_fd_ >= 0) close(signal_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
  signal_fd_ = wake_fd_ = -1;
}

void SignalThread::Run(Handler on_stop, Handler on_held, unsigned long long stop_mask) {
  pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stopping goes first: a signal that is pending at the same moment is left unread.
    if (fds[1].revents != 0) return;
    signalfd_siginfo info;
    const ssize_t got = read(signal_fd_, &info, sizeof info);
    if (got != static_cast<ssize_t>(sizeof info)) continue;
    const int signal_number = static_cast<int>(info.ssi_signo);
    if ((stop_mask & MaskBit(signal_number)) != 0) {
      if (on_stop != nullptr) on_stop(signal_number);
    } else if (on_held != nullptr) {
      on_held(signal_number);
    }
  }
}

}  // namespace NSquemot
