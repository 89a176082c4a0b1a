#pragma once
// UUIDs of RFC 4122, as 16 bytes in the RFC's byte order.
//
// Time-based ones (version 1) are made here: 100 ns ticks since 1582-10-15
// from CLOCK_REALTIME, strictly increasing across the threads of the process,
// with a clock sequence and a 48-bit node drawn once per process from the
// kernel's random source. The node has its multicast bit set (RFC 4122
// section 4.5), so no hardware address leaves the host. The last tick handed
// out and the drawn node are process-wide state, kept in atomics and a
// once-initialised constant.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vantorel {

using UuidBytes = std::array<uint8_t, 16>;

// Version 1.
UuidBytes MakeTimeUuid();
// Version 4: 16 random bytes with the version and variant bits.
UuidBytes MakeRandomUuid();
// As many version 4 UUIDs as `out` holds, their bytes drawn in one go.
void MakeRandomUuids(std::span<UuidBytes> out);
// Version 3 (MD5) or 5 (SHA-1, its first 16 bytes) of the UTF-16 units of
// `text` as little-endian bytes.
UuidBytes MakeNameUuid(std::u16string_view text, uint8_t version);

// 32 upper-case hexadecimal digits with hyphens after the 8th, 12th, 16th
// and 20th; 36 characters, no terminator.
void FormatUuid(const UuidBytes& uuid, char (&out)[36]);

}  // namespace vantorel
