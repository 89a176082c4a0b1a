/*
 * Releases a segment's bytes and clears its fields, so a second call does nothing.
 */
#include "foundation/buffer/buffer_segment.h"

namespace NSquemot {

void BufferSegment::Release() {
  if (owned) delete[] start;
  if (holder != nullptr) holder->UnlockRead();
  holder = nullptr;
  start = end = read = nullptr;
  allocated = 0;
  owned = false;
}

}  // namespace NSquemot
