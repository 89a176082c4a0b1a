/*
 * Digests client secrets and applies the scope rules to a grant's scope set. The three scope
 * methods edit that one set in place, so their order matters: DropUnheldRoles deletes the "0" that
 * ExpandAllRoles looks for, and an expansion after it adds nothing. Parsing goes through
 * ScopeRole, which hands a number on only when the whole word is digits and fits.
 */
#include "users/oauth_grant.h"

#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace vantorel {

SecretDigest DigestOfSecret(std::string_view secret) {
  SecretDigest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest.data());
  return digest;
}

std::optional<SecretDigest> RegisteredSecretDigest(std::optional<std::string_view> secret) {
  if (!secret || secret->empty()) return std::nullopt;
  return DigestOfSecret(*secret);
}

bool HeldRoles::Holds(uint16_t number) const {
  return number == role || std::find(additional.begin(), additional.end(), number) != additional.end();
}

bool IsDecimalScope(std::string_view scope) {
  return !scope.empty() && std::all_of(scope.begin(), scope.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<uint16_t> ScopeRole(std::string_view scope) {
  if (!IsDecimalScope(scope)) return std::nullopt;
  uint16_t number = 0;
  const auto [end, error] = std::from_chars(scope.data(), scope.data() + scope.size(), number);
  // "70000" exceeds uint16_t and gives nothing, while "007" parses as 7.
  if (error != std::errc() || end != scope.data() + scope.size()) return std::nullopt;
  return number;
}

void OAuthGrant::ExpandAllRoles(const HeldRoles& user) {
  if (!scopes.contains(std::string_view("0"))) return;
  scopes.insert(std::to_string(user.role));
  for (const uint16_t role : user.additional) scopes.insert(std::to_string(role));
}

bool OAuthGrant::RestrictScopes(std::string_view requested) {
  std::vector<std::string_view> words;
  // Splitting yields at least one word: an empty request becomes one empty word, which removes
  // every non-empty scope and makes the result false unless an empty scope is registered.
  for (std::size_t start = 0;;) {
    const std::size_t blank = requested.find(' ', start);
    words.push_back(requested.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  const auto asked = [&](std::string_view word) { return std::find(words.begin(), words.end(), word) != words.end(); };
  if (asked("all")) {
    // Every registered scope stays.
  } else if (asked("default")) {
    if (!default_all_scopes) scopes.clear();
  } else {
    // With {"12", "mail", "cal"} registered, asking "0 mail" keeps "12" and "mail" but returns
    // false, because "0" itself is not in the set.
    const bool wildcard = asked("0");
    std::erase_if(scopes,
                  [&](const std::string& scope) { return !(asked(scope) || (wildcard && IsDecimalScope(scope))); });
  }
  return std::all_of(words.begin(), words.end(), [&](std::string_view word) { return scopes.contains(word); });
}

void OAuthGrant::DropUnheldRoles(const HeldRoles& user) {
  std::erase_if(scopes, [&](const std::string& scope) {
    // This must precede the parse: "012" would otherwise read as role 12 and stay for a user
    // holding it.
    if (!scope.empty() && scope.front() == '0') return true;
    if (!IsDecimalScope(scope)) return false;
    const std::optional<uint16_t> role = ScopeRole(scope);
    return !role || !user.Holds(*role);
  });
}

}  // namespace vantorel
