#pragma once
// The ACME directory certificates are ordered from when an instance's
// settings name none: the production directory of a public certificate
// authority.
namespace vantorel {

inline constexpr const char* kDefaultAcmeDirectory = "https://acme-v02.api.letsencrypt.org/directory";

}  // namespace vantorel
