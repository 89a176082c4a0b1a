#include "definitions/format/identity_grammar.h"

#include <algorithm>
#include <limits>

#include "definitions/format/decimal_reading.h"

namespace vantorel {

std::optional<IdentitySpec> ParseIdentityText(std::string_view text) {
  const ScannedNumber seed =
      ScanNumber(text, 0, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
  if (seed.state != NumberScan::kRead || seed.next >= text.size() || text[seed.next] != ',') return std::nullopt;
  const ScannedNumber step = ScanNumber(text, seed.next + 1, std::numeric_limits<std::int16_t>::min(),
                                        std::numeric_limits<std::int16_t>::max());
  if (step.state != NumberScan::kRead || step.value == 0) return std::nullopt;

  IdentitySpec spec;
  spec.seed = seed.value;
  spec.step = static_cast<std::int16_t>(step.value);
  const auto last_comma = text.rfind(',');
  if (std::count(text.begin(), text.end(), ',') > 1 && last_comma + 1 < text.size()) {
    spec.condition = std::string(text.substr(last_comma + 1));
  }
  return spec;
}

}  // namespace vantorel
