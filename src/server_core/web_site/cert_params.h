#pragma once
// Key parameters and names of the certificates that the server requests or
// makes for a host (key `cert_pars`).
#include <cstdint>
#include <set>
#include <string>

namespace vantorel {

enum class CertKeyKind : uint8_t { kNone = 0, kRsa = 1, kEc = 2, kX25519 = 3, kX448 = 4 };

struct CertParams {
  bool regenerate_key = true;
  CertKeyKind kind = CertKeyKind::kNone;
  std::string primary_name;          // the first host name of the entry
  std::set<std::string> host_names;  // as written
  int32_t parameter = 0;             // RSA bits, or the curve's NID for EC
};

}  // namespace vantorel
