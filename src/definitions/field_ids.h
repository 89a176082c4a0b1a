#pragma once
// The boundary between the ids an array gives its reserved fields itself and
// the ids of ordinary fields, which are unique across the instance.
#include <cstdint>

namespace vantorel {

// The lowest id of an ordinary field; lower ids are reserved within an array
// and are not registered.
inline constexpr std::uint32_t kFirstOrdinaryFieldId = 100;

}  // namespace vantorel
