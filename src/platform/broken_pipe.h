#pragma once

namespace NSquemot {

// Makes a write to a connection whose peer has gone fail with EPIPE instead
// of ending the process. Sockets send with MSG_NOSIGNAL already; this covers
// writes that bypass them (a TLS library writing to the descriptor).
// Called once by the process-wide socket initialisation. Answers false when
// the disposition could not be changed.
[[nodiscard]] bool IgnoreBrokenPipe();

}  // namespace NSquemot
