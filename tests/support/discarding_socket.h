#pragma once
// A connected socket for answer writers under test: it reads nothing, waits
// for nothing and accepts every write without keeping it.
#include <cstdint>

#include "foundation/net/abstract_socket.h"

namespace vantorel {

class DiscardingSocket : public NSquemot::AbstractSocket {
 public:
  int Read(char*, int, std::uint16_t, std::uint16_t) override { return -1; }
  int Write(const char*, int length) override { return length; }
  int BlockSize() const override { return 4096; }
  bool IsSecure() const override { return false; }
  int Kind() const override { return 0; }
  bool IsOpen() const override { return true; }
  bool WaitReadable(int) override { return true; }
  bool WaitWritable(int) override { return true; }
  bool WaitException(int) override { return false; }
  std::uint8_t Wait(bool, bool, bool, int) override { return NSquemot::kWaitWritable; }
};

}  // namespace vantorel
