#pragma once
// One IPv4 TCP connection. Blocking except during a connect; every wait is
// sliced into polls that first ask the stop signal. Used by one thread at a
// time.
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>

#include "foundation/net/abstract_socket.h"
#include "foundation/net/stop_signal.h"

namespace NSquemot {

class Socket : public AbstractSocket {
 public:
  // A client connection without a handle yet (ConnectStored creates one).
  explicit Socket(StopSignal* stop_signal);
  ~Socket() override;

  [[nodiscard]] int Read(char* buffer, int size, std::uint16_t polls, std::uint16_t extra_polls) override;
  [[nodiscard]] int Write(const char* data, int length) override;
  int BlockSize() const override { return kBlockSize; }
  bool IsSecure() const override { return false; }
  // Appends "local<=>peer WSA: errno" and answers the buffer.
  const char* ErrorText(bool clear) override;
  int Kind() const override { return 0; }
  bool IsOpen() const override { return handle_ != -1; }
  [[nodiscard]] bool WaitReadable(int timeout_ms) override;
  [[nodiscard]] bool WaitWritable(int timeout_ms) override;
  [[nodiscard]] bool WaitException(int timeout_ms) override;
  [[nodiscard]] std::uint8_t Wait(bool read, bool write, bool exception, int timeout_ms) override;
  // Forgets handle and peer address without closing anything (another
  // object took the handle over).
  virtual void Reset();
  // An all-zero address answers false and leaves the stored one; otherwise
  // stores it and connects (ConnectStored).
  [[nodiscard]] virtual bool Connect(const sockaddr_in& address, std::uint16_t polls);
  [[nodiscard]] virtual bool Connect(const sockaddr& address, std::uint16_t polls);
  // Connects to the stored peer address within `polls` polls. The handle
  // stays open whatever the answer; the caller closes it.
  [[nodiscard]] virtual bool ConnectStored(std::uint16_t polls);
  // Shuts both directions down, discards what is still arriving (bounded)
  // and closes. True when both shutdowns succeeded; the handle is closed in
  // every case.
  [[nodiscard]] virtual bool Close();
  [[nodiscard]] virtual bool CloseForReuse() { return Close(); }

  // Takes over an accepted handle and its peer address.
  void Attach(int handle, const sockaddr_in& peer_address) {
    handle_ = handle;
    peer_address_ = peer_address;
    receive_in_slices_ = false;
  }

  bool HasPeerAddress() const;
  [[nodiscard]] bool LocalAddress(sockaddr_in* address) const;
  // Local IPv4 address in network byte order, 0 on failure.
  std::uint32_t LocalIPv4() const;
  // Local port as stored in the address (network byte order), 0 on failure.
  std::uint16_t LocalPort() const;
  [[nodiscard]] bool SetNonBlocking(bool non_blocking);
  // Later reads of this blocking socket wait inside the receive, one poll
  // slice at a time (a receive time-out), instead of polling first: one
  // system call less per read. Only for a socket no TLS layer reads; false
  // when the time-out cannot be set (reads then poll as before).
  [[nodiscard]] bool ReceiveInSlices();
  // Later writes give the peer up (answer -1) once it has taken no byte for
  // `timeout_ms` (0: wait as long as the stop signal allows). Blocking sends
  // wait in poll slices for it. False when the socket refuses the slice.
  [[nodiscard]] bool SetSendTimeout(int timeout_ms);

  int Handle() const { return handle_; }
  const sockaddr_in& PeerAddress() const { return peer_address_; }
  StopSignal* GetStopSignal() const { return stop_signal_; }
  // Makes `stop_signal` (not owned, null for none) the signal every later
  // wait asks; a connection handed to its site answers to the site's stop.
  void SetStopSignal(StopSignal* stop_signal) { stop_signal_ = stop_signal; }
  // The descriptor that wakes a waiting connection (an eventfd or pipe end);
  // the socket owns it and Close closes it.
  int EventHandle() const { return event_; }
  void SetEventHandle(int event) { event_ = event; }

  static constexpr int kBlockSize = 0x8000;
  // Upper bound of what Close discards from a peer that keeps sending.
  static constexpr int kCloseDrainLimit = 0x10000;

 protected:
  bool StopRequested() const { return stop_signal_ != nullptr && stop_signal_->IsSet(); }
  // Waits for readability in polls. Answers 1 readable, 0 polls used up,
  // -1 error or stop. `check_first` asks the stop signal before the first
  // poll too.
  [[nodiscard]] int WaitReadableInPolls(std::uint16_t polls, bool check_first);

  // Whether a write that last made progress at `last_progress` has waited
  // past the send time-out.
  bool SendTimedOut(std::chrono::steady_clock::time_point last_progress) const;

  StopSignal* stop_signal_;  // not owned
  int handle_ = -1;
  int event_ = -1;  // owned
  int send_timeout_ms_ = 0;
  sockaddr_in peer_address_{};  // all zero: none

 private:
  // Reads and discards what is already waiting, up to kCloseDrainLimit
  // bytes, without blocking.
  void DrainWithoutBlocking();
  // Read for a socket with a receive time-out of one poll slice.
  int ReadInSlices(char* buffer, int size, std::uint16_t polls, std::uint16_t extra_polls);
  // One receive within `polls` slices: bytes, 0 closed, -1 error or stop,
  // -2 nothing arrived.
  int ReceiveWithinSlices(char* buffer, int size, std::uint16_t polls, bool check_first);

  bool receive_in_slices_ = false;
};

}  // namespace NSquemot
