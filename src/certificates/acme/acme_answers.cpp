#include "certificates/acme/acme_answers.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace vantorel {
namespace {

bool AcmeAnswerObject(std::string_view answer, QJsonObject& object) {
  if (answer.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(answer.data(), static_cast<int>(answer.size())), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
  object = document.object();
  return true;
}

std::string AcmeMemberText(const QJsonObject& object, const char* name) {
  const QJsonValue value = object.value(QLatin1String(name));
  return value.isString() ? value.toString().toStdString() : std::string();
}

}  // namespace

const AcmeChallengeAnswer* AcmeAuthorizationAnswer::Find(std::string_view type) const {
  for (const AcmeChallengeAnswer& challenge : challenges) {
    if (challenge.type == type) return &challenge;
  }
  return nullptr;
}

bool ReadAcmeOrder(std::string_view answer, AcmeOrderAnswer& order) {
  order = AcmeOrderAnswer();
  QJsonObject object;
  if (!AcmeAnswerObject(answer, object)) return false;
  order.status = AcmeMemberText(object, "status");
  order.finalize = AcmeMemberText(object, "finalize");
  order.certificate = AcmeMemberText(object, "certificate");
  const QJsonValue authorizations = object.value(QLatin1String("authorizations"));
  if (authorizations.isArray()) {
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
      if (!item.isObject()) continue;
      const QJsonObject challenge = item.toObject();
      authorization.challenges.push_back({AcmeMemberText(challenge, "type"), AcmeMemberText(challenge, "token"),
                                          AcmeMemberText(challenge, "url"), AcmeMemberText(challenge, "status")});
    }
  }
  return true;
}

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
