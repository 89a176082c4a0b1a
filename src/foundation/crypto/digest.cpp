/*
 * Maps digest names, kinds and sizes onto each other and computes digests, with two CRC kinds
 * handled here and the others passed to OpenSSL. A kind outside the CRCs is an EVP_MD pointer held
 * as a number, so the CRC values must be sorted out before a kind is turned back into a pointer.
 */
#include "foundation/crypto/digest.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <climits>
#include <cstring>

#include "foundation/crypto/crc32.h"
#include "foundation/crypto/crc64.h"

namespace NSquemot {
namespace {

// All-ones start and final complement: "123456789" gives 0xCBF43926, stored by the helper below as
// 26 39 F4 CB.
std::uint32_t Crc32Of(const unsigned char* bytes, std::size_t count) {
  std::uint32_t state = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < count; ++i) state = (state >> 8) ^ kCrc32Table[(state ^ bytes[i]) & 0xFF];
  return ~state;
}

template <typename Value>
void StoreLittleEndian(Value value, unsigned char* out) {
  for (std::size_t i = 0; i < sizeof(Value); ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

DigestType DigestTypeOf(const EVP_MD* md) { return reinterpret_cast<DigestType>(md); }

const EVP_MD* DigestMd(DigestType type) {
  if (type == kNoDigest || type == kDigestCrc32 || type == kDigestCrc64) return nullptr;
  return reinterpret_cast<const EVP_MD*>(type);
}

DigestType DigestTypeFromName(const char* name) {
  if (name == nullptr) return kNoDigest;
  if (std::strcmp(name, "crc32") == 0) return kDigestCrc32;
  if (std::strcmp(name, "crc64") == 0) return kDigestCrc64;
  // The CRC names match in exact lower case only; OpenSSL answers null for a name it doesn't know.
  return DigestTypeOf(EVP_get_digestbyname(name));
}

const char* DigestTypeName(DigestType type) {
  if (type == kDigestCrc64) return "crc64";
  if (type == kDigestCrc32) return "crc32";
  const EVP_MD* md = DigestMd(type);
  // This is OpenSSL's short name, which may differ from the name looked up: "sha256" comes back as
  // "SHA256".
  return md == nullptr ? nullptr : OBJ_nid2sn(EVP_MD_get_type(md));
}

std::size_t DigestSize(DigestType type) {
  if (type == kDigestCrc64) return 8;
  if (type == kDigestCrc32) return 4;
  const EVP_MD* md = DigestMd(type);
  const int size = md == nullptr ? 0 : EVP_MD_get_size(md);
  return size > 0 ? static_cast<std::size_t>(size) : 0;
}

// `out` needs room for DigestSize(kind) bytes. A negative length means up to the terminating NUL;
// 0 is the answer for empty input, an absent digest or an OpenSSL failure.
std::size_t ComputeDigest(const void* data, std::ptrdiff_t length, unsigned char* out, DigestType kind) {
  if (data == nullptr || length == 0 || out == nullptr) return 0;
  const std::size_t count = length < 0 ? std::strlen(static_cast<const char*>(data)) : static_cast<std::size_t>(length);
  if (count == 0) return 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (kind == kDigestCrc32) {
    StoreLittleEndian(Crc32Of(bytes, count), out);
    return 4;
  }
  if (kind == kDigestCrc64) {
    StoreLittleEndian(Crc64OfText(static_cast<const char*>(data), static_cast<std::ptrdiff_t>(count)), out);
    return 8;
  }
  const EVP_MD* md = DigestMd(kind);
  if (md == nullptr) return 0;
  unsigned int written = 0;
  if (EVP_Digest(bytes, count, out, &written, md, nullptr) != 1) return 0;
  return written;
}

bool DigestToNewArray(DigestType type, const void* bytes, std::size_t length, std::unique_ptr<unsigned char[]>& out,
                      std::size_t& out_length) {
  const std::size_t size = DigestSize(type);
  // A length above PTRDIFF_MAX would turn negative in the cast below and be taken as
  // NUL-terminated text.
  if (bytes == nullptr || length == 0 || size == 0 || length > static_cast<std::size_t>(PTRDIFF_MAX)) {
    return false;
  }
  out = std::make_unique<unsigned char[]>(size);  // zero-filled
  out_length = size;
  // On failure here, `out` and `out_length` have already been replaced; the earlier return leaves
  // both untouched.
  return ComputeDigest(bytes, static_cast<std::ptrdiff_t>(length), out.get(), type) != 0;
}

}  // namespace NSquemot
