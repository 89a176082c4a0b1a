#pragma once
// The numbered messages the definition model reports while it is built. Each
// is a definition error: it also sets the context's definition-error bit.
#include <cstdint>

namespace vantorel {

inline constexpr uint32_t kMsgDuplicateNodeId = 1000027;     // detail: the node id
inline constexpr uint32_t kMsgDuplicateFieldId = 1000029;    // detail: the field id
inline constexpr uint32_t kMsgDuplicateTableName = 1000047;  // detail: the node id

}  // namespace vantorel
