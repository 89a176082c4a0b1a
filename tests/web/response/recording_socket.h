#pragma once
// A socket that keeps what is written to it and can be told to fail from a
// given write on.
#include <string>

#include "foundation/net/abstract_socket.h"

namespace vantorel {

class RecordingSocket final : public NSquemot::AbstractSocket {
 public:
  int Read(char*, int, std::uint16_t, std::uint16_t) override { return -1; }
  int Write(const char* data, int length) override {
    ++writes;
    if (fail_from_write != 0 && writes >= fail_from_write) return -1;
    sent.append(data, static_cast<std::size_t>(length));
    return length;
  }
  int BlockSize() const override { return 4096; }
  bool IsSecure() const override { return false; }
  int Kind() const override { return 0; }
  bool IsOpen() const override { return true; }
  bool WaitReadable(int) override { return true; }
  bool WaitWritable(int) override { return true; }
  bool WaitException(int) override { return false; }
  std::uint8_t Wait(bool, bool, bool, int) override { return NSquemot::kWaitWritable; }

  std::string sent;
  int writes = 0;
  int fail_from_write = 0;  // 0: never
};

}  // namespace vantorel
