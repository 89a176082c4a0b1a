// Reader of `cert_pars`: per certificate host, the key the server makes for
// it and the names the certificate carries. Entries are separated by ';',
// each "name => (parameters) host, host, ...".
#include <openssl/ec.h>
#include <openssl/objects.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/text/text_checks.h"
#include "server_core/settings/settings_key_handlers.h"
#include "server_core/settings/settings_messages.h"
#include "server_core/settings/settings_text.h"
#include "server_core/settings/settings_value.h"

namespace vantorel {

namespace {

bool IsSeparator(char c) {
  return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The tokens of a parameter list, split at commas and white space.
std::vector<std::string> Tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSeparator(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsSeparator(text[i])) ++i;
    if (i > start) tokens.emplace_back(text.substr(start, i - start));
  }
  return tokens;
}

// The NID of an elliptic curve the TLS library knows by this short name, or
// NID_undef.
int CurveNid(const std::string& name) {
  const int nid = OBJ_sn2nid(name.c_str());
  if (nid == NID_undef) return NID_undef;
  const std::size_t count = EC_get_builtin_curves(nullptr, 0);
  std::vector<EC_builtin_curve> curves(count);
  EC_get_builtin_curves(curves.data(), count);
  for (const EC_builtin_curve& curve : curves) {
    if (curve.nid == nid) return nid;
  }
  return NID_undef;
}

// Reads the text between the brackets into `params`; false when the
// parameters name a kind together with something the kind cannot take.
bool ReadParameters(std::string_view text, CertParams& params) {
  std::string rest(text);
  const std::string lowered = Lowered(rest);
  if (const std::size_t at = lowered.find("true"); at != std::string::npos) {
    params.regenerate_key = true;
    rest.erase(at, 4);
  } else if (const std::size_t at = lowered.find("false"); at != std::string::npos) {
    params.regenerate_key = false;
    rest.erase(at, 5);
  }

  // Kind words count only as whole tokens, so that a curve name such as
  // "secp384r1" is not taken for "EC".
  std::vector<std::string> tokens = Tokens(rest);
  static constexpr struct {
    std::string_view word;
    CertKeyKind kind;
  } kKinds[] = {{"rsa", CertKeyKind::kRsa},
                {"ec", CertKeyKind::kEc},
                {"x25519", CertKeyKind::kX25519},
                {"x448", CertKeyKind::kX448}};
  for (const auto& candidate : kKinds) {
    const auto token =
        std::find_if(tokens.begin(), tokens.end(), [&](const std::string& t) { return Lowered(t) == candidate.word; });
    if (token != tokens.end()) {
      params.kind = candidate.kind;
      tokens.erase(token);
      break;
    }
  }

  std::string left;
  for (const std::string& token : tokens) left += token;
  const bool none_or_rsa = params.kind == CertKeyKind::kNone || params.kind == CertKeyKind::kRsa;
  if (none_or_rsa && NSquemot::IsAllDigits(left.c_str())) {
    params.kind = CertKeyKind::kRsa;
    if (!left.empty()) params.parameter = static_cast<int32_t>(LeadingNumber(left));
    return true;
  }
  if (params.kind == CertKeyKind::kNone || params.kind == CertKeyKind::kEc) {
    if (const int nid = CurveNid(left); nid != NID_undef) {
      params.kind = CertKeyKind::kEc;
      params.parameter = nid;
      return true;
    }
  }
  // With no kind named, words that mean nothing are ignored.
  return params.kind == CertKeyKind::kNone || left.empty();
}

void ReadEntry(ReadContext& context, std::string_view entry) {
  auto& cert_pars = context.settings.cert_pars;
  const std::size_t arrow = entry.find("=>");
  if (arrow == std::string_view::npos) {
    context.Refuse(kMsgCertParsMalformed, entry);
    return;
  }
  const std::string name = Lowered(Trimmed(entry.substr(0, arrow)));
  if (name.empty()) {
    context.Refuse(kMsgCertParsMalformed, entry);
    return;
  }
  if (context.settings.host_table.find(name) == context.settings.host_table.end()) {
    context.Refuse(kMsgCertParsUnknownHost);
    return;
  }
  CertParams& params = cert_pars[name];
  params.regenerate_key = true;
  params.kind = CertKeyKind::kNone;
  params.parameter = 0;

  std::string_view rest = entry.substr(arrow + 2);
  while (!rest.empty() && rest.front() != ',' && IsSeparator(rest.front())) rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == '(') {
    const std::size_t close = rest.find(')');
    if (close == std::string_view::npos || !ReadParameters(rest.substr(1, close - 1), params)) {
      cert_pars.erase(name);
      context.Refuse(kMsgCertParsBadParameters, name);
      return;
    }
    rest.remove_prefix(close + 1);
  }

  bool first = true;
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find(',', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string host = Trimmed(rest.substr(start, end - start));
    start = end + 1;
    if (host.empty()) {
      context.Refuse(kMsgCertParsMalformed, "Empty hostname");
      continue;
    }
    if (first) params.primary_name = host;
    first = false;
    params.host_names.insert(host);
  }
  if (params.host_names.empty()) {
    cert_pars.erase(name);
    context.Refuse(kMsgCertParsMalformed, name);
  }
}

}  // namespace

void ReadCertPars(ReadContext& context, std::string_view value) {
  std::vector<std::string_view> entries;
  for (std::size_t start = 0; start <= value.size();) {
    std::size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    entries.push_back(value.substr(start, end - start));
    start = end + 1;
  }
  // A blank entry (an empty value, a ';' at the end) names nothing.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const std::string entry = Trimmed(*it);
    if (!entry.empty()) ReadEntry(context, entry);
  }
}

}  // namespace vantorel
