#pragma once
// The numbered messages of the load of a definition directory. Each is a
// definition error: it also sets the context's definition-error bit.
#include <cstdint>

namespace vantorel {

inline constexpr uint32_t kMsgRoleCountUnknown = 1000061;          // detail: the path of existing-roles.xrl
inline constexpr uint32_t kMsgDefinitionFileUnreadable = 1000043;  // detail: the path of the file
inline constexpr uint32_t kMsgBuiltInTypeMissing = 1000068;        // detail: "Mail" or "OAuth"
inline constexpr uint32_t kMsgRegistrationsMissing = 1000125;      // no detail
inline constexpr uint32_t kMsgRegistrationFieldType = 1000126;     // detail: the field name
inline constexpr uint32_t kMsgProfilesMissing = 1000143;           // no detail
inline constexpr uint32_t kMsgProfileFieldType = 1000155;          // detail: the field name

}  // namespace vantorel
