#pragma once
// The Buffer that holds HTTP message bodies: an answer's decoded body, or
// the error text in its place.
#include "foundation/buffer/buffer.h"

namespace vantorel {

class BodyBuffer : public NSquemot::Buffer {
 public:
  // Removes the one segment `segment` (a mark) and keeps what follows it.
  void RemoveSegment(NSquemot::BufferSegment* segment) { DestroySegment(segment); }
};

}  // namespace vantorel
