#pragma once
// Reading a request head far enough to pick the web site: where the head
// ends, and the value of its Host header. Pure functions over the bytes read
// so far, so that they run without a connection.
#include <cstddef>
#include <span>
#include <string_view>

namespace vantorel {

// The buffers of one connection worker.
inline constexpr std::size_t kHeadCapacity = 32768;
inline constexpr std::size_t kHostCapacity = 512;  // 511 bytes and a zero
inline constexpr std::size_t kResponseCapacity = 131072;

// The length of the head up to and with its end: from the fourth byte on,
// the first place where CR LF CR LF, LF CR LF CR, LF LF or CR CR ends. 0 when
// the bytes hold no end yet.
std::size_t FindHeadEnd(std::string_view bytes);

enum class HostScan { kAbsent, kTooLong, kFound };

// Looks in `head` (the bytes up to its end) for a "Host:" header, compared
// without regard to ASCII case and only at the start of a header line, so
// that neither the request line nor another header's name or value picks a
// site. The value runs from behind the colon to the end of its header line
// (continuation lines included) or to the first ":" before that (the port is
// cut off), without leading white space. kTooLong for a value over 511 bytes;
// kFound stores it into `host` without trailing white space, lower-cased and
// zero-terminated.
HostScan FindHost(std::string_view head, std::span<char, kHostCapacity> host);

// Whether the request line of `head` ends in the version "HTTP/1.0" (a
// request of that version may come without Host and then goes to the
// listener's default site).
bool IsHttp10Head(std::string_view head);

}  // namespace vantorel
