#pragma once
// One web session: the server-side object a series of requests of one bound
// user shares, and, for users whose "__sms_auth__" asks for it, the
// per-session AES-256-CBC key with which the client proves each request
// (the code behind the key goes to the client by SMS, the salt with the
// login reply). Sessions live in the WebSessionTable; requests use them under
// read holds of the entry's lock words, and a user reload re-points the user
// under its write lock.
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "foundation/cache/cache_entry.h"
#include "foundation/sync/basic_lock.h"

namespace vantorel {

class ClientConnection;
class UserEntry;

// Session flags.
inline constexpr uint8_t kSessionLive = 0x01;       // a live connection is open: never expires
inline constexpr uint8_t kSessionCodeBySms = 0x02;  // the code goes to the user's mobile
inline constexpr uint8_t kSessionEncrypted = 0x04;

inline constexpr std::size_t kSessionSaltSize = 8;
// The code field's size: a longer digest_size setting is lowered to it.
inline constexpr std::size_t kSessionCodeMax = 39;
inline constexpr uint8_t kDefaultSessionCodeLength = 6;
inline constexpr std::size_t kSessionProofSize = 48;
inline constexpr std::size_t kSessionDigestSize = 32;

// Whether a session of a user with this "__sms_auth__" character, made on
// `connection` (null: no connection, which counts as private), is encrypted:
// "Y" always, "P" from an address that is not private, anything else never.
// IPv4-mapped IPv6 addresses are tested as their IPv4 address; any other
// IPv6 address, and a peer whose address cannot be read, counts as not
// private.
bool SessionIsEncrypted(char16_t sms_auth, const ClientConnection* connection);

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

class WebSession final : public NSquemot::CacheEntry {
 public:
  using RandomFill = std::function<void(void* area, std::size_t count)>;

  // Write-held by the creating thread, last use and start `now`. An
  // encrypted session takes `code_length` (at most 39) code bytes and its
  // salt from `random`, derives key and IV with EVP_BytesToKey (AES-256-CBC,
  // SHA-256, 3 rounds) and makes both cipher contexts.
  WebSession(UserEntry* user, uint64_t id, uint32_t tag, int64_t now, bool encrypted, uint8_t code_length,
             const RandomFill& random);
  WebSession(const WebSession&) = delete;
  WebSession& operator=(const WebSession&) = delete;
  ~WebSession() override = default;

  // One AES-256-CBC encryption of the 32-byte `input` with PKCS#7 padding
  // into `output`; answers the output length (48), or -1 for a plain
  // session or a failed step.
  int Encrypt(std::span<const uint8_t> input, std::span<uint8_t, kSessionProofSize> output);
  // One decryption of the 48-byte `input`; `output` takes up to 48 bytes.
  // Answers the plain length, or -1 for a plain session, another input
  // length or a failure (bad padding).
  int Decrypt(std::span<const uint8_t> input, std::span<uint8_t, kSessionProofSize> output);
  // Whether `proof` decrypts to at least 32 bytes whose first 32 equal
  // `digest`, compared in constant time.
  bool ProofMatches(std::span<const uint8_t> proof, std::span<const uint8_t> digest);

  uint64_t id() const { return id_; }
  // Drawn at creation; stands for the session in log lines.
  uint32_t tag() const { return tag_; }
  int64_t start() const { return start_; }
  uint8_t flags() const { return flags_.load(std::memory_order_acquire); }
  bool encrypted() const { return (flags() & kSessionEncrypted) != 0; }
  void SetFlags(uint8_t bits) { flags_.fetch_or(bits, std::memory_order_acq_rel); }
  void ClearFlags(uint8_t bits) { flags_.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_acq_rel); }
  UserEntry* user() const { return user_.load(std::memory_order_acquire); }
  // The caller holds the session's write lock.
  void SetUser(UserEntry* user) { user_.store(user, std::memory_order_release); }
  std::span<const uint8_t> salt() const { return salt_; }
  std::span<const uint8_t> code() const { return {code_.data(), code_length_}; }

 private:
  NSquemot::ListSpinWord encrypt_lock_;
  NSquemot::ListSpinWord decrypt_lock_;
  uint8_t code_length_ = 0;
  std::array<uint8_t, kSessionSaltSize> salt_{};
  std::array<uint8_t, kSessionCodeMax> code_{};
  CipherContext encrypt_;  // only while encrypted
  CipherContext decrypt_;
  std::atomic<uint8_t> flags_{0};
  std::atomic<UserEntry*> user_;
  const uint64_t id_;
  const uint32_t tag_;
  const int64_t start_;
};

}  // namespace vantorel
