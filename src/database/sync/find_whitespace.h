#pragma once
// Where a name inside a generated statement text ends.
namespace vantorel {

// True for the six characters that end a name: blank, tab, line feed,
// carriage return, form feed and vertical tab.
bool IsSqlWhitespace(char16_t c);

// The first whitespace character in [begin, end), or `end` when there is
// none. When `end` lies before `begin` the range runs up to the terminating
// zero, whose position is the answer when no whitespace comes first.
const char16_t* FindWhitespace(const char16_t* begin, const char16_t* end);

}  // namespace vantorel
