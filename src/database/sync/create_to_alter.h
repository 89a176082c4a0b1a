#pragma once
// Turns a routine's or view's CREATE text into the ALTER text that redefines
// an object the database already holds (SQL Server).
#include <string>

namespace vantorel {

// Overwrites the first five characters with "ALTER" and removes the sixth,
// so that "CREATE PROCEDURE x" becomes "ALTER PROCEDURE x". What the text
// begins with is not checked; a text shorter than six characters is left as
// it is. Returns `text`.
std::u16string& CreateToAlter(std::u16string& text);

}  // namespace vantorel
