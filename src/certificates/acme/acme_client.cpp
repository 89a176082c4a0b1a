/*
 * Talks to an ACME server: sets up an account and sends signed requests for it. The constructor
 * does the setup in a fixed order, from parameter file, account key and digest through JWK and
 * directory to first nonce and account, as each step uses results of earlier ones. Every signed
 * request spends `nonce_` and takes the next one from the answer, so requests must follow one
 * another. They also share `message_`, whose body and headers must be taken before it is reset. No
 * method here takes a lock.
 */
#include "certificates/acme/acme_client.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include "certificates/acme/acme_answers.h"
#include "certificates/keys/jwk.h"
#include "certificates/keys/jws_signature.h"
#include "certificates/keys/key_generation.h"
#include "foundation/encoding/base64.h"
#include "foundation/log/general_log.h"
#include "server_core/net/http_client_pool.h"
#include "server_core/process/process_init.h"

namespace vantorel {
namespace {

constexpr int kAcmeDefaultKind = EVP_PKEY_EC;
constexpr int kAcmeDefaultRsaBits = 2048;
constexpr int kAcmeDefaultCurve = NID_X9_62_prime256v1;
constexpr const char* kAcmeBadNonce = "urn:ietf:params:acme:error:badNonce";
constexpr const char* kAcmeJoseType = "application/jose+json";

class PerformingAcmeTransport final : public AcmeTransport {
 public:
  bool Perform(HttpClientMessage& message, const HttpRequestParams& params) override {
    // The parameters are const, so a copy gets the process-wide pool and name cache, in place of
    // any the caller had set.
    HttpRequestParams with_pool = params;
    with_pool.pool = &ProcessHttpClientPool();
    with_pool.name_cache = &ProcessHttpClientPool();
    return PerformHttpRequest(message, with_pool);
  }
};

// Kept in a function so that the slot exists whenever it is first used, even during static
// initialisation. The atomic lets one thread install a maker while another reads it.
std::atomic<AcmeHandlerMaker>& AcmeMakerSlot() {
  static std::atomic<AcmeHandlerMaker> maker{nullptr};
  return maker;
}

// A number in the "%i" sense (decimal, 0x hexadecimal or 0 octal), or
// nothing.
std::optional<int> AcmeNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol reports overflow only through errno and does not clear it on success, so an old value
  // would look like a failure. Base 0 reads "0x10" as 16 and "010" as 8; text after the number is
  // ignored.
  errno = 0;
  const long value = std::strtol(begin, &end, 0);
  if (end == begin || errno != 0 || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// The host part of a URL: after "//" up to the next "/", or all of it.
std::string AcmeDirectoryHost(const std::string& url) {
  const std::size_t start = url.find("//");
  if (start == std::string::npos) return url;
  const std::size_t end = url.find('/', start + 2);
  return url.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
}

std::string AcmeBase64Url(std::string_view bytes) {
  std::string text(
      static_cast<std::size_t>(NSquemot::Base64EncodedLength(static_cast<int64_t>(bytes.size()), true, 0, 0)), '\0');
  if (text.empty()) return text;
  const int64_t written = NSquemot::Base64Encode(bytes.data(), static_cast<int64_t>(bytes.size()), text.data(),
                                                 static_cast<int64_t>(text.size()), true, 0);
  // The string was sized beforehand and is cut to what the encoder really wrote.
  text.resize(static_cast<std::size_t>(written));
  return text;
}

// Writes `pem` to a file that must not exist yet, readable by the owner
// only. A partly written file is removed.
bool WriteNewPrivateFile(const std::string& path, const std::string& pem) {
  // O_EXCL makes the call fail if the name exists, and the mode given at creation means the key is
  // at no time readable by others.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < pem.size()) {
    // One write may take fewer bytes than asked, so the loop goes on from `done`. An error just
    // ends it, and the count then shows the gap.
    const ssize_t wrote = ::write(fd, pem.data() + done, pem.size() - done);
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  // The key has to reach the disk before success is reported, because an account is registered
  // with it afterwards.
  const bool complete = done == pem.size() && ::fsync(fd) == 0;
  // close comes first in the condition so that the descriptor is released even when the file is
  // incomplete.
  if (::close(fd) != 0 || !complete) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

std::string TakeBody(HttpClientMessage& message) {
  std::string body;
  message.body.MoveToStdString(body);
  return body;
}

}  // namespace

AcmeTransport& ProcessAcmeTransport() {
  static PerformingAcmeTransport transport;
  return transport;
}

void InstallAcmeHandlerMaker(AcmeHandlerMaker maker) { AcmeMakerSlot().store(maker); }
AcmeHandlerMaker InstalledAcmeHandlerMaker() { return AcmeMakerSlot().load(); }

std::chrono::milliseconds AcmePollStepFromEnvironment() {
  const char* text = std::getenv(kAcmePollStepVariable);
  if (text == nullptr) return kAcmePollStep;
  int value = 0;
  const char* end = text + std::char_traits<char>::length(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  // The whole text must be a number from 1 to the default step, so the variable can shorten the
  // wait but not lengthen it. "50ms" stops before the end and gives the default.
  if (error != std::errc() || stop != end || value < 1 || value > kAcmePollStep.count()) return kAcmePollStep;
  return std::chrono::milliseconds(value);
}

// Reports nothing but log entries: an early return leaves the later members unset, and the caller
// has to check for them. The initialisers read `options_` because the argument has been moved
// from.
AcmeClient::AcmeClient(AcmeClientOptions options, NSquemot::GeneralLog* log)
    : options_(std::move(options)),
      registry_(options_.registry != nullptr ? *options_.registry : ProcessListenerRegistry()),
      transport_(options_.transport != nullptr ? *options_.transport : ProcessAcmeTransport()),
      message_(8, 0, nullptr) {
  // Step 2: the files are named after the directory's host.
  std::string base = options_.base_directory.empty() ? BaseDirectory() : options_.base_directory;
  if (!base.empty() && base.back() != '/') base += '/';
  // Only the host counts, so two directories on the same host share one parameter file and one
  // account key.
  const std::string stem = base + AcmeDirectoryHost(options_.directory_url);
  parameter_file_ = stem + ".cfg";
  account_key_file_ = stem + ".key";
  (void)NSquemot::ReadKeyValueFile(parameter_file_.c_str(), parameters_);  // a missing file: no parameters
  if (!LoadAccountKey(log)) return;
  // Step 4: the JWS digest.
  if (const std::string* hash = FindParam("HASH"); hash != nullptr) {
    digest_ = EVP_get_digestbyname(hash->c_str());
  } else {
    const int type = EVP_PKEY_get_base_id(account_key_.get());
    // Ed25519 and Ed448 sign the message itself, so they get no separate digest.
    digest_ = type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448 ? nullptr : EVP_sha256();
  }
  // Step 5: JWK and thumbprint.
  if (!WriteJwk(account_key_.get(), jwk_)) {
    // Logs what WriteJwk left in `jwk_`, so this has to come before the clear.
    if (log != nullptr) log->LogText(kMsgAcmeNoJwk, jwk_.c_str());
    jwk_.clear();
    return;
  }
  thumbprint_.assign(static_cast<std::size_t>(kJwkThumbprintLength), '\0');
  if (JwkThumbprint(thumbprint_.data(), jwk_.data(), static_cast<std::ptrdiff_t>(jwk_.size())) !=
      kJwkThumbprintLength) {
    // A thumbprint of unexpected length is dropped, but setup goes on without it.
    thumbprint_.clear();
  }
  if (!ReadDirectory(log)) return;
  // Step 7: a first nonce.
  if (!nonce_ && new_nonce_) {
    HttpRequestParams head;
    head.url = new_nonce_->c_str();
    head.method = "HEAD";
    head.expected_status = 200;
    if (!Request(head)) {
      if (log != nullptr) log->LogText(kMsgAcmeRequestFailed, new_nonce_->c_str());
      nonce_.reset();
    } else {
      (void)TakeHeader("Replay-Nonce", nonce_, log);  // a missing nonce is reported below
    }
    message_.Reset();
  }
  // Step 8.
  if (!nonce_) {
    // Logged only if the directory named no newNonce; a failed request or a missing header has
    // already been logged above.
    if (!new_nonce_ && log != nullptr) log->LogText(kMsgAcmeNoNonce, ("newNonce: " + options_.directory_url).c_str());
    return;
  }
  (void)NewAccount(log);  // its failure leaves the client without an account URL, which the caller sees
  message_.Reset();
}

AcmeClient::~AcmeClient() = default;

bool AcmeClient::Request(const HttpRequestParams& params) { return transport_.Perform(message_, params); }

bool AcmeClient::LoadAccountKey(NSquemot::GeneralLog* log) {
  // A file that opens but holds no readable key ends the setup instead of being replaced, as a new
  // key would mean a different account. If an existing file cannot be opened, a key is generated,
  // but the exclusive create below then refuses to overwrite the file.
  if (FILE* file = std::fopen(account_key_file_.c_str(), "rb"); file != nullptr) {
    account_key_.reset(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    if (!account_key_) {
      ERR_clear_error();
      if (log != nullptr) log->LogText(kMsgAcmeAccountKeyUnreadable, account_key_file_.c_str());
      return false;
    }
    return true;
  }
  int kind = 0;
  int parameter = 0;
  KeyParams(kind, parameter, KeyRole::kAccount);
  account_key_ = GenerateKey(kind, parameter);
  if (!account_key_) {
    if (log != nullptr) {
      log->LogText(kMsgAcmeKeyGenerationFailed,
                   ("KeyType: " + std::to_string(kind) + ", KeyPar: " + std::to_string(parameter)).c_str());
    }
    return false;
  }
  std::string pem;
  {
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    char* data = nullptr;
    if (bio && PEM_write_bio_PrivateKey(bio.get(), account_key_.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1) {
      // `data` points into the BIO's own memory, so the text is copied before the BIO goes out of
      // scope.
      const long size = BIO_get_mem_data(bio.get(), &data);
      if (size > 0) pem.assign(data, static_cast<std::size_t>(size));
    }
  }
  // Created exclusively: a key that another process wrote meanwhile is never
  // overwritten.
  if (pem.empty() || !WriteNewPrivateFile(account_key_file_, pem)) {
    if (log != nullptr) log->LogText(kMsgAcmeAccountKeyNotWritten, account_key_file_.c_str());
    // A key that could not be stored is dropped too; an account registered with it would be out of
    // reach after a restart.
    account_key_.reset();
    return false;
  }
  return true;
}

bool AcmeClient::ReadDirectory(NSquemot::GeneralLog* log) {
  HttpRequestParams get;
  get.url = options_.directory_url.c_str();
  get.method = "GET";
  get.expected_status = 200;
  if (!Request(get)) {
    if (log != nullptr) log->LogText(kMsgAcmeDirectoryUnavailable, options_.directory_url.c_str());
    message_.Reset();
    return false;
  }
  const std::string body = TakeBody(message_);
  // Runs parallel to `names`, so both lists must keep the same order and length. A member the
  // directory does not give leaves its field unset.
  std::optional<std::string>* const fields[] = {&new_account_, &new_nonce_,   &new_order_,
                                                &new_authz_,   &revoke_cert_, &key_change_};
  const char* const names[] = {"newAccount", "newNonce", "newOrder", "newAuthz", "revokeCert", "keyChange"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    std::string value = ReadAcmeDirectoryMember(body, names[i]);
    if (!value.empty()) *fields[i] = std::move(value);
  }
  std::optional<std::string>* const meta_fields[] = {&terms_of_service_, &website_, &caa_identities_};
  const char* const meta_names[] = {"termsOfService", "website", "caaIdentities"};
  for (std::size_t i = 0; i < std::size(meta_names); ++i) {
    std::string value = ReadAcmeDirectoryMember(body, meta_names[i]);
    if (!value.empty()) *meta_fields[i] = std::move(value);
  }
  (void)TakeHeader("Replay-Nonce", nonce_, nullptr);  // optional here
  message_.Reset();
  return true;
}

// The pointer leads into `parameters_`, so it is good only while that entry stays in place.
const std::string* AcmeClient::FindParam(std::string_view name) const {
  const auto found = parameters_.find(std::string(name));
  return found != parameters_.end() ? &found->second : nullptr;
}

// The names allowed depend on the role: the Ed types sign and suit the account, the X types are
// for certificate keys only. Other text is read as OpenSSL's numeric key type, so "6" means RSA.
// "ED25519" for a certificate does not start with a number and gives the default, EC.
int AcmeClient::KeyKind(KeyRole role) const {
  const bool account = role == KeyRole::kAccount;
  const std::string* value = FindParam(account ? "AUTH" : "CERT");
  if (value == nullptr) return kAcmeDefaultKind;
  if (*value == "RSA") return EVP_PKEY_RSA;
  if (*value == "EC") return EVP_PKEY_EC;
  if (account && *value == "ED25519") return EVP_PKEY_ED25519;
  if (account && *value == "ED448") return EVP_PKEY_ED448;
  if (!account && *value == "X25519") return EVP_PKEY_X25519;
  if (!account && *value == "X448") return EVP_PKEY_X448;
  return AcmeNumber(*value).value_or(kAcmeDefaultKind);
}

int AcmeClient::KeySize(KeyRole role) const {
  const std::string* value = FindParam(role == KeyRole::kAccount ? "AUTH_KEYSIZE" : "CERT_KEYSIZE");
  return value != nullptr ? AcmeNumber(*value).value_or(kAcmeDefaultRsaBits) : kAcmeDefaultRsaBits;
}

// Curves are given as OpenSSL's numeric identifiers, not by name; text without a leading number
// gives the default.
int AcmeClient::Curve(KeyRole role) const {
  const std::string* value = FindParam(role == KeyRole::kAccount ? "AUTH_CURVE" : "CERT_CURVE");
  return value != nullptr ? AcmeNumber(*value).value_or(kAcmeDefaultCurve) : kAcmeDefaultCurve;
}

void AcmeClient::KeyParams(int& kind, int& parameter, KeyRole role) const {
  kind = KeyKind(role);
  // The meaning of `parameter` follows the kind: bits for RSA, a curve for EC, and 0 for types
  // that have no choice. AUTH=RSA without AUTH_KEYSIZE gives 2048.
  parameter = kind == EVP_PKEY_RSA ? KeySize(role) : kind == EVP_PKEY_EC ? Curve(role) : 0;
}

const std::string& AcmeClient::AlgName(NSquemot::GeneralLog* log) {
  if (alg_name_known_) return alg_name_;
  // Set before the result is known, so a failure is remembered as an empty name and logged just
  // once. Key and digest must therefore be final before the first call.
  alg_name_known_ = true;
  const int type = account_key_ ? EVP_PKEY_get_base_id(account_key_.get()) : 0;
  const int bits = digest_ != nullptr ? EVP_MD_get_size(digest_) * 8 : 0;
  if (type == EVP_PKEY_RSA || type == EVP_PKEY_EC) {
    // SHA-256 is 32 bytes long, so an EC key gives "ES256". Without a digest the name stays empty,
    // and NewAccount then stops.
    if (bits > 0) alg_name_ = (type == EVP_PKEY_RSA ? "RS" : "ES") + std::to_string(bits);
  } else if (type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448) {
    alg_name_ = "EdDSA";
  } else if (log != nullptr) {
    log->LogText(kMsgAcmeNoAlgorithm, options_.directory_url.c_str());
  }
  return alg_name_;
}

// Moves the value out of `message_`, so asking twice for the same header finds it empty and gives
// false. If the header is missing, `text` is reset, so that an old nonce is not used again. Names
// are compared without regard to case.
bool AcmeClient::TakeHeader(std::string_view name, std::optional<std::string>& text, NSquemot::GeneralLog* log) {
  for (auto& [header, value] : message_.headers) {
    if (header.size() == name.size() && strncasecmp(header.data(), name.data(), name.size()) == 0) {
      text = std::move(value);
      value.clear();
      return !text->empty();
    }
  }
  text.reset();
  if (log != nullptr) {
    std::string detail(name);
    detail += ": ";
    // Lists the headers that did arrive, to show what the server sent instead.
    for (const auto& [header, value] : message_.headers) {
      detail += header;
      detail += ": ";
      detail += value;
      detail += '\n';
    }
    log->LogText(kMsgAcmeHeaderMissing, detail.c_str());
  }
  return false;
}

// The signature covers the two encoded parts joined by a dot, and exactly these strings go into
// the body, so the server can check it without encoding anything again. An empty payload leaves
// the dot at the end.
bool AcmeClient::BuildSignedBody(std::string_view protected_header, std::string_view payload, std::string& body,
                                 NSquemot::GeneralLog* log) {
  body.clear();
  const std::string header64 = AcmeBase64Url(protected_header);
  const std::string payload64 = AcmeBase64Url(payload);
  std::string input;
  input.reserve(header64.size() + 1 + payload64.size());
  input += header64;
  input += '.';
  input += payload64;
  unsigned char signature[kAcmeSignatureRoom];
  // Goes in as the room available and comes back as the length of the signature.
  std::size_t signature_length = sizeof(signature);
  // A request that does not fit is refused whole rather than sent with an
  // empty protected header.
  if (input.size() > kAcmeJwsRoom || !account_key_ ||
      !SignForJws(input.data(), input.size(), account_key_.get(), digest_, signature, signature_length)) {
    if (log != nullptr) log->LogText(kMsgAcmeSigningFailed, std::string(protected_header).c_str());
    return false;
  }
  const std::string signature64 =
      AcmeBase64Url(std::string_view(reinterpret_cast<const char*>(signature), signature_length));
  // The fixed text is 15 + 15 + 17 + 2 = 49 characters; 48 are enough because `input` also counts
  // a dot that the body does not contain.
  body.reserve(input.size() + signature64.size() + 48);
  body += "{\"protected\": \"";
  body += header64;
  body += "\", \"payload\": \"";
  body += payload64;
  body += "\", \"signature\": \"";
  body += signature64;
  body += "\"}";
  return true;
}

// Sends one request, signed again for each nonce the server rejects, up to kMaxAcmeNonceRetries
// more times. `protected_header` must already contain the current `nonce_` in the spelling used
// here, as the retry finds it by text search.
bool AcmeClient::PostSigned(std::string_view url, std::string_view protected_header, std::string_view payload,
                            std::string* answer, NSquemot::GeneralLog* log, const char* header_name,
                            std::optional<std::string>* header_text) {
  // The view need not end in a null character, but the request takes a C string.
  const std::string target(url);
  std::string header(protected_header);
  std::string body;
  for (int retries = 0;; ++retries) {
    if (!BuildSignedBody(header, payload, body, log)) return false;
    HttpRequestParams post;
    post.url = target.c_str();
    post.method = "POST";
    post.body = body.data();
    post.body_length = static_cast<uint32_t>(body.size());
    post.body_type = kAcmeJoseType;
    const bool answered = Request(post);
    if (!answered) {
      // Without an answer it is unknown whether the server has used up the nonce, so it is not
      // kept.
      nonce_.reset();
    } else if (message_.status == 400 && retries < kMaxAcmeNonceRetries) {
      // A rejected nonce is no failure of the request: its answer carries a
      // fresh one to sign with again.
      std::unique_ptr<char[]> copy;
      // Read as a copy, since the body is still wanted for the log if this turns out to be another
      // error.
      const uint64_t length = message_.body.CopyToCharArray(&copy, false);
      const std::string_view problem(copy.get(), static_cast<std::size_t>(length));
      std::optional<std::string> fresh;
      if (AcmeProblemType(problem) == kAcmeBadNonce && TakeHeader("Replay-Nonce", fresh, nullptr)) {
        // Built before `nonce_` is replaced, as it must match the text that was sent. A missing
        // nonce gives "nonce": "", which is what KidHeader writes in that case, so such a request
        // is repaired here as well.
        const std::string sent = "\"nonce\": \"" + (nonce_ ? *nonce_ : std::string()) + "\"";
        const std::size_t at = header.find(sent);
        nonce_ = std::move(fresh);
        if (at != std::string::npos) {
          // The header has changed, so the next round has to sign again; the old signature no
          // longer fits.
          header.replace(at, sent.size(), "\"nonce\": \"" + *nonce_ + "\"");
          message_.Reset();
          continue;
        }
      }
    }
    // The nonce is tested first so that it is taken even from an answer with an error status,
    // ready for the next request. Success also needs status 200 or 201 and, if one was asked for,
    // the extra header.
    if (answered && TakeHeader("Replay-Nonce", nonce_, log) && (message_.status == 200 || message_.status == 201) &&
        (header_name == nullptr || header_text == nullptr || TakeHeader(header_name, *header_text, log))) {
      if (answer != nullptr) *answer = TakeBody(message_);
      message_.Reset();
      return true;
    }
    if (log != nullptr) {
      // The server's own explanation is logged if there is one, otherwise just the URL.
      std::string text = TakeBody(message_);
      log->LogText(kMsgAcmeRequestFailed, text.empty() ? target.c_str() : text.c_str());
    }
    message_.Reset();
    return false;
  }
}

bool AcmeClient::NewAccount(NSquemot::GeneralLog* log) {
  if (AlgName(log).empty() || !new_account_ || !nonce_) return false;
  // Carries the whole public key as "jwk", because the account has no URL yet for a "kid". `jwk_`
  // is JSON already and goes in unescaped.
  const std::string header = "{\"nonce\": \"" + *nonce_ + "\", \"url\": \"" + AcmeJsonEscape(*new_account_) +
                             "\", \"alg\": \"" + alg_name_ + "\", \"jwk\": " + jwk_ + "}";
  std::string payload = "{\"termsOfServiceAgreed\": true";
  const std::string* email = FindParam("EMAIL");
  // An EMAIL parameter that is present but empty beats the default and leaves out the contact
  // list.
  const std::string addresses = email != nullptr ? *email : options_.default_contact;
  if (!addresses.empty()) {
    payload += ", \"contact\": [";
    bool first = true;
    std::size_t start = 0;
    // With "a,b" the rounds start at 0 and 2, and 4 is past the size of 3. After a final comma the
    // last round starts at the size itself and finds an empty item, which is skipped.
    while (start <= addresses.size()) {
      std::size_t end = addresses.find(',', start);
      if (end == std::string::npos) end = addresses.size();
      std::size_t from = start;
      while (from < end && (addresses[from] == ' ' || addresses[from] == '\t')) ++from;
      if (from < end) {
        if (!first) payload += ", ";
        payload += "\"mailto:" + AcmeJsonEscape(std::string_view(addresses).substr(from, end - from)) + "\"";
        first = false;
      }
      start = end + 1;
    }
    payload += "]";
  }
  payload += "}";
  std::string answer;
  if (!PostSigned(*new_account_, header, payload, &answer, log, "location", &account_url_)) return false;
  // An unreadable answer gives an empty status and is refused here too.
  if (AcmeObjectStatus(answer) != "valid") {
    if (log != nullptr) log->LogText(kMsgAcmeAccountNotValid, answer.c_str());
    return false;
  }
  return true;
}

// Takes the nonce as it is now, so the header must be built right before its request; any request
// in between would spend it. `alg_name_` is read directly and relies on NewAccount having called
// AlgName.
std::string AcmeClient::KidHeader(std::string_view url) {
  return "{\"nonce\": \"" + (nonce_ ? *nonce_ : std::string()) + "\", \"url\": \"" + AcmeJsonEscape(url) +
         "\", \"alg\": \"" + alg_name_ + "\", \"kid\": \"" + AcmeJsonEscape(account_url_.value_or("")) + "\"}";
}

bool AcmeClient::PostAsGet(std::string_view url, std::string& answer, NSquemot::GeneralLog* log) {
  // The payload is an empty string, not an empty JSON object: that is how ACME marks a signed
  // request that only reads.
  return PostSigned(url, KidHeader(url), {}, &answer, log);
}

// A sleep function from the options replaces the real wait and gets the same step.
void AcmeClient::Sleep() const {
  if (options_.sleep != nullptr) {
    options_.sleep(options_.poll_step);
  } else {
    std::this_thread::sleep_for(options_.poll_step);
  }
}

}  // namespace vantorel
