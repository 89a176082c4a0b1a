#pragma once
// Definition texts are read case-insensitively: every element name,
// attribute name and value is lower-cased before anything else reads the
// text, except the values of default=, which keep the case they are written
// in.
namespace vantorel {

// Lower-cases the ASCII letters of the NUL-terminated `text` in place. A
// double quote that ends the nine bytes default=" (as lower-cased so far)
// starts a value that is left as it is up to the next double quote; when that
// quote is missing, the rest of the text is left as it is. Answers `text`.
char* LowerCaseExceptDefault(char* text);

}  // namespace vantorel
