#pragma once
// The client secret check of the token endpoint. A registration's secret is
// kept as its SHA-256 digest; the given text is digested and the two digests
// compared in constant time, so that neither the length nor the first
// differing byte of a registered secret shows in the time of an answer.
#include <optional>
#include <string>
#include <string_view>

#include "users/oauth_grant.h"

namespace vantorel {

// Whether `given` (null: the request sent none) passes for a registration
// whose secret has the digest `registered` (absent: the registration has no
// secret). A registration without secret accepts only an absent or empty
// secret, unless `secret_required` (grants where the client speaks for
// itself), where it accepts nothing; a registration with a secret accepts
// only the same text.
[[nodiscard]] bool ClientSecretPasses(const std::optional<SecretDigest>& registered, const std::string* given,
                                      bool secret_required);

// Whether the two texts are equal, in a time that depends on neither.
[[nodiscard]] bool EqualInConstantTime(std::string_view a, std::string_view b);

}  // namespace vantorel
