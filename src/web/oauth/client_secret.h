#pragma once
// The client secret check of the token endpoint. The texts are compared in
// constant time through their SHA-256 digests, so that neither the length
// nor the first differing byte of a registered secret shows in the time of
// an answer.
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// Whether `given` (null: the request sent none) passes for a registration
// whose secret is `registered`. A registration without secret (absent or
// empty) accepts only an absent or empty secret, unless `secret_required`
// (grants where the client speaks for itself), where it accepts nothing; a
// registration with a secret accepts only the same text.
[[nodiscard]] bool ClientSecretPasses(const std::optional<std::string>& registered, const std::string* given,
                                      bool secret_required);

// Whether the two texts are equal, in a time that depends on neither.
[[nodiscard]] bool EqualInConstantTime(std::string_view a, std::string_view b);

}  // namespace vantorel
