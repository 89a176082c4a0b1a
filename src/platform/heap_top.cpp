#include "platform/heap_top.h"

#include <malloc.h>

namespace NSquemot {

void KeepHeapTop() {
  // Nothing to do when it is refused: the program runs, only slower.
  (void)mallopt(M_TOP_PAD, kHeapTopPad);
}

}  // namespace NSquemot
