#pragma once
// The messages of applying change XML, logged into the request's collector
// with the detail each names.
#include <cstdint>

namespace vantorel {

inline constexpr std::uint32_t kMsgChangeNoRowForKey = 1002100;    // detail: the skey text
inline constexpr std::uint32_t kMsgChangeKeyUnreadable = 1002101;  // detail: the key text
inline constexpr std::uint32_t kMsgChangeIntegrity = 1002102;      // detail: node id, or "type(dkey)"
inline constexpr std::uint32_t kMsgChangeNoDocument = 1002103;     // detail: "table->key"
inline constexpr std::uint32_t kMsgChangeNoRow = 1002104;          // detail: "table->key"
inline constexpr std::uint32_t kMsgChangeValueType = 1002105;      // detail: the field id
inline constexpr std::uint32_t kMsgChangeNoSource = 1002106;       // no detail
inline constexpr std::uint32_t kMsgChangeNoParentKey = 1002107;    // detail: the node id

}  // namespace vantorel
