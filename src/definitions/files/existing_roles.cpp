// The role count of an instance: highest-role-id of the root element of
// existing-roles.xrl. The rest of the file belongs to other readers.
#include <QDomDocument>
#include <QString>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string_view>

#include "definitions/definition_context.h"
#include "definitions/files/read_whole_file.h"

namespace vantorel {
namespace {

// A count of 1 to 65535 written in decimal digits alone.
bool ParseRoleCount(std::string_view text, uint16_t& count) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > UINT16_MAX) return false;
  count = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool DefinitionContext::LoadExistingRoles(std::u16string_view path) {
  std::unique_ptr<char[]> text;
  const std::size_t size = ReadWholeFile(path, text);
  if (size == 0) return false;
  QDomDocument document;
  if (!document.setContent(QByteArray::fromRawData(text.get(), static_cast<int>(size)))) return false;
  const QDomElement root = document.documentElement();
  if (root.isNull() || !root.hasAttribute(QStringLiteral("highest-role-id"))) return false;
  const QByteArray value = root.attribute(QStringLiteral("highest-role-id")).toUtf8();
  uint16_t count = 0;
  if (!ParseRoleCount(std::string_view(value.constData(), static_cast<std::size_t>(value.size())), count)) {
    return false;
  }
  role_count_ = count;
  return true;
}

}  // namespace vantorel
