#pragma once
// How the branches write reply XML. Constant fragments go into the reply by
// reference (Buffer::AppendText); every value that comes from the request or
// the database goes through one of the escaping appenders below, so that a
// quote or "<" in it cannot change the reply's structure; text that is XML by
// definition (the memory text, stored documents) is appended as it stands.
// For ordinary values the bytes are the same as unescaped ones.
#include <QString>
#include <string_view>

namespace NSquemot {
class Buffer;
}

namespace vantorel {

// Appends UTF-8 `text` with "<", ">", "&", the quotes and the control
// characters escaped, ready for an attribute value or text content.
void AppendEscaped(NSquemot::Buffer& reply, std::string_view text);
// The same for UTF-16 text, converted to UTF-8.
void AppendEscaped(NSquemot::Buffer& reply, std::u16string_view text);
void AppendEscaped(NSquemot::Buffer& reply, const QString& text);

}  // namespace vantorel
