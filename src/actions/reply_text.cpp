#include "actions/reply_text.h"

#include <QByteArray>
#include <memory>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/xml_escape.h"
#include "foundation/text/utf.h"

namespace vantorel {

void AppendEscaped(NSquemot::Buffer& reply, std::string_view text) {
  if (text.empty()) return;
  const auto length = static_cast<int64_t>(text.size());
  // Control characters become "?": a character reference to one would not
  // be well-formed XML.
  const int64_t escaped = NSquemot::XmlEscapeTo(text.data(), length, nullptr, true);
  if (escaped == length) {
    // Nothing to escape: control characters stay one byte as "?", so an
    // equal length still needs the escaping pass when one is present.
    bool plain = true;
    for (const char c : text) {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
        plain = false;
        break;
      }
    }
    if (plain) {
      reply.AppendCopy(text.data(), length);
      return;
    }
  }
  std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(escaped) + 1]);
  const int64_t written = NSquemot::XmlEscapeTo(text.data(), length, block.get(), true);
  block[static_cast<std::size_t>(written)] = '\0';
  reply.AppendOwned(std::move(block), -1);
}

void AppendEscaped(NSquemot::Buffer& reply, std::u16string_view text) {
  if (text.empty()) return;
  const std::string utf8 = NSquemot::ToUtf8(text);
  AppendEscaped(reply, std::string_view(utf8));
}

void AppendEscaped(NSquemot::Buffer& reply, const QString& text) {
  if (text.isEmpty()) return;
  const QByteArray utf8 = text.toUtf8();
  AppendEscaped(reply, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace vantorel
