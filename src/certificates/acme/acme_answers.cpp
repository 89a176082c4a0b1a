/*
 * Turns the JSON text of a server's answer into plain structs and strings. The readers all go
 * through AcmeAnswerObject, which scans the raw text for repeated names before Qt parses it,
 * because a parsed object holds one value per name and can no longer show the repeat. They then
 * pick members by name and treat a wrong type like a missing member. AcmeJsonEscape goes the other
 * way and prepares text for a request. Nothing is kept between calls.
 */
#include "certificates/acme/acme_answers.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <set>
#include <vector>

namespace vantorel {
namespace {

// The member name of a JSON string starting after its opening quote at
// `at`, escapes decoded; `at` ends after the closing quote. False when the
// string has no end.
bool AcmeJsonName(std::string_view text, std::size_t& at, std::u16string& name) {
  name.clear();
  // Start of the stretch of plain bytes not yet copied. Whole stretches are converted at once, so
  // a multi-byte UTF-8 character is not split.
  std::size_t run = at;
  const auto flush = [&](std::size_t end) {
    const QString part = QString::fromUtf8(text.data() + run, static_cast<int>(end - run));
    name.append(reinterpret_cast<const char16_t*>(part.utf16()), static_cast<std::size_t>(part.size()));
  };
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      flush(at);
      ++at;
      return true;
    }
    if (c != '\\') {
      ++at;
      continue;
    }
    // The plain text before the backslash has to be appended before the decoded character, or the
    // name would come out in the wrong order.
    flush(at);
    if (at + 1 >= text.size()) return false;
    const char escaped = text[at + 1];
    if (escaped == 'u' && at + 6 <= text.size()) {
      char16_t unit = 0;
      for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char digit = text[i];
        const int value = digit >= '0' && digit <= '9'   ? digit - '0'
                          : digit >= 'a' && digit <= 'f' ? digit - 'a' + 10
                          : digit >= 'A' && digit <= 'F' ? digit - 'A' + 10
                                                         : -1;
        if (value < 0) return false;
        unit = static_cast<char16_t>(unit * 16 + value);
      }
      name += unit;
      at += 6;
    } else {
      name += static_cast<char16_t>(static_cast<unsigned char>(escaped));
      at += 2;
    }
    run = at;
  }
  return false;
}

// Whether an object of the text names a member twice. Such a document is
// ambiguous (which "status" counts?) and is refused before it is parsed.
bool AcmeHasDuplicateMember(std::string_view text) {
  // One entry per open bracket. `names` is filled for objects only; arrays get an entry too, so
  // that closing brackets pop the right one.
  struct Level {
    bool object;
    bool expecting_name;
    std::set<std::u16string> names;
  };
  std::vector<Level> levels;
  std::u16string name;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at++];
    if (c == '{' || c == '[') {
      levels.push_back({c == '{', c == '{', {}});
    } else if (c == '}' || c == ']') {
      if (!levels.empty()) levels.pop_back();
    } else if (c == ',') {
      // After a comma an object expects a name again, while an array goes on with values. The
      // colon clears the flag, so a string value is not counted as a name.
      if (!levels.empty() && levels.back().object) levels.back().expecting_name = true;
    } else if (c == ':') {
      if (!levels.empty()) levels.back().expecting_name = false;
    } else if (c == '"') {
      // Strings are consumed whole, values included, so a bracket, comma or colon inside one does
      // not disturb the levels.
      if (!AcmeJsonName(text, at, name)) return false;  // the parser refuses it anyway
      // In {"a":1,"b":{"a":2}} the two "a" go into the sets of different levels and are accepted;
      // in {"a":1,"a":2} the second insert fails.
      if (!levels.empty() && levels.back().object && levels.back().expecting_name &&
          !levels.back().names.insert(name).second) {
        return true;
      }
    }
  }
  return false;
}

bool AcmeAnswerObject(std::string_view answer, QJsonObject& object) {
  // The size is cast to int for Qt below, so anything longer is refused first.
  if (answer.size() > static_cast<std::size_t>(INT32_MAX) || AcmeHasDuplicateMember(answer)) return false;
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(answer.data(), static_cast<int>(answer.size())), &error);
  // An array at the top is valid JSON but is refused as well; `object` is assigned only after
  // these checks.
  if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
  object = document.object();
  return true;
}

// A missing member reads as an undefined value, which is no string, so callers cannot tell missing
// from empty.
std::string AcmeMemberText(const QJsonObject& object, const char* name) {
  const QJsonValue value = object.value(QLatin1String(name));
  return value.isString() ? value.toString().toStdString() : std::string();
}

}  // namespace

// The result points into `challenges` and is good only as long as that vector is left unchanged.
const AcmeChallengeAnswer* AcmeAuthorizationAnswer::Find(std::string_view type) const {
  for (const AcmeChallengeAnswer& challenge : challenges) {
    if (challenge.type == type) return &challenge;
  }
  return nullptr;
}

bool ReadAcmeOrder(std::string_view answer, AcmeOrderAnswer& order) {
  // Cleared before parsing, so a refused answer leaves no fields of an earlier order behind.
  order = AcmeOrderAnswer();
  QJsonObject object;
  if (!AcmeAnswerObject(answer, object)) return false;
  order.status = AcmeMemberText(object, "status");
  order.finalize = AcmeMemberText(object, "finalize");
  order.certificate = AcmeMemberText(object, "certificate");
  const QJsonValue authorizations = object.value(QLatin1String("authorizations"));
  if (authorizations.isArray()) {
    // Set for an empty array too, which sets it apart from an answer without the list.
    order.has_authorizations = true;
    const QJsonArray list = authorizations.toArray();
    for (const QJsonValue& item : list) {
      // A list item that is no text is kept as an empty URL, which the
      // order refuses like any other unusable URL.
      order.authorizations.push_back(item.isString() ? item.toString().toStdString() : std::string());
    }
  }
  return true;
}

bool ReadAcmeAuthorization(std::string_view answer, AcmeAuthorizationAnswer& authorization) {
  authorization = AcmeAuthorizationAnswer();
  QJsonObject object;
  if (!AcmeAnswerObject(answer, object)) return false;
  authorization.status = AcmeMemberText(object, "status");
  const QJsonValue identifier = object.value(QLatin1String("identifier"));
  if (identifier.isObject()) authorization.identifier = AcmeMemberText(identifier.toObject(), "value");
  const QJsonValue challenges = object.value(QLatin1String("challenges"));
  if (challenges.isArray()) {
    const QJsonArray list = challenges.toArray();
    for (const QJsonValue& item : list) {
      // Unlike the order's list, which keeps a place for an unusable item, this one drops entries
      // that are no objects. An object lacking some members stays, with empty strings for them.
      if (!item.isObject()) continue;
      const QJsonObject challenge = item.toObject();
      authorization.challenges.push_back({AcmeMemberText(challenge, "type"), AcmeMemberText(challenge, "token"),
                                          AcmeMemberText(challenge, "url"), AcmeMemberText(challenge, "status")});
    }
  }
  return true;
}

// An unreadable answer and one without a status both give an empty string, so comparing with the
// wanted status covers both.
std::string AcmeObjectStatus(std::string_view answer) {
  QJsonObject object;
  return AcmeAnswerObject(answer, object) ? AcmeMemberText(object, "status") : std::string();
}

std::string AcmeProblemType(std::string_view answer) {
  QJsonObject object;
  return AcmeAnswerObject(answer, object) ? AcmeMemberText(object, "type") : std::string();
}

std::string ReadAcmeDirectoryMember(std::string_view answer, const char* name) {
  QJsonObject object;
  if (!AcmeAnswerObject(answer, object)) return std::string();
  std::string value = AcmeMemberText(object, name);
  // The top level wins; "meta" is asked only when the member is missing, empty or no string there.
  if (value.empty()) {
    const QJsonValue meta = object.value(QLatin1String("meta"));
    if (meta.isObject()) value = AcmeMemberText(meta.toObject(), name);
  }
  return value;
}

std::string AcmeJsonEscape(std::string_view text) {
  static constexpr char kAcmeHexDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, because a plain char may be negative for UTF-8 bytes from 0x80 up, which would
    // then pass the test for control characters. Those bytes are copied as they are.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kAcmeHexDigits[byte >> 4];
      out += kAcmeHexDigits[byte & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vantorel
