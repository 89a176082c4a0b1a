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

unsigned long long MaskBit(int signalNumber) { return 1ULL << (signalNumber - 1); }

}  // namespace

bool BlockSignals(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : signals) sigaddset(&set, signalNumber);
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

bool SignalThread::Start(std::initializer_list<int> stopSignals,
                         std::initializer_list<int> heldSignals, Handler onStop) {
  if (thread_.joinable()) return false;
  sigset_t set;
  sigemptyset(&set);
  unsigned long long stopMask = 0;
  for (int signalNumber : stopSignals) {
    sigaddset(&set, signalNumber);
    stopMask |= MaskBit(signalNumber);
  }
  for (int signalNumber : heldSignals) sigaddset(&set, signalNumber);

  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (signalFd_ < 0 || wakeFd_ < 0) {
    Stop();
    return false;
  }
  try {
    thread_ = std::thread(&SignalThread::Run, this, onStop, stopMask);
  } catch (const std::system_error&) {
    Stop();
    return false;
  }
  return true;
}

void SignalThread::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  if (signalFd_ >= 0) close(signalFd_);
  if (wakeFd_ >= 0) close(wakeFd_);
  signalFd_ = wakeFd_ = -1;
}

void SignalThread::Run(Handler onStop, unsigned long long stopMask) {
  pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    signalfd_siginfo info;
    const ssize_t got = read(signalFd_, &info, sizeof info);
    if (got != static_cast<ssize_t>(sizeof info)) continue;
    const int signalNumber = static_cast<int>(info.ssi_signo);
    if ((stopMask & MaskBit(signalNumber)) != 0 && onStop != nullptr) onStop(signalNumber);
  }
}

}  // namespace NSquemot
