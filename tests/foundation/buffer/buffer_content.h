#pragma once

#include <string>

#include "foundation/buffer/buffer.h"

namespace NSquemot::test {

// Everything a buffer holds, moved out as one string.
inline std::string Content(Buffer& buffer) {
  std::string out;
  buffer.MoveToStdString(out);
  return out;
}

}  // namespace NSquemot::test
