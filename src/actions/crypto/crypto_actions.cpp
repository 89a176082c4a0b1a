/*
 * Handles the four crypto actions with one function, RunCryptoAction, which RegisterCryptoActions
 * binds to their names. ReadParameters first turns the attributes into a CryptoParameters, whose
 * `operation` must already be set because it decides which attributes are read. A plain text to be
 * digested goes block by block through DigestPlainText; other input, and plain text holding "&",
 * is decoded whole by DecodeDataText and, except for convert, passed to RunOperation. Both ways
 * end in a CryptoResult, which runs the output chain and writes the reply; a failure before that
 * answers an error element instead.
 */
#include "actions/crypto/crypto_actions.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <QDomElement>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "actions/attribute_values.h"
#include "actions/crypto/crypto_formats.h"
#include "actions/crypto/crypto_result.h"
#include "actions/crypto/secret_bytes.h"
#include "foundation/buffer/buffer.h"
#include "foundation/crypto/digest.h"
#include "foundation/crypto/encryption.h"
#include "foundation/encoding/inner_xml.h"

namespace vantorel {

namespace {

enum class CryptoOperation : uint8_t { kEncrypt, kDecrypt, kHash, kConvert };

// The largest key and IV the branch passes to a cipher.
constexpr int kLargestKey = 32;
constexpr int kLargestIv = 16;
constexpr std::size_t kSaltLength = 8;
constexpr int64_t kLargestIterationCount = 65535;

// A fetched cipher carries a reference that must be given back, unlike the pointer from
// EVP_get_cipherbyname.
struct CipherFree {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
using FetchedCipher = std::unique_ptr<EVP_CIPHER, CipherFree>;

// Everything the parameters of one action give.
struct CryptoParameters {
  CryptoOperation operation = CryptoOperation::kConvert;
  FetchedCipher cipher;
  // Set by the "_np" suffix of the cipher name.
  bool no_padding = false;
  bool key_preparation = false;
  // Null unless key preparation is on; `digest` below serves only cnthash.
  const EVP_MD* derivation = nullptr;
  // Stands when `iter` is absent; a given `iter` replaces it.
  unsigned rounds = 3;
  NSquemot::DigestType digest = NSquemot::kNoDigest;
  SecretBytes key;
  SecretBytes init;
  // False for an empty `init` as well as for an absent one.
  bool has_init = false;
  CryptoFormat input = CryptoFormat::kPlain;
  // Parts count from one, so 2 is the payload of a header.payload.signature token.
  uint8_t jwt_part = 2;
};

const char* ElementName(CryptoOperation operation) {
  switch (operation) {
    case CryptoOperation::kEncrypt:
      return "encrypt";
    case CryptoOperation::kDecrypt:
      return "decrypt";
    case CryptoOperation::kHash:
      return "cnthash";
    default:
      return "convert";
  }
}

// An attribute that is absent or empty takes the default.
CryptoFormat FormatAttribute(const QDomElement& element, const QString& name, CryptoFormat fallback) {
  // Only an empty value takes the fallback. An unknown name comes back as kNone, which IsKeyFormat
  // and the input switch in ReadParameters refuse.
  const QString value = element.attribute(name);
  return value.isEmpty() ? fallback : CryptoFormatFromName(value);
}

// The formats DecodeKeyText can decode; the two lists have to change together. jwt, xml, json and
// unknown names are refused for keys and IVs.
bool IsKeyFormat(CryptoFormat format) {
  return format == CryptoFormat::kPlain || format == CryptoFormat::kBase64 || format == CryptoFormat::kUnicode ||
         format == CryptoFormat::kHex || format == CryptoFormat::kUrl;
}

// The `hash` attribute serves two ends: the digest of cnthash, and the digest that derives the key
// when key preparation is on. Absent or empty, it means SHA-256 for both.
NSquemot::DigestType DigestAttribute(const QDomElement& element) {
  const QString name = element.attribute(QStringLiteral("hash"));
  if (name.isEmpty()) return NSquemot::DigestTypeOf(EVP_sha256());
  return NSquemot::DigestTypeFromName(name.toLower().toUtf8().constData());
}

// The cipher by name, fetched from the providers. Refused (null): an unknown
// name, one the providers cannot fetch (the legacy ciphers), an AEAD or
// key-wrap cipher (their tags and wrapping are outside what the action
// carries), and keys or IVs larger than the branch passes.
FetchedCipher CipherAttribute(const QDomElement& element, bool& no_padding) {
  QString name = element.attribute(QStringLiteral("cipher")).toLower();
  if (name.isEmpty()) name = QStringLiteral("des-ede3-cbc");
  // The suffix has to come off before the lookup: "aes-256-cbc_np" is looked up as "aes-256-cbc"
  // with padding off.
  if (name.endsWith(QLatin1String("_np"))) {
    name.chop(3);
    no_padding = true;
  }
  const EVP_CIPHER* known = EVP_get_cipherbyname(name.toUtf8().constData());
  if (known == nullptr) return nullptr;
  // The lookup accepts aliases; going through the NID gives one canonical short name to fetch by.
  const char* canonical = OBJ_nid2sn(EVP_CIPHER_get_nid(known));
  if (canonical == nullptr) return nullptr;
  FetchedCipher cipher(EVP_CIPHER_fetch(nullptr, canonical, nullptr));
  if (!cipher) return nullptr;
  const unsigned long flags = EVP_CIPHER_get_flags(cipher.get());
  const int mode = EVP_CIPHER_get_mode(cipher.get());
  if ((flags & EVP_CIPH_FLAG_AEAD_CIPHER) != 0 || mode == EVP_CIPH_WRAP_MODE || mode == EVP_CIPH_GCM_MODE ||
      mode == EVP_CIPH_CCM_MODE || mode == EVP_CIPH_OCB_MODE || mode == EVP_CIPH_SIV_MODE) {
    return nullptr;
  }
  const int key_length = EVP_CIPHER_get_key_length(cipher.get());
  const int iv_length = EVP_CIPHER_get_iv_length(cipher.get());
  // An IV length of zero is allowed, as ECB modes have none. A key over 32 bytes is not:
  // aes-256-xts, with its 64-byte key, is refused here.
  if (key_length <= 0 || key_length > kLargestKey || iv_length < 0 || iv_length > kLargestIv) return nullptr;
  return cipher;
}

// Reads and checks the attributes; false for any parameter error.
bool ReadParameters(const QDomElement& element, CryptoParameters& parameters) {
  const CryptoOperation operation = parameters.operation;
  if (operation == CryptoOperation::kHash) {
    parameters.digest = DigestAttribute(element);
    if (parameters.digest == NSquemot::kNoDigest) return false;
  }
  if (operation == CryptoOperation::kEncrypt || operation == CryptoOperation::kDecrypt) {
    parameters.cipher = CipherAttribute(element, parameters.no_padding);
    if (!parameters.cipher) return false;
    const QString key_prep = QStringLiteral("key-prep");
    // Presence alone turns preparation on: key-prep="" and key-prep="0" both do, and only "false",
    // in any letter case, keeps it off.
    parameters.key_preparation = element.hasAttribute(key_prep) &&
                                 element.attribute(key_prep).compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
    const CryptoFormat key_format = FormatAttribute(element, QStringLiteral("key-format"), CryptoFormat::kPlain);
    if (!IsKeyFormat(key_format)) return false;
    const QString key = element.attribute(QStringLiteral("key"));
    // The key is required, and one that decodes to nothing is as much an error as a missing one.
    if (key.isEmpty() || !DecodeKeyText(key, key_format, parameters.key)) return false;
    const CryptoFormat init_format = FormatAttribute(element, QStringLiteral("init-format"), CryptoFormat::kPlain);
    if (!IsKeyFormat(init_format)) return false;
    const QString init = element.attribute(QStringLiteral("init"));
    if (!init.isEmpty()) {
      if (!DecodeKeyText(init, init_format, parameters.init)) return false;
      parameters.has_init = true;
    }
    if (parameters.key_preparation) {
      parameters.derivation = NSquemot::DigestMd(DigestAttribute(element));
      if (parameters.derivation == nullptr) return false;
      const QString iter = QStringLiteral("iter");
      if (element.hasAttribute(iter)) {
        // An `iter` that is present must be a whole number: an empty value, "+5" or " 5" is a
        // parameter error and does not fall back to the default rounds.
        const std::optional<int64_t> count = ReadNumber<int64_t>(element.attribute(iter));
        if (!count || *count < 0 || *count > kLargestIterationCount) return false;
        // The count is kept modulo 256, so 1000 gives 232 rounds.
        parameters.rounds = static_cast<unsigned>(*count % 256);
      }
      // The salt is eight bytes: a shorter init would be read past its end.
      if (parameters.has_init && parameters.init.size() < kSaltLength) return false;
    }
  }
  // The defaults follow the direction of the data: encrypt and cnthash start from readable text,
  // decrypt and convert from base64.
  parameters.input = FormatAttribute(element, QStringLiteral("input"),
                                     operation == CryptoOperation::kEncrypt || operation == CryptoOperation::kHash
                                         ? CryptoFormat::kPlain
                                         : CryptoFormat::kBase64);
  switch (parameters.input) {
    case CryptoFormat::kPlain:
    case CryptoFormat::kBase64:
    case CryptoFormat::kUnicode:
    case CryptoFormat::kHex:
    case CryptoFormat::kUrl:
      break;
    case CryptoFormat::kJwt: {
      const QString part = QStringLiteral("part");
      if (element.hasAttribute(part)) {
        // Text that is not a number counts as part 0, which DecodeDataText treats like part 1.
        // Larger numbers keep their low eight bits, so 257 is part 1 too.
        parameters.jwt_part = static_cast<uint8_t>(ReadNumber<int64_t>(element.attribute(part)).value_or(0) & 0xFF);
      }
      break;
    }
    // xml, json and unknown names have no decoder for input.
    default:
      return false;
  }
  return true;
}

// The key or IV of a cipher without key preparation: the given bytes cut to
// `length` or completed with zero bytes.
void FitToLength(const SecretBytes& given, std::size_t length, SecretBytes& out) {
  // Nothing below writes the bytes past `copied`, so the zero completion rests on what Reset
  // leaves. For a 24-byte key, a given 5-byte key fills the first 5 bytes and 19 stay as Reset
  // left them; a given 30-byte key loses its last 6.
  out.Reset(length);
  const std::size_t copied = given.size() < length ? given.size() : length;
  if (copied > 0) std::memcpy(out.data(), given.data(), copied);
}

// EncryptData or DecryptData in the form with the round count apart.
using CipherCall = bool (*)(const EVP_CIPHER*, const EVP_MD*, const unsigned char*, std::size_t, const unsigned char*,
                            std::size_t, std::unique_ptr<unsigned char[]>&, std::size_t&, const unsigned char*,
                            std::size_t, unsigned, bool);

// Encrypts, decrypts or digests the data; the bytes of the result, or false.
bool RunOperation(CryptoParameters& parameters, const char* data, std::size_t data_length,
                  std::unique_ptr<unsigned char[]>& out, std::size_t& out_length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  bool done = false;
  if (parameters.operation == CryptoOperation::kHash) {
    done = NSquemot::DigestToNewArray(parameters.digest, bytes, data_length, out, out_length);
  } else {
    const EVP_CIPHER* cipher = parameters.cipher.get();
    SecretBytes key;
    SecretBytes init;
    const unsigned char* iv_or_salt = nullptr;
    std::size_t iv_or_salt_length = 0;
    // With key preparation the key goes on at its full given length, since a digest derives the
    // real one, and the init serves as salt. Without it the bytes are the key and IV themselves
    // and must have exactly the cipher's lengths.
    if (parameters.key_preparation) {
      key.Take(parameters.key);
      if (parameters.has_init) {
        iv_or_salt = parameters.init.data();
        // Only the first eight bytes of a longer init are used; ReadParameters has refused a
        // shorter one.
        iv_or_salt_length = kSaltLength;
      }
    } else {
      FitToLength(parameters.key, static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher)), key);
      const auto iv_length = static_cast<std::size_t>(EVP_CIPHER_get_iv_length(cipher));
      // A cipher without an IV ignores a given init; the pointer then stays null with length zero.
      if (parameters.has_init && iv_length > 0) {
        FitToLength(parameters.init, iv_length, init);
        iv_or_salt = init.data();
        iv_or_salt_length = iv_length;
      }
    }
    // Both functions are called through one pointer type, so their signatures have to stay the
    // same.
    const CipherCall crypt = parameters.operation == CryptoOperation::kEncrypt ? CipherCall{NSquemot::EncryptData}
                                                                               : CipherCall{NSquemot::DecryptData};
    done = crypt(cipher, parameters.derivation, key.data(), key.size(), bytes, data_length, out, out_length, iv_or_salt,
                 iv_or_salt_length, parameters.rounds, parameters.no_padding);
  }
  return done;
}

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

// kNeedsWholeText is no error: the caller starts again from the text and drops the partial digest.
enum class PlainDigest : uint8_t { kDone, kFailed, kNeedsWholeText };

// The digest of a plain data text, its UTF-8 made block by block straight
// into the digest instead of into a copy of the whole text. A text holding
// "&" answers kNeedsWholeText: its entities are decoded over the whole text.
PlainDigest DigestPlainText(const EVP_MD* md, const QString& text, std::unique_ptr<unsigned char[]>& out,
                            std::size_t& out_length) {
  const DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return PlainDigest::kFailed;
  PlainTextBlocks blocks(text);
  std::size_t total = 0;
  for (std::string_view block = blocks.Next(); !block.empty(); block = blocks.Next()) {
    if (EVP_DigestUpdate(context.get(), block.data(), block.size()) != 1) return PlainDigest::kFailed;
    total += block.size();
  }
  // Next answers an empty block both at the end of the text and on meeting "&", so this check must
  // come before the digest is finished; otherwise the digest of only the leading blocks would pass
  // for the result.
  if (blocks.holds_reference()) return PlainDigest::kNeedsWholeText;
  const int size = EVP_MD_get_size(md);
  // A digest of no bytes is refused, as RunCryptoAction does for data decoded whole.
  if (total == 0 || size <= 0) return PlainDigest::kFailed;
  out = std::make_unique<unsigned char[]>(static_cast<std::size_t>(size));
  unsigned int written = 0;
  if (EVP_DigestFinal_ex(context.get(), out.get(), &written) != 1) return PlainDigest::kFailed;
  out_length = written;
  return PlainDigest::kDone;
}

// Writes `name` and `detail` into the reply unescaped, so both must be constants free of quotes,
// "&" and "<".
void WriteCryptoError(ActionCall& call, const char* name, const char* detail) {
  NSquemot::Buffer& reply = call.frame.reply;
  reply.AppendText("<");
  reply.AppendText(name);
  reply.AppendText(" type=\"error\" detail=\"");
  reply.AppendText(detail);
  reply.AppendText("\"/>");
  call.Fail();
}

// Answered for refused attributes, an empty text and data that cannot be decoded; kOperationFailed
// is for a cipher or digest that fails.
constexpr char kBadParameter[] = "Nespravny parametr";
constexpr char kOperationFailed[] = "Pri provadeni doslo k chybe";

}  // namespace

// Runs one action from attributes to reply. Every error path returns before the result is written,
// so a reply gets either the error element or the result, not both.
void RunCryptoAction(ActionCall& call) {
  CryptoParameters parameters;
  switch (call.id) {
    case ActionId::kEncrypt:
      parameters.operation = CryptoOperation::kEncrypt;
      break;
    case ActionId::kDecrypt:
      parameters.operation = CryptoOperation::kDecrypt;
      break;
    case ActionId::kCnthash:
      parameters.operation = CryptoOperation::kHash;
      break;
    default:
      parameters.operation = CryptoOperation::kConvert;
      break;
  }
  const char* name = ElementName(parameters.operation);
  const QDomElement& element = call.element;
  if (!ReadParameters(element, parameters)) {
    WriteCryptoError(call, name, kBadParameter);
    return;
  }

  const QString data_name = QStringLiteral("data");
  // A `data` attribute that is present but empty does not fall back to the element's content: the
  // action answers a parameter error. The form also reaches WriteReply, which needs it to shape
  // the answer.
  const bool attribute_form = element.hasAttribute(data_name);
  const QString text = attribute_form ? element.attribute(data_name) : NSquemot::InnerXml(element);
  if (text.isEmpty()) {
    WriteCryptoError(call, name, kBadParameter);
    return;
  }
  std::optional<CryptoResult> made;
  // A plain text goes into an OpenSSL digest without a copy of its own.
  const EVP_MD* md = parameters.operation == CryptoOperation::kHash && parameters.input == CryptoFormat::kPlain
                         ? NSquemot::DigestMd(parameters.digest)
                         : nullptr;
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t length = 0;
  // A null `md` stands for another operation, another input format or a digest type without an
  // EVP_MD; these take the whole-text way below.
  const PlainDigest streamed = md != nullptr ? DigestPlainText(md, text, bytes, length) : PlainDigest::kNeedsWholeText;
  if (streamed == PlainDigest::kFailed) {
    WriteCryptoError(call, name, kOperationFailed);
    return;
  }
  if (streamed == PlainDigest::kDone) {
    made.emplace(std::move(bytes), length);
  } else {
    std::unique_ptr<char[]> data;
    std::size_t data_length = 0;
    if (DecodeDataText(text, parameters.input, parameters.jwt_part, data, data_length) != DataDecoding::kOk) {
      WriteCryptoError(call, name, kBadParameter);
      return;
    }
    if (parameters.operation == CryptoOperation::kConvert) {
      made.emplace(std::move(data), data_length);
    } else {
      // Only convert accepts empty data. A jwt part that does not decode comes back as kOk with
      // length zero, so convert goes on with an empty result while the other operations fail here.
      if (data_length == 0 || !RunOperation(parameters, data.get(), data_length, bytes, length)) {
        WriteCryptoError(call, name, kOperationFailed);
        return;
      }
      made.emplace(std::move(bytes), length);
    }
  }
  CryptoResult& result = *made;
  const QString output_name = QStringLiteral("output");
  // An `output` that is present but empty runs an empty chain, not the default one.
  if (element.hasAttribute(output_name)) {
    const QString chain = element.attribute(output_name).toLower();
    result.RunOutputChain(
        std::u16string_view(reinterpret_cast<const char16_t*>(chain.utf16()), static_cast<std::size_t>(chain.size())));
  } else {
    // Encrypted and digested bytes are seldom readable text, so they default to base64; decrypt
    // and convert default to plain.
    result.RunOutputChain(parameters.operation == CryptoOperation::kDecrypt ||
                                  parameters.operation == CryptoOperation::kConvert
                              ? std::u16string_view(u"plain")
                              : std::u16string_view(u"base64"));
  }
  result.WriteReply(call.frame.reply, name, attribute_form);
}

bool RegisterCryptoActions(ActionRegistry& registry) {
  bool registered = registry.Register(u"encrypt", &RunCryptoAction);
  // The call stands before `&& registered` so that a name already taken does not stop the later
  // ones from being registered.
  registered = registry.Register(u"decrypt", &RunCryptoAction) && registered;
  registered = registry.Register(u"cnthash", &RunCryptoAction) && registered;
  return registry.Register(u"convert", &RunCryptoAction) && registered;
}

}  // namespace vantorel
