#pragma once
// A socket that keeps what is written to it and can be told to fail from a
// given write on.
#include <string>

#include "discarding_socket.h"

namespace vantorel {

class RecordingSocket final : public DiscardingSocket {
 public:
  int Write(const char* data, int length) override {
    ++writes;
    if (fail_from_write != 0 && writes >= fail_from_write) return -1;
    sent.append(data, static_cast<std::size_t>(length));
    return length;
  }

  std::string sent;
  int writes = 0;
  int fail_from_write = 0;  // 0: never
};

}  // namespace vantorel
