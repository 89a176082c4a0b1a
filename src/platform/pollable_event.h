#pragma once
// An auto-reset event that `poll` can watch beside descriptors (an
// eventfd): setting it makes its descriptor readable until one waiter takes
// it. Threads that wait for a device and for a wake-up at once use it where
// the condition-variable events of event.h cannot take part in a `poll`.
namespace NSquemot {

class PollableEvent {
 public:
  // A failed eventfd leaves the event invalid: Set does nothing and a wait
  // never sees it.
  explicit PollableEvent(bool initially_set = false);
  ~PollableEvent();
  PollableEvent(const PollableEvent&) = delete;
  PollableEvent& operator=(const PollableEvent&) = delete;

  bool valid() const { return fd_ >= 0; }
  // The descriptor to watch for POLLIN.
  int descriptor() const { return fd_; }

  void Set();
  // Takes the event without waiting: true when it was set (it is then
  // clear).
  bool Take();
  // Whether it is set, without taking it.
  bool IsSet() const;
  // Waits up to `timeout_ms` (-1 without limit) and takes the event.
  [[nodiscard]] bool Wait(int timeout_ms);

 private:
  int fd_ = -1;
};

}  // namespace NSquemot
