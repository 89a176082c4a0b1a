// rand: random numbers or random byte strings.
#include <QDomElement>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "actions/attribute_values.h"
#include "actions/utility/utility_actions.h"
#include "foundation/buffer/buffer.h"
#include "foundation/crypto/random_bytes.h"
#include "foundation/encoding/base64.h"
#include "foundation/encoding/hex_encoding.h"

namespace vantorel {

namespace {

// The widest value, and the most bytes of values, one action may ask for.
constexpr uint64_t kLargestRandWidth = 1024;
// The limit itself is allowed: 1024 values of 1024 bytes are exactly 1048576.
constexpr uint64_t kLargestRandBytes = uint64_t{1} << 20;

enum class RandOutput : uint8_t { kDecimal, kHex, kBase64 };

// One request after parsing. ReadPlan settles the output, range and width together, and the
// drawing and writing code relies on them agreeing: with a range, `width` is the fewest bytes that
// hold `span`.
struct RandPlan {
  RandOutput output = RandOutput::kDecimal;
  int64_t from = 0;
  uint64_t span = 0;  // to - from, without overflow
  bool has_range = false;
  uint64_t width = 2;
  bool signed_values = false;
  uint16_t repeat = 1;
  bool unique = false;
};

bool SameText(const QString& value, const char* text) {
  return value.compare(QLatin1String(text), Qt::CaseInsensitive) == 0;
}

// The bytes an unsigned value needs: 1 for 0.
uint64_t BytesFor(uint64_t value) { return value == 0 ? 1 : (static_cast<uint64_t>(std::bit_width(value)) + 7) / 8; }

// The order matters: the output decides the default width, a range then replaces any width taken
// from size, and only the final width can turn decimal output into base64. Missing or unreadable
// numbers fall back to defaults.
RandPlan ReadPlan(const QDomElement& element) {
  RandPlan plan;
  const QString output = element.attribute(QStringLiteral("output"));
  if (SameText(output, "base64")) {
    plan.output = RandOutput::kBase64;
  } else if (SameText(output, "hex")) {
    plan.output = RandOutput::kHex;
  }
  const bool decimal = plan.output == RandOutput::kDecimal;
  int64_t from = ReadNumberAttribute<int64_t>(element, QStringLiteral("from")).value_or(0);
  int64_t to = ReadNumberAttribute<int64_t>(element, QStringLiteral("to")).value_or(0);
  // Bounds may come in either order: from 10 to 5 means 5 to 10.
  if (from > to) std::swap(from, to);
  plan.from = from;
  plan.repeat = ReadNumberAttribute<uint16_t>(element, QStringLiteral("repeat")).value_or(1);
  plan.unique = SameText(element.attribute(QStringLiteral("unique")), "true");

  if (!element.hasAttribute(QStringLiteral("size"))) {
    plan.width = decimal ? 2 : 32;
  } else {
    const QString size = element.attribute(QStringLiteral("size"));
    struct Named {
      const char* name;
      uint64_t width;
      bool is_signed;
    };
    static constexpr std::array<Named, 6> kNamed = {{{"short", 2, true},
                                                     {"ushort", 2, false},
                                                     {"int", 4, true},
                                                     {"uint", 4, false},
                                                     {"long", 8, true},
                                                     {"ulong", 8, false}}};
    bool named = false;
    for (const Named& entry : kNamed) {
      if (SameText(size, entry.name)) {
        plan.width = entry.width;
        plan.signed_values = entry.is_signed;
        named = true;
        break;
      }
    }
    // Neither a known name nor a readable number: 8 bytes for decimal output, 32 for the others.
    if (!named) plan.width = ReadNumber<uint64_t>(size).value_or(decimal ? 8 : 32);
  }
  // Equal bounds, as when both are missing, count as no range and leave the width as size set it.
  if (from != to) {
    // In unsigned arithmetic the span of the whole signed range fits.
    plan.span = static_cast<uint64_t>(to) - static_cast<uint64_t>(from);
    // From -5 to 10 the span is 15, so one byte is drawn for each try, whatever size asked for.
    plan.has_range = true;
    plan.width = BytesFor(plan.span);
  }
  // A decimal number is built from at most 8 bytes, so wider values go out as base64. A range
  // never needs more than 8 and keeps its output.
  if (plan.width > 8 && decimal) plan.output = RandOutput::kBase64;
  if (plan.width <= 8 && from < 0) plan.signed_values = true;
  return plan;
}

// Whether `repeat` different values exist.
bool UniqueAllowed(const RandPlan& plan) {
  // Duplicates are recognised by a 64-bit number, which cannot stand for a wider value.
  if (plan.width > 8) return false;
  // The full span is tested first because adding 1 to it would wrap to 0. A span of 9 has ten
  // values, so repeat 10 passes and 11 does not.
  if (plan.has_range) return plan.span == UINT64_MAX || plan.repeat <= plan.span + 1;
  // Shifting by 64 bits is undefined, and a 16-bit repeat can never exceed 2^64 values.
  if (plan.width >= 8) return true;
  return plan.repeat <= (uint64_t{1} << (8 * plan.width));
}

// Random bytes taken from the kernel's source a block at a time.
class RandomBlock {
 public:
  // The block starts out as used up, so the first call fills it. A request larger than what
  // remains takes the rest and goes on with a fresh block; no byte is handed out twice.
  void Take(uint8_t* out, uint64_t count) {
    while (count > 0) {
      if (used_ == bytes_.size()) {
        NSquemot::RandomFill(bytes_.data(), bytes_.size());
        used_ = 0;
      }
      const uint64_t part = std::min<uint64_t>(count, bytes_.size() - used_);
      std::memcpy(out, bytes_.data() + used_, part);
      used_ += part;
      out += part;
      count -= part;
    }
  }
  // `width` (at most 8) bytes read as a little-endian number.
  uint64_t Number(uint64_t width) {
    std::array<uint8_t, 8> bytes{};
    Take(bytes.data(), width);
    uint64_t value = 0;
    // Starts at the highest byte, so the bytes 34 12 become 0x1234.
    for (uint64_t i = width; i > 0; --i) value = (value << 8) | bytes[i - 1];
    return value;
  }

 private:
  std::array<uint8_t, 4096> bytes_{};
  std::size_t used_ = 4096;
};

// A value in [0, span], every one equally likely: draws of `width` bytes
// that fall into the incomplete last cycle of span + 1 are drawn again.
uint64_t DrawWithin(RandomBlock& random, uint64_t span, uint64_t width) {
  // Here span + 1 would wrap to 0 and the remainder below would divide by zero; every 8-byte draw
  // is valid as it is.
  if (span == UINT64_MAX) return random.Number(8);
  const uint64_t count = span + 1;
  // Draws at or above `limit` would favour the low values.
  uint64_t limit = 0;  // 0: every draw is taken
  if (width >= 8) {
    // 2^64 does not fit the type, so the remainder is built from 2^64 - 1: for a count of 10 that
    // is 5 + 1 = 6. The last % turns a result equal to count into 0.
    const uint64_t rest = (UINT64_MAX % count + 1) % count;  // 2^64 mod count
    limit = rest == 0 ? 0 : 0 - rest;
  } else {
    // A span of 9 gives count 10 and range 256, so the limit is 250: draws of 250 to 255 are
    // repeated, and 137 yields 7. The width must hold the span, or the limit would be 0 and every
    // draw taken.
    const uint64_t range = uint64_t{1} << (8 * width);
    limit = range - range % count;
  }
  for (;;) {
    const uint64_t drawn = random.Number(width);
    if (limit == 0 || drawn < limit) return drawn % count;
  }
}

// Grows `out` by the encoded length and encodes straight into the new room. A count of 0, possible
// with size 0, adds nothing.
void AppendBytes(std::string& out, const uint8_t* bytes, uint64_t count, RandOutput output) {
  if (count == 0) return;
  const std::size_t at = out.size();
  if (output == RandOutput::kHex) {
    out.resize(at + count * 2);
    (void)NSquemot::HexEncode(bytes, static_cast<int64_t>(count), out.data() + at, false, false);
  } else {
    const int64_t length = NSquemot::Base64EncodedLength(static_cast<int64_t>(count), false, 0, 0);
    out.resize(at + static_cast<std::size_t>(length));
    (void)NSquemot::Base64Encode(bytes, static_cast<int64_t>(count), out.data() + at, length, false, 0);
  }
}

void AppendDecimal(std::string& out, int64_t value, bool is_signed) {
  std::array<char, 24> digits{};
  const auto [end, error] =
      is_signed ? std::to_chars(digits.data(), digits.data() + digits.size(), value)
                : std::to_chars(digits.data(), digits.data() + digits.size(), static_cast<uint64_t>(value));
  (void)error;  // 24 characters hold every 64-bit number
  out.append(digits.data(), end);
}

// `raw` carries the number for ranges and decimal output; `bytes` is read only for hex or base64
// without a range, since with a range it is empty.
void AppendValue(std::string& out, const RandPlan& plan, uint64_t raw, const uint8_t* bytes) {
  out.append("<value>");
  if (plan.has_range) {
    const auto value = static_cast<int64_t>(raw);
    if (plan.output == RandOutput::kDecimal) {
      AppendDecimal(out, value, true);
    } else {
      const uint64_t magnitude = value < 0 ? 0 - raw : raw;
      std::array<uint8_t, 8> le{};
      // Low byte first, and only as many bytes as the magnitude needs: 5 takes one byte, 300 takes
      // two, 2C then 01.
      for (std::size_t i = 0; i < le.size(); ++i) le[i] = static_cast<uint8_t>(raw >> (8 * i));
      AppendBytes(out, le.data(), BytesFor(magnitude), plan.output);
    }
  } else if (plan.output == RandOutput::kDecimal) {
    int64_t value = static_cast<int64_t>(raw);
    if (plan.signed_values && plan.width > 0 && plan.width < 8) {
      // Moves the value's top bit to bit 63 and shifts back arithmetically to extend the sign:
      // with width 2, FFFE is shifted by 48 and becomes -2. Width 0 is excluded because it would
      // shift by 64.
      const unsigned shift = static_cast<unsigned>(64 - 8 * plan.width);
      value = static_cast<int64_t>(raw << shift) >> shift;
    }
    AppendDecimal(out, value, plan.signed_values);
  } else {
    AppendBytes(out, bytes, plan.width, plan.output);
  }
  out.append("</value>");
}

void WriteRandError(NSquemot::Buffer& reply, const char* element) { reply.AppendText(element); }

}  // namespace

void RunRandAction(ActionCall& call) {
  NSquemot::Buffer& reply = call.frame.reply;
  const RandPlan plan = ReadPlan(call.element);
  // Bounds of our own: a value or an answer this large is no client's need
  // and would only tie up memory.
  if (plan.width > kLargestRandWidth) {
    WriteRandError(reply, "<rand status=\"error\" detail=\"Prilis velka hodnota atributu size\"/>");
    return;
  }
  // The width is already at most 1024 and repeat has 16 bits, so this product cannot overflow.
  if (plan.width * plan.repeat > kLargestRandBytes) {
    WriteRandError(reply, "<rand status=\"error\" detail=\"Pozadovano prilis mnoho nahodnych dat\"/>");
    return;
  }
  // Must come before the loop, which would never end if fewer different values existed than were
  // asked for.
  if (plan.unique && !UniqueAllowed(plan)) {
    WriteRandError(reply, "<rand status=\"error\" detail=\"Neplatne pouziti atributu unique\"/>");
    return;
  }
  RandomBlock random;
  std::string body;
  std::unordered_set<uint64_t> seen;
  std::vector<uint8_t> bytes(plan.has_range ? 0 : plan.width);
  for (uint32_t written = 0; written < plan.repeat;) {
    uint64_t raw = 0;
    if (plan.has_range) {
      // Unsigned addition wraps as intended: from -5 with a draw of 3 gives the bit pattern of -2.
      raw = static_cast<uint64_t>(plan.from) + DrawWithin(random, plan.span, plan.width);
    } else {
      random.Take(bytes.data(), plan.width);
      // Values wider than 8 bytes put only their first 8 into `raw`; they are written from `bytes`
      // instead.
      for (uint64_t i = std::min<uint64_t>(plan.width, 8); i > 0; --i) raw = (raw << 8) | bytes[i - 1];
    }
    // A repeated value is drawn again without counting as written.
    if (plan.unique && !seen.insert(raw).second) continue;
    AppendValue(body, plan, raw, bytes.data());
    ++written;
  }
  reply.AppendText("<rand type=\"ok\">");
  reply.AppendStdString(body);
  reply.AppendText("</rand>");
}

}  // namespace vantorel
