#pragma once
// How the branches write reply XML. Constant fragments go into the reply by
// reference (Buffer::AppendText); every value that comes from the request or
// the database goes through one of the escaping appenders below, so that a
// quote or "<" in it cannot change the reply's structure; text that is XML by
// definition (the memory text, stored documents) is appended as it stands.
// For ordinary values the bytes are the same as unescaped ones.
#include <QString>
#include <cstddef>
#include <string_view>

namespace NSquemot {
class Buffer;
}

namespace vantorel {

// Appends UTF-8 `text` with "<", ">", "&", the quotes and the control
// characters escaped, ready for an attribute value or text content.
void AppendEscaped(NSquemot::Buffer& reply, std::string_view text);
// The same for UTF-16 text, converted to UTF-8 (a lone surrogate becomes
// U+FFFD). NUL, U+FFFE and U+FFFF, which XML does not allow either, become "?"
// like the other control characters.
void AppendEscaped(NSquemot::Buffer& reply, std::u16string_view text);
void AppendEscaped(NSquemot::Buffer& reply, const QString& text);

// The UTF-16 form measured and written apart, for replies sized up front:
// EscapedSize answers the bytes WriteEscaped writes at `out` (the same bytes
// AppendEscaped appends); WriteEscaped answers the end of what it wrote.
std::size_t EscapedSize(std::u16string_view text);
char* WriteEscaped(char* out, std::u16string_view text);

}  // namespace vantorel
