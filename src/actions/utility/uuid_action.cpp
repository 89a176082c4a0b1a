// uuid: UUIDs of versions 0 (nil), 1, 3, 4 and 5.
#include <QDomElement>
#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "actions/attribute_values.h"
#include "actions/utility/utility_actions.h"
#include "actions/utility/uuid_maker.h"
#include "foundation/buffer/buffer.h"

namespace vantorel {

// Checks the version and its required attribute first, then collects all values in one text and
// wraps it in the reply. Errors are answered in the element without failing the request.
void RunUuidAction(ActionCall& call) {
  NSquemot::Buffer& reply = call.frame.reply;
  const QDomElement& element = call.element;
  uint32_t version = 4;
  if (element.hasAttribute(QStringLiteral("version"))) {
    // A missing version means 4, but an unreadable one becomes 2, which the next check refuses.
    version = ReadNumberAttribute<uint32_t>(element, QStringLiteral("version")).value_or(2);
  }
  if (version != 0 && version != 1 && version != 3 && version != 4 && version != 5) {
    reply.AppendText("<uuid type=\"error\" detail=\"Nepodporovana verze UUID\"/>");
    return;
  }
  const bool named = version == 3 || version == 5;
  if (named && !element.hasAttribute(QStringLiteral("string"))) {
    reply.AppendText("<uuid type=\"error\" detail=\"Tato verze UUID vy6aduje atribut string\"/>");
    return;
  }
  // Missing, unreadable and zero counts all give one UUID; the type caps the count at 65535.
  uint16_t count = ReadNumberAttribute<uint16_t>(element, QStringLiteral("count")).value_or(1);
  if (count == 0) count = 1;

  // A name gives the same UUID every time: made once.
  UuidBytes fixed{};
  if (named) {
    const QString text = element.attribute(QStringLiteral("string"));
    fixed = MakeNameUuid(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())),
        static_cast<uint8_t>(version));
  }
  static constexpr std::string_view kOpen = "<value uuid=\"";
  static constexpr std::string_view kClose = "\"/>";
  std::string body;
  // Each entry takes 13 + 36 + 3 = 52 characters, so the text is allocated once, before the loop.
  body.reserve(static_cast<std::size_t>(count) * (kOpen.size() + 36 + kClose.size()));
  // Random ones are drawn a block at a time: one call of the kernel's
  // source for many UUIDs.
  std::array<UuidBytes, 64> block{};
  // Starting as used up makes the first random UUID fill the block; other versions never do.
  std::size_t used = block.size();
  for (uint32_t i = 0; i < count; ++i) {
    UuidBytes uuid = fixed;  // version 0 stays all zero
    if (version == 1) uuid = MakeTimeUuid();
    if (version == 4) {
      if (used == block.size()) {
        // Draws no more than are still needed: a count of 100 takes 64 at first and 36 when `i`
        // reaches 64.
        MakeRandomUuids(std::span<UuidBytes>(block.data(), std::min<std::size_t>(block.size(), count - i)));
        used = 0;
      }
      uuid = block[used++];
    }
    // Exactly the 36 characters of the text form with no room for a terminator, so it is appended
    // with its length.
    char text[36];
    FormatUuid(uuid, text);
    body.append(kOpen);
    body.append(text, sizeof(text));
    body.append(kClose);
  }
  reply.AppendText("<uuid type=\"ok\">");
  reply.AppendStdString(body);
  reply.AppendText("</uuid>");
}

}  // namespace vantorel
