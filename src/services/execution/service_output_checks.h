#pragma once
// What a service call reads in the text a stylesheet or an actions request
// wrote: an error status, the stop-only mark, and whether it holds content
// at all.
#include <cstddef>
#include <string>
#include <string_view>

namespace NSquemot {
class Buffer;
}  // namespace NSquemot

namespace vantorel {

// status="error" or status='error' anywhere in the text.
bool HoldsErrorStatus(std::string_view text);
// stop-only="true" or stop-only='true' anywhere in the text.
bool HoldsStopOnly(std::string_view text);
// type="error" anywhere in the text (what a failed action answers).
bool HoldsErrorType(std::string_view text);
// At most one bare tag (fewer than two '<'), as an empty transformation
// leaves.
bool LacksMarkupContent(std::string_view text);
// The whole content of `buffer`, which is emptied.
std::string TakeBufferText(NSquemot::Buffer& buffer);

}  // namespace vantorel
