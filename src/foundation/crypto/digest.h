#pragma once
// Digest selector and content digests: CRC-32 (kind 1), the 64-bit text
// checksum (kind 2) or any message digest of OpenSSL (the descriptor's
// address). 0 selects no digest (an unknown name).
#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace NSquemot {

using DigestType = std::uintptr_t;
inline constexpr DigestType kNoDigest = 0;
inline constexpr DigestType kDigestCrc32 = 1;
inline constexpr DigestType kDigestCrc64 = 2;

// The selector of an OpenSSL digest (kNoDigest for null).
DigestType DigestTypeOf(const EVP_MD* md);
// The OpenSSL digest a selector names; null for the CRC kinds and none.
const EVP_MD* DigestMd(DigestType type);

// 1 for exactly "crc32", 2 for exactly "crc64" (case-sensitive), otherwise
// the OpenSSL digest of that name, or kNoDigest.
DigestType DigestTypeFromName(const char* name);
// "crc32", "crc64" or the OpenSSL short name ("SHA256"); null for none.
const char* DigestTypeName(DigestType type);
// 4, 8 or the OpenSSL digest's size; 0 for none.
std::size_t DigestSize(DigestType type);

// Writes the digest of `length` bytes (-1: a zero-terminated text) into `out`,
// which holds DigestSize(kind) bytes: the CRCs in little-endian order, an
// OpenSSL digest in its own order. Answers the bytes written, 0 for a null
// input, a zero length, no digest or a failed digest.
std::size_t ComputeDigest(const void* data, std::ptrdiff_t length, unsigned char* out, DigestType kind);

// Allocates a zeroed array of the digest's size into `out`/`out_length` and
// computes the digest into it. False for null or empty input or no digest
// (then no array is made) and for a failed digest (the array is still handed
// over).
[[nodiscard]] bool DigestToNewArray(DigestType type, const void* bytes, std::size_t length,
                                    std::unique_ptr<unsigned char[]>& out, std::size_t& out_length);

}  // namespace NSquemot
