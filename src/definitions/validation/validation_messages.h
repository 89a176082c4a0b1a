#pragma once
// The numbered messages of the validation of a loaded definition model. All
// but the two warnings are definition errors: they set the context's
// definition-error bit and end the validation with false.
#include <cstddef>
#include <cstdint>

namespace vantorel {

inline constexpr uint32_t kMsgDuplicateFieldName = 1000041;       // detail: the name (data), the id (attached)
inline constexpr uint32_t kMsgKeyOwnerNotFound = 1000048;         // detail: the node id
inline constexpr uint32_t kMsgKeyFieldNotFound = 1000049;         // detail: the node id
inline constexpr uint32_t kMsgOwnNodeNotFound = 1000050;          // detail: the node id
inline constexpr uint32_t kMsgReferencedFieldNotFound = 1000051;  // detail: the field id
inline constexpr uint32_t kMsgNodeWithoutSettings = 1000052;      // detail: the node id
inline constexpr uint32_t kMsgCrossCheckTableName = 1000053;      // detail: the table name
inline constexpr uint32_t kMsgCrossCheckId = 1000054;             // detail: the node or field id
inline constexpr uint32_t kMsgNoUsersArea = 1000055;              // no detail
inline constexpr uint32_t kMsgMissingKeyFields = 1000056;         // detail: the table name
inline constexpr uint32_t kMsgKeyNodeNotFound = 1000062;          // detail: the field id
// detail: type->stem(node id)->field name(field id)
inline constexpr uint32_t kMsgReferencedFieldHistoryOnly = 1000064;
inline constexpr uint32_t kMsgUnknownInitialBinding = 1000118;          // detail: the join number or the table name
inline constexpr uint32_t kMsgUnreadableIdentityCondition = 1000120;    // detail: the condition text
inline constexpr uint32_t kMsgInvalidIdentityConditionField = 1000121;  // detail: the condition or the name
inline constexpr uint32_t kMsgInvalidIdentityConditionValue = 1000122;  // detail: the field name
inline constexpr uint32_t kMsgIdentityOutsideCurrentView = 1000123;     // warning; detail: the field id
inline constexpr uint32_t kMsgEraseModeReset = 1000154;                 // warning; detail: the field id
inline constexpr uint32_t kMsgReferencedFieldIsMeta = 1000166;          // detail: the field id

// The longest field name an identity condition may name.
inline constexpr std::size_t kMaxConditionFieldName = 128;

}  // namespace vantorel
