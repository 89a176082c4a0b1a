#pragma once
// The registration id of a registration link's query.
#include <string_view>

namespace vantorel {

// The length of a registration id: 16 random bytes in hexadecimal.
inline constexpr std::size_t kRegistrationIdLength = 32;

// The value of "RID=" (any case) at the start of `query` or behind an "&",
// up to the next "&"; false when there is none or it is not 32 hexadecimal
// digits (such a link is refused before anything is looked up).
[[nodiscard]] bool ReadRegistrationId(std::string_view query, std::string_view& id);

}  // namespace vantorel
