#pragma once
// The user a login registration's stored request created, read from the
// reply of its run. Used wherever a login registration is performed.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantorel {

// The key of the one successful save of a document of `users_type` in
// `reply`: the "dkey" of the "save-result" element whose "type" is "ok" and
// whose "doc-type" names that type. Saves of other documents, failed saves
// and a key that is no decimal number do not count; none when nothing or
// more than one counts.
std::optional<int64_t> ReadNewUserKey(std::string_view reply, std::u16string_view users_type);

}  // namespace vantorel
