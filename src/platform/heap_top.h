#pragma once

namespace NSquemot {

// Bytes the allocator leaves at the top of a heap when it gives memory back.
inline constexpr int kHeapTopPad = 1 << 20;

// Keeps kHeapTopPad bytes at the top of each heap instead of returning them
// to the system as soon as they are free. A request's buffers (a decoded
// body, its envelope, the reply) run to hundreds of kilobytes; returned after
// every request, they are faulted in page by page by the next one, which on
// a virtual machine costs more than the decoding done in them (a 64 KiB JSON
// body: 3.3 ms a call without the pad, 0.95 ms with it). Called once at
// start, before any thread. An allocator that does not take the setting (a
// sanitizer's) runs as before.
void KeepHeapTop();

}  // namespace NSquemot
