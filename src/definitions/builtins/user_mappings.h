#pragma once
// The user attributes a field of the users-register type can hold
// (mapp-to-user=), each with the data type it needs and the array it must
// stand in. A mapped field is recorded as the instance's field of that
// attribute; the user table and manager read the users through them.
#include <cstdint>
#include <span>
#include <string_view>

#include "definitions/builtins/field_type_rule.h"
#include "definitions/definition_references.h"

namespace vantorel {

inline constexpr std::uint32_t kMsgUserFieldOutsideArea = 1000032;     // detail: the field tag
inline constexpr std::uint32_t kMsgUserFieldType = 1000057;            // detail: the field name
inline constexpr std::uint32_t kMsgUnknownUserMapping = 1000058;       // warning; detail: the field name
inline constexpr std::uint32_t kMsgUserAreaParent = 1000087;           // detail: the field tag
inline constexpr std::uint32_t kMsgPasswordFieldLengthened = 1000140;  // warning; detail: the new length

// The array a mapped field must stand in.
enum class UserMappingArea : std::uint8_t {
  kUsers,          // the users area: the first array that holds a mapped field
  kAddRole,        // one array whose parent is the users area
  kOAuthIdentity,  // one array whose parent is the users area
  kOAuthScope,     // one array whose parent is the OAuth-identity area
};

struct UserFieldMapping {
  std::string_view name;  // as written in mapp-to-user=, lower case
  ReferencedField slot;
  FieldTypeRule rule;
  UserMappingArea area;
};

std::span<const UserFieldMapping> UserMappings();
// The mapping of that exact name; null for an unknown one.
const UserFieldMapping* FindUserMapping(std::string_view name);
// The reference that holds the array of `area`.
ReferencedArray AreaReference(UserMappingArea area);

}  // namespace vantorel
