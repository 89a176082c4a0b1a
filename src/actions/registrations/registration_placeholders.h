#pragma once
// The placeholders of a stored request: the bracketed names a caller's
// values replace when the request is performed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/log/general_log.h"

namespace vantorel {

// The placeholder list stopped at its limit; the detail is the first
// placeholder left out.
inline constexpr uint32_t kMsgPlaceholderListCut = 1003050;
// The list's column holds this many characters.
inline constexpr std::size_t kPlaceholderListLimit = 512;
// The longest name between the brackets.
inline constexpr std::size_t kPlaceholderNameLimit = 12;

// Every "[name]" of `request` whose name is 1 to 12 ASCII letters, digits,
// "#", "-", "." or "_", brackets included, once each in order of first
// appearance, joined by ",". The list ends at the last whole item within
// kPlaceholderListLimit characters; when items are left out, `log` (when
// given) gets kMsgPlaceholderListCut naming the first of them.
std::u16string CollectPlaceholders(std::u16string_view request, NSquemot::GeneralLog* log);

}  // namespace vantorel
