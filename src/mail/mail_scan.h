#pragma once
// Small scans the mail code shares.
#include <cstddef>
#include <string_view>

namespace vantorel {

// The number of '/' in a decoded folder name: its depth when folders compete
// for a role.
int FolderDepth(std::u16string_view decoded_name);

// The first CR or LF of [begin, end), or end.
const char* FindLineEnd(const char* begin, const char* end);

// True when no byte of the text has its high bit set; `length` -1 reads up
// to the terminating zero.
bool IsSevenBit(const char* text, std::ptrdiff_t length = -1);

}  // namespace vantorel
