/*
 * Fills 16-byte UUIDs from the clock, from random bytes or from a hash of text, and prints them.
 * Each maker writes all 16 bytes first and calls MarkVersion last, since that call overwrites bits
 * the data has already filled. Only the time-based maker keeps state between calls: the last tick
 * and a node drawn on first use.
 */
#include "actions/utility/uuid_maker.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <vector>

#include "foundation/crypto/digest.h"
#include "foundation/crypto/random_bytes.h"
#include "foundation/encoding/hex_encoding.h"

namespace vantorel {

namespace {

// 100 ns ticks from 1582-10-15 to 1970-01-01.
constexpr uint64_t kGregorianToUnixTicks = 0x01B21DD213814000ULL;

// Replaces the top four bits of byte 6 and the top two of byte 8 and keeps the rest: with version
// 4, 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
void MarkVersion(UuidBytes& uuid, uint8_t version) {
  uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0F) | (version << 4));
  uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3F) | 0x80);
}

struct TimeNode {
  uint16_t clock_sequence;
  std::array<uint8_t, 6> node;
};

const TimeNode& ProcessNode() {
  // A function-local static is initialised once even when several threads arrive together, so they
  // all see the same node.
  static const TimeNode node = [] {
    TimeNode drawn{};
    std::array<uint8_t, 8> random{};
    NSquemot::RandomFill(random.data(), random.size());
    // Fourteen bits are kept because the top two bits of byte 8, where the sequence starts, belong
    // to the variant.
    drawn.clock_sequence = static_cast<uint16_t>((random[0] | (random[1] << 8)) & 0x3FFF);
    std::copy_n(random.begin() + 2, 6, drawn.node.begin());
    drawn.node[0] |= 0x01;  // the multicast bit: no IEEE 802 address
    return drawn;
  }();
  return node;
}

// The tick of this call: the clock's, or one past the last handed out when
// the clock has not moved on (or went back).
uint64_t NextTick() {
  static std::atomic<uint64_t> last{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t clock = static_cast<uint64_t>(now.tv_sec) * 10000000ULL + static_cast<uint64_t>(now.tv_nsec) / 100 +
                         kGregorianToUnixTicks;
  uint64_t previous = last.load(std::memory_order_relaxed);
  uint64_t next = 0;
  do {
    // A failed exchange reloads `previous`, so the maximum is worked out again from the other
    // thread's tick. With the clock at 100 and 100 already handed out, this call gets 101.
    next = std::max(clock, previous + 1);
  } while (!last.compare_exchange_weak(previous, next, std::memory_order_relaxed));
  return next;
}

}  // namespace

UuidBytes MakeTimeUuid() {
  const uint64_t tick = NextTick();
  const TimeNode& node = ProcessNode();
  UuidBytes uuid{};
  const auto time_low = static_cast<uint32_t>(tick);
  const auto time_mid = static_cast<uint16_t>(tick >> 32);
  // The low 12 of the top 16 bits; the version takes the place of the other four.
  const auto time_high = static_cast<uint16_t>((tick >> 48) & 0x0FFF);
  uuid[0] = static_cast<uint8_t>(time_low >> 24);
  uuid[1] = static_cast<uint8_t>(time_low >> 16);
  uuid[2] = static_cast<uint8_t>(time_low >> 8);
  uuid[3] = static_cast<uint8_t>(time_low);
  uuid[4] = static_cast<uint8_t>(time_mid >> 8);
  uuid[5] = static_cast<uint8_t>(time_mid);
  uuid[6] = static_cast<uint8_t>(time_high >> 8);
  uuid[7] = static_cast<uint8_t>(time_high);
  uuid[8] = static_cast<uint8_t>(node.clock_sequence >> 8);
  uuid[9] = static_cast<uint8_t>(node.clock_sequence);
  std::copy(node.node.begin(), node.node.end(), uuid.begin() + 10);
  MarkVersion(uuid, 1);
  return uuid;
}

UuidBytes MakeRandomUuid() {
  UuidBytes uuid{};
  NSquemot::RandomFill(uuid.data(), uuid.size());
  MarkVersion(uuid, 4);
  return uuid;
}

void MakeRandomUuids(std::span<UuidBytes> out) {
  if (out.empty()) return;
  // The arrays lie back to back in the span, so one call fills them as a single block.
  NSquemot::RandomFill(out.data(), out.size_bytes());
  for (UuidBytes& uuid : out) MarkVersion(uuid, 4);
}

UuidBytes MakeNameUuid(std::u16string_view text, uint8_t version) {
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() * 2);
  for (const char16_t unit : text) {
    // Splitting by value gives the low byte first on any host: 'A' becomes 0x41, 0x00.
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  const NSquemot::DigestType kind = NSquemot::DigestTypeOf(version == 3 ? EVP_md5() : EVP_sha1());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  UuidBytes uuid{};
  if (bytes.empty()) {
    // The digest of nothing: ComputeDigest answers nothing for empty input.
    unsigned int length = 0;
    (void)EVP_Digest(nullptr, 0, digest.data(), &length, version == 3 ? EVP_md5() : EVP_sha1(), nullptr);
  } else {
    (void)NSquemot::ComputeDigest(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()), digest.data(), kind);
  }
  std::copy_n(digest.begin(), uuid.size(), uuid.begin());
  MarkVersion(uuid, version);
  return uuid;
}

void FormatUuid(const UuidBytes& uuid, char (&out)[36]) {
  char hex[33];
  (void)NSquemot::HexEncode(uuid.data(), static_cast<int64_t>(uuid.size()), hex, true, true);
  std::size_t at = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // `i` counts digits, not output places, so the hyphens land at out[8], out[13], out[18] and
    // out[23].
    if (i == 8 || i == 12 || i == 16 || i == 20) out[at++] = '-';
    out[at++] = hex[i];
  }
}

}  // namespace vantorel
