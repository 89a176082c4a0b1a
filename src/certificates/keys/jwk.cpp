#include "certificates/keys/jwk.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "certificates/keys/key_handles.h"
#include "foundation/crypto/digest.h"
#include "foundation/encoding/base64.h"
#include "server_core/web_site/nid_curve_names.h"

namespace vantorel {

namespace {

struct EcGroupFree {
  void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
using EcGroup = std::unique_ptr<EC_GROUP, EcGroupFree>;

// The text of OpenSSL's latest error on this thread (the queue is emptied).
std::string LastErrorText() {
  std::array<char, 256> text{};
  ERR_error_string_n(ERR_peek_last_error(), text.data(), text.size());
  ERR_clear_error();
  return text.data();
}

std::string Base64Url(const unsigned char* bytes, std::size_t length) {
  std::string text(static_cast<std::size_t>(NSquemot::Base64EncodedLength(static_cast<int64_t>(length), true, 0, 0)),
                   '\0');
  const int64_t written = NSquemot::Base64Encode(bytes, static_cast<int64_t>(length), text.data(),
                                                 static_cast<int64_t>(text.size()), true, 0);
  text.resize(static_cast<std::size_t>(written));
  return text;
}

// Big-endian bytes of `number`, left-padded to `width` bytes (0: as short
// as the number allows); empty when it does not fit.
std::string NumberBase64Url(const BIGNUM* number, int width) {
  const int length = width > 0 ? width : BN_num_bytes(number);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
  if (BN_bn2binpad(number, bytes.data(), length) != length) return {};
  return Base64Url(bytes.data(), bytes.size());
}

// One JSON object of quoted members in the order given.
class JwkText {
 public:
  // (a count, not a literal: g++ 12 warns -Wrestrict on an optimised
  // assignment of a literal here)
  explicit JwkText(std::string& out) : out_(out) { out_.assign(1, '{'); }
  void Member(std::string_view name, std::string_view value) {
    if (out_.size() > 1) out_ += ", ";
    out_ += '"';
    out_ += name;
    out_ += "\": \"";
    out_ += value;
    out_ += '"';
  }
  void Close() { out_ += '}'; }

 private:
  std::string& out_;
};

Bignum BignumParameter(const EVP_PKEY* key, const char* name) {
  BIGNUM* number = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &number) != 1) {
    BN_free(number);
    return nullptr;
  }
  return Bignum(number);
}

bool WriteRsa(const EVP_PKEY* key, std::string& text) {
  const Bignum modulus = BignumParameter(key, OSSL_PKEY_PARAM_RSA_N);
  const Bignum exponent = BignumParameter(key, OSSL_PKEY_PARAM_RSA_E);
  if (!modulus || !exponent) {
    text = "RSA parameter n or e is missing (" + LastErrorText() + ").";
    return false;
  }
  JwkText jwk(text);
  jwk.Member("e", NumberBase64Url(exponent.get(), 0));
  jwk.Member("kty", "RSA");
  jwk.Member("n", NumberBase64Url(modulus.get(), 0));
  jwk.Close();
  return true;
}

bool WriteEc(const EVP_PKEY* key, std::string& text) {
  std::array<char, 80> group_name{};
  std::size_t name_length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group_name.data(), group_name.size(),
                                     &name_length) != 1) {
    text = "Cannot get EC_GROUP object (" + LastErrorText() + ").";
    return false;
  }
  const int curve = OBJ_sn2nid(group_name.data());
  const char* curve_name = CurveNameFromNid(curve);
  const EcGroup group(curve_name != nullptr ? EC_GROUP_new_by_curve_name(curve) : nullptr);
  if (!group) {
    text = "Unknow curve " + std::to_string(curve) + " (" + LastErrorText() + ").";
    return false;
  }
  const Bignum x = BignumParameter(key, OSSL_PKEY_PARAM_EC_PUB_X);
  const Bignum y = BignumParameter(key, OSSL_PKEY_PARAM_EC_PUB_Y);
  if (!x || !y) {
    text = "Cannot get public key (EC_POINT object) (" + LastErrorText() + ").";
    return false;
  }
  // Coordinates keep the full length of the field, leading zero bytes too.
  const int width = (EC_GROUP_get_degree(group.get()) + 7) / 8;
  JwkText jwk(text);
  jwk.Member("crv", curve_name);
  jwk.Member("kty", "EC");
  jwk.Member("x", NumberBase64Url(x.get(), width));
  jwk.Member("y", NumberBase64Url(y.get(), width));
  jwk.Close();
  return true;
}

bool WriteOkp(const EVP_PKEY* key, std::string_view curve_name, bool signs, std::string& text) {
  std::array<unsigned char, 64> raw{};
  std::size_t raw_length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, raw.data(), &raw_length) != 1) {
    text = "Cannot get direct public key (" + LastErrorText() + ").";
    return false;
  }
  JwkText jwk(text);
  if (signs) jwk.Member("alg", "EdDSA");
  jwk.Member("crv", curve_name);
  jwk.Member("kty", "OKP");
  jwk.Member("x", Base64Url(raw.data(), raw_length));
  jwk.Close();
  return true;
}

// The quoted value of the member `name` of `jwk`, quotes included; false
// when the name stands with no quoted value after its colon. A name that
// does not occur (or only as a value) leaves `value` empty.
bool FindMemberValue(std::string_view jwk, std::string_view name, std::string_view& value) {
  value = {};
  // Built piece by piece: g++ 12 warns (-Wrestrict) on the concatenation of
  // literals with a string in an optimised build.
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.push_back('"');
  quoted.append(name);
  quoted.push_back('"');
  for (std::size_t at = jwk.find(quoted); at != std::string_view::npos; at = jwk.find(quoted, at + 1)) {
    std::size_t cursor = at + quoted.size();
    while (cursor < jwk.size() &&
           (jwk[cursor] == ' ' || jwk[cursor] == '\t' || jwk[cursor] == '\r' || jwk[cursor] == '\n')) {
      ++cursor;
    }
    if (cursor >= jwk.size() || jwk[cursor] != ':') continue;  // a value, not a member name
    ++cursor;
    while (cursor < jwk.size() &&
           (jwk[cursor] == ' ' || jwk[cursor] == '\t' || jwk[cursor] == '\r' || jwk[cursor] == '\n')) {
      ++cursor;
    }
    if (cursor >= jwk.size() || jwk[cursor] != '"') return false;
    const std::size_t close = jwk.find('"', cursor + 1);
    if (close == std::string_view::npos) return false;
    value = jwk.substr(cursor, close + 1 - cursor);
    return true;
  }
  return true;
}

}  // namespace

bool WriteJwk(const EVP_PKEY* key, std::string& text) {
  int type = key != nullptr ? EVP_PKEY_get_base_id(key) : NID_undef;
  switch (type) {
    case EVP_PKEY_RSA:
      return WriteRsa(key, text);
    case EVP_PKEY_EC:
      return WriteEc(key, text);
    case EVP_PKEY_X25519:
      return WriteOkp(key, "X25519", false, text);
    case EVP_PKEY_X448:
      return WriteOkp(key, "X448", false, text);
    case EVP_PKEY_ED25519:
      return WriteOkp(key, "Ed25519", true, text);
    case EVP_PKEY_ED448:
      return WriteOkp(key, "Ed448", true, text);
    default:
      break;
  }
  // Keys that only a provider knows carry no type identifier of their own:
  // they are named by the provider's type name.
  const char* short_name = OBJ_nid2sn(type);
  const char* provider_name = key != nullptr ? EVP_PKEY_get0_type_name(key) : nullptr;
  if (type == NID_undef && provider_name != nullptr) {
    short_name = provider_name;
    type = OBJ_sn2nid(provider_name);
  }
  text = "Unknown kty (" + std::to_string(type) + " - " + (short_name != nullptr ? short_name : "") + ").";
  return false;
}

bool MakeJwk(const EVP_PKEY* key, std::unique_ptr<char[]>& text, std::size_t& length) {
  std::string jwk;
  const bool written = WriteJwk(key, jwk);
  length = jwk.size();
  text = std::make_unique<char[]>(length + 1);
  std::memcpy(text.get(), jwk.c_str(), length + 1);
  return written;
}

int JwkThumbprint(char* out, const char* jwk, std::ptrdiff_t length) {
  if (out == nullptr || jwk == nullptr) return 0;
  const std::string_view text(jwk, length < 0 ? std::strlen(jwk) : static_cast<std::size_t>(length));
  std::string canonical = "{";
  for (const char* name : {"crv", "e", "k", "kty", "n", "x", "y"}) {
    std::string_view value;
    if (!FindMemberValue(text, name, value)) return 0;
    if (value.empty()) continue;
    if (canonical.size() > 1) canonical += ',';
    canonical += '"';
    canonical += name;
    canonical += "\":";
    canonical += value;
  }
  canonical += '}';
  std::array<unsigned char, 32> digest{};
  const NSquemot::DigestType sha256 = NSquemot::DigestTypeOf(EVP_sha256());
  if (NSquemot::ComputeDigest(canonical.data(), static_cast<std::ptrdiff_t>(canonical.size()), digest.data(), sha256) !=
      digest.size()) {
    return 0;
  }
  if (NSquemot::Base64Encode(digest.data(), digest.size(), out, kJwkThumbprintLength, true, 0) !=
      kJwkThumbprintLength) {
    return 0;
  }
  return kJwkThumbprintLength;
}

}  // namespace vantorel
