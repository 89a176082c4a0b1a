#pragma once
// Readers of the JSON answers of an ACME server: orders, authorizations,
// problem documents and the status of any object. Members are read where
// RFC 8555 puts them, so a status inside a nested problem or another
// challenge is never taken for the object's own.
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

struct AcmeOrderAnswer {
  std::string status;
  bool has_authorizations = false;  // the member is an array
  std::vector<std::string> authorizations;
  std::string finalize;
  std::string certificate;
};

struct AcmeChallengeAnswer {
  std::string type;
  std::string token;
  std::string url;
  std::string status;
};

struct AcmeAuthorizationAnswer {
  std::string identifier;  // identifier.value
  std::string status;
  std::vector<AcmeChallengeAnswer> challenges;

  // The first challenge of `type`, or null.
  const AcmeChallengeAnswer* Find(std::string_view type) const;
};

// False when the answer is not a JSON object, or when one of its objects
// names a member twice (an ambiguous answer). Members that are missing or
// are no strings are left empty.
[[nodiscard]] bool ReadAcmeOrder(std::string_view answer, AcmeOrderAnswer& order);
[[nodiscard]] bool ReadAcmeAuthorization(std::string_view answer, AcmeAuthorizationAnswer& authorization);
// The "status" of an object answer; empty when there is none.
std::string AcmeObjectStatus(std::string_view answer);
// The "type" of a problem document; empty when there is none.
std::string AcmeProblemType(std::string_view answer);

// A string member of the directory, at its top or in its "meta" object;
// empty when there is none.
std::string ReadAcmeDirectoryMember(std::string_view answer, const char* name);

// `text` as a JSON string's content (quotes, backslashes and control
// characters escaped).
std::string AcmeJsonEscape(std::string_view text);

}  // namespace vantorel
