// The modem thread: it waits for modem input, a wake-up from the store or
// the stop request, runs the receive and outbox passes while the provider
// is open, polls the storage or keeps the line alive, works off the
// deletion queue and re-initialises the modem with a growing pause.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "sms/modem/sms_modem_transport_provider.h"

namespace vantorel {
namespace {

int64_t ModemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool SMSModemTransportProvider::Pause(uint32_t ms) {
  const int64_t end = ModemNowMs() + ms;
  while (true) {
    const int64_t left = end - ModemNowMs();
    pollfd stop{stop_event_.descriptor(), POLLIN, 0};
    const int polled = poll(&stop, 1, static_cast<int>(std::max<int64_t>(left, 0)));
    if (polled > 0) return false;
    if (polled == 0 || errno != EINTR) return !StopRequested();
  }
}

SMSModemTransportProvider::WaitResult SMSModemTransportProvider::WaitCycle(uint32_t period_ms) {
  const int64_t end = ModemNowMs() + period_ms;
  while (true) {
    pollfd watched[3] = {{stop_event_.descriptor(), POLLIN, 0}, {wake_event_.descriptor(), POLLIN, 0}, {-1, POLLIN, 0}};
    const bool port = Serial::IsOpen() && EngineStarted();
    if (port) watched[2].fd = descriptor();
    const int64_t left = std::max<int64_t>(end - ModemNowMs(), 0);
    const int polled = poll(watched, port ? 3 : 2, static_cast<int>(std::min<int64_t>(left, INT32_MAX)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return WaitResult::kTimeout;
    if ((watched[0].revents & POLLIN) != 0) return WaitResult::kStop;
    // As with a wait on several events, the lowest (the port's) wins.
    if (port && watched[2].revents != 0) return WaitResult::kComm;
    if ((watched[1].revents & POLLIN) != 0 && wake_event_.Take()) return WaitResult::kWake;
  }
}

void SMSModemTransportProvider::ThreadMain() {
  uint32_t period = loop_period();
  wait_period_.store(period, std::memory_order_release);
  std::optional<WaitResult> pending;
  while (!StopRequested()) {
    // An indication taken out of a reply is handled now, not a whole
    // period later.
    WaitResult result = WaitCycle(TakeIndicationsFlag() ? 0 : period);
    if (result == WaitResult::kStop || StopRequested()) break;
    if (pending && *pending < result) {
      result = *pending;
      pending.reset();
    }
    // An indication that arrived inside a command's reply waits in the
    // pending input: the pass takes it without a new comm event.
    const bool input_waiting = result == WaitResult::kComm || HasVisibleChar(pending_input());
    if (input_waiting && IsOpen() && !ReceivePass()) {
      (void)ResetConnection();
      pending = WaitResult::kWake;
    }
    if ((result == WaitResult::kComm || result == WaitResult::kWake) && IsOpen() && !OutboxPass()) {
      (void)ResetConnection();
      pending = WaitResult::kWake;
    }
    if (StopRequested()) break;
    if (IsOpen()) {
      if ((state() & kIndications) == 0) {
        if (!ListStored(0)) {
          (void)ResetConnection();
          pending = WaitResult::kTimeout;
        }
      } else if (KeepAlive()) {
        ModemCommand alive;
        if (!Run("AT\r", kModemModeVerbose, alive) || alive.outcome != 0 || alive.ResultLine() != "OK") {
          (void)ResetConnection();
        }
      }
    }
    while (IsOpen() && !deletions_.empty()) {
      if (DeleteStored(deletions_.front().storage_index)) {
        deletions_.pop_front();
      } else {
        (void)ResetConnection();
      }
    }
    if (StopRequested()) break;
    if (!IsOpen()) {
      if (Initialise()) {
        if (pending) wake_event_.Set();  // the outbox runs at once
        period = loop_period();
      } else {
        (void)ResetConnection();
        period = period == loop_period() ? waits_.first_retry_ms : std::min(period * 2, waits_.longest_retry_ms);
      }
    }
    wait_period_.store(period, std::memory_order_release);
    cycles_.fetch_add(1, std::memory_order_acq_rel);
  }
  running_.store(false, std::memory_order_release);
}

}  // namespace vantorel
