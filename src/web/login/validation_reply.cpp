/*
 * Turns a validator's XML answer into a user id, a start time, a validity and scope names, then
 * into the window in which the token counts. ReadValidationReply screens the raw bytes with
 * IsPlainXml before Qt builds a document from them, and reads attributes through the small cursor
 * helpers TakeNumber and TakeChar. Unusable XML or a bad user id fails the whole reply. A bad time
 * or validity only leaves its field at zero, which ValidationWindow then weighs like any other
 * value.
 */
#include "web/login/validation_reply.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <charconv>
#include <ctime>

#include "foundation/encoding/plain_xml_reader.h"

namespace vantorel {
namespace {

constexpr int kReplyDepthLimit = 16;

// Digits of `text` from `at` into `value` within [low, high]; advances `at`.
bool TakeNumber(std::string_view text, std::size_t& at, int64_t low, int64_t high, int64_t& value) {
  const char* begin = text.data() + at;
  const char* end = text.data() + text.size();
  // from_chars skips no blanks, accepts no "+" and stops at the first character that is no digit:
  // "2024-05" read from 0 gives 2024 and leaves `at` on the "-" for TakeChar.
  const auto [next, error] = std::from_chars(begin, end, value);
  // A number out of range has already been written to `value` by now, so callers must not use it
  // after false; `at` stays where it was.
  if (error != std::errc() || next == begin || value < low || value > high) return false;
  at = static_cast<std::size_t>(next - text.data());
  return true;
}

bool TakeChar(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// "Y-M-DTh:m:s.f" in local time; the fraction is read and dropped.
std::optional<int64_t> ReadLocalTime(std::string_view text) {
  std::size_t at = 0;
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, fraction = 0;
  // The fraction is required: a time that ends after the seconds is refused, as is a fraction
  // above 4294967295.
  if (!TakeNumber(text, at, 1, 32767, year) || !TakeChar(text, at, '-') || !TakeNumber(text, at, 1, 12, month) ||
      !TakeChar(text, at, '-') || !TakeNumber(text, at, 1, 31, day) || !TakeChar(text, at, 'T') ||
      !TakeNumber(text, at, 0, 23, hour) || !TakeChar(text, at, ':') || !TakeNumber(text, at, 0, 59, minute) ||
      !TakeChar(text, at, ':') || !TakeNumber(text, at, 0, 60, second) || !TakeChar(text, at, '.') ||
      !TakeNumber(text, at, 0, UINT32_MAX, fraction)) {
    return std::nullopt;
  }
  std::tm local{};
  // std::tm counts years from 1900 and months from 0, so 2024-3 becomes 124 and 2.
  local.tm_year = static_cast<int>(year - 1900);
  local.tm_mon = static_cast<int>(month - 1);
  local.tm_mday = static_cast<int>(day);
  local.tm_hour = static_cast<int>(hour);
  local.tm_min = static_cast<int>(minute);
  local.tm_sec = static_cast<int>(second);
  // A negative flag lets mktime find out whether summer time applies on that date. mktime also
  // normalizes days the month lacks: 2023-2-30 passes the range checks and becomes 2 March.
  local.tm_isdst = -1;
  const std::time_t made = std::mktime(&local);
  if (made == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<int64_t>(made);
}

std::string Utf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

std::optional<ValidationReply> ReadValidationReply(std::string_view text) {
  // fromRawData wraps the caller's memory without a copy, so `text` has to stay alive until the
  // document is parsed.
  const QByteArray bytes = QByteArray::fromRawData(text.data(), static_cast<int>(text.size()));
  if (text.empty() || !NSquemot::IsPlainXml(bytes, kReplyDepthLimit)) return std::nullopt;
  QDomDocument document;
  if (!document.setContent(bytes)) return std::nullopt;
  const QDomElement root = document.documentElement();
  if (root.isNull() || !root.hasAttribute(QStringLiteral("user-pdk"))) return std::nullopt;

  ValidationReply reply;
  const std::string user = Utf8(root.attribute(QStringLiteral("user-pdk")));
  std::size_t at = 0;
  // The number must fill the whole attribute: "42" is read, "42x" and "" are refused. Negative ids
  // are accepted.
  if (!TakeNumber(user, at, INT64_MIN, INT64_MAX, reply.user_id) || at != user.size()) return std::nullopt;
  if (root.hasAttribute(QStringLiteral("validity"))) {
    const std::string validity = Utf8(root.attribute(QStringLiteral("validity")));
    int64_t seconds = 0;
    at = 0;
    // A value outside 16 bits, such as 70000, leaves the validity at 0 rather than being cut by
    // the cast.
    if (TakeNumber(validity, at, 0, UINT16_MAX, seconds)) reply.validity = static_cast<uint16_t>(seconds);
  }
  if (root.hasAttribute(QStringLiteral("valid-from"))) {
    reply.valid_from = ReadLocalTime(Utf8(root.attribute(QStringLiteral("valid-from")))).value_or(0);
  }
  // This finds scope elements at any depth below the root, not just its direct children.
  const QDomNodeList scopes = root.elementsByTagName(QStringLiteral("scope"));
  for (int i = 0; i < scopes.count(); ++i) {
    const QDomElement scope = scopes.at(i).toElement();
    if (!scope.hasAttribute(QStringLiteral("name"))) continue;
    std::string name = Utf8(scope.attribute(QStringLiteral("name")));
    // The limit counts UTF-8 bytes, not characters. A longer name is skipped whole, since a
    // shortened one would name a different scope.
    if (name.empty() || name.size() > kScopeNameLimit) continue;
    reply.scopes.push_back(std::move(name));
  }
  return reply;
}

TokenWindow ValidationWindow(const ValidationReply& reply, int64_t now) {
  // Both ends count as inside: with a start of 1000 and a validity of 300, 1300 still keeps the
  // stated window, while 1301 gives 600 seconds from 1301. A start left at 0 ends up in the
  // fallback for any present-day `now`.
  if (reply.valid_from + reply.validity < now || reply.valid_from > now) return {now, kFallbackTokenValidity};
  return {reply.valid_from, reply.validity};
}

}  // namespace vantorel
