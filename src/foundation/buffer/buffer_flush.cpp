// Sending a socket-bound Buffer in whole blocks of the socket's block size.
#include <algorithm>
#include <cstring>

#include "foundation/buffer/buffer.h"
#include "foundation/net/socket.h"

namespace NSquemot {

uint64_t Buffer::FlushToSocket() {
  if (socket_ == nullptr) return 0;
  const size_t block = static_cast<size_t>(socket_->BlockSize());
  uint64_t sent = 0;
  for (;;) {
    // Whole blocks gathered in the head go out first.
    if (head_.start != nullptr && head_.Unread() >= block) {
      const size_t whole = head_.Unread() / block * block;
      const int result = socket_->Write(head_.read, static_cast<int>(whole));
      if (result <= 0) return sent;
      sent += static_cast<uint64_t>(result);
      head_.read += result;
      const size_t rest = head_.Unread();
      std::memmove(head_.start, head_.read, rest);
      head_.read = head_.start;
      head_.end = head_.start + rest;
    }
    if (first_ == nullptr) {
      if (head_.start == nullptr || head_.Unread() < block) return sent;
      continue;
    }
    BufferSegment* segment = first_;
    if (segment->start != nullptr && segment->Unread() > 0) {
      const size_t head_unread = head_.start != nullptr ? head_.Unread() : 0;
      if (head_unread > 0 || segment->Unread() < block) {
        // Gather into the head block up to one whole block.
        if (head_.start == nullptr) {
          head_.start = head_.read = head_.end = new char[block];
          head_.allocated = block;
          head_.owned = true;
        } else if (head_.read != head_.start) {
          std::memmove(head_.start, head_.read, head_unread);
          head_.read = head_.start;
          head_.end = head_.start + head_unread;
        }
        const size_t wanted = std::min(segment->Unread(), block - head_unread);
        const size_t n = std::min(wanted, head_.Room());
        std::memcpy(head_.end, segment->read, n);
        head_.end += n;
        segment->read += n;
        if (head_.Unread() >= block) continue;
        if (n == 0) return sent;  // a head block smaller than one block cannot gather
      } else {
        // Nothing waits in the head: whole blocks go straight from the segment.
        const size_t whole = segment->Unread() / block * block;
        const int result = socket_->Write(segment->read, static_cast<int>(whole));
        if (result <= 0) return sent;
        sent += static_cast<uint64_t>(result);
        segment->read += result;
        if (segment->Unread() > 0) continue;
      }
    }
    if (segment->Unread() == 0) DestroySegment(segment);
  }
}

}  // namespace NSquemot
