#pragma once
// Reads the string value of a named member out of a JSON-like text without
// parsing it: the value is the text between the two double quotes that follow
// the first occurrence of the quoted name. Nothing between name and value is
// checked, and an escaped quote ends the value. Use it only on fixed internal
// texts whose members are strings; parse replies from other hosts properly.
#include <cstddef>
#include <memory>

namespace NSquemot {

// Length of the value, with `value_start` set to its first byte; -1 when the
// name or a quote is missing or the name is longer than 253 bytes. Lengths may
// be -1 (zero-terminated).
std::ptrdiff_t JsonFindString(const char* text, const char* name, const char*& value_start,
                              std::ptrdiff_t text_length = -1, std::ptrdiff_t name_length = -1);

// A new zero-terminated copy of the value; null when it is absent or empty.
std::unique_ptr<char[]> JsonStringValueDup(const char* text, const char* name, std::ptrdiff_t text_length = -1,
                                           std::ptrdiff_t name_length = -1);

// Copies the value into `buffer` and terminates it, answering its length;
// with a null buffer answers length + 1 (the size needed); -1 when absent.
// The caller sizes the buffer.
std::ptrdiff_t JsonStringValueCopy(const char* text, const char* name, char* buffer, std::ptrdiff_t text_length = -1,
                                   std::ptrdiff_t name_length = -1);

}  // namespace NSquemot
