#pragma once
// Reads a whole definition file into a buffer of its own, one byte longer
// than the file and ending in NUL, so that the text can be searched as a C
// string and changed in place.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vantorel {

// Answers the file's size in bytes and hands `out` the text. Answers 0 and
// leaves `out` as it was when the file cannot be opened or is not a regular
// file (a directory), is empty, or fewer bytes than its size could be read.
std::size_t ReadWholeFile(const std::string& path, std::unique_ptr<char[]>& out);
// The same for a UTF-16 path; a path the system cannot take (an embedded NUL)
// answers 0 like a missing file.
std::size_t ReadWholeFile(std::u16string_view path, std::unique_ptr<char[]>& out);

}  // namespace vantorel
