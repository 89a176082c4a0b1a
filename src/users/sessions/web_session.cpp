#include "users/sessions/web_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>

#include <cstring>

#include "users/sessions/session_seams.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

constexpr int kKeySize = 32;
constexpr int kIvSize = 16;
constexpr int kKeyRounds = 3;

bool IsPrivateIpv4(uint32_t address) {
  const uint32_t a = address >> 24;
  const uint32_t b = (address >> 16) & 0xFF;
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || (a == 169 && b == 254);
}

// The peer's IPv4 address (host order), also out of an IPv4-mapped IPv6
// address; false for another family or an unreadable peer.
bool PeerIpv4(const ClientConnection& connection, uint32_t& address) {
  sockaddr_storage peer{};
  if (!connection.PeerAddress(peer)) return false;
  if (peer.ss_family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, &peer, sizeof v4);
    address = ntohl(v4.sin_addr.s_addr);
    return true;
  }
  if (peer.ss_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, &peer, sizeof v6);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      uint32_t network = 0;
      std::memcpy(&network, v6.sin6_addr.s6_addr + 12, sizeof network);
      address = ntohl(network);
      return true;
    }
  }
  return false;
}

}  // namespace

bool SessionIsEncrypted(char16_t sms_auth, const ClientConnection* connection) {
  if (sms_auth == u'Y') return true;
  if (sms_auth != u'P') return false;
  if (connection == nullptr) return false;
  // A plain IPv6 peer, or one whose address cannot be read, counts as not
  // private: the user asked for protection outside the private networks.
  uint32_t address = 0;
  if (!PeerIpv4(*connection, address)) return true;
  return !IsPrivateIpv4(address);
}

WebSession::WebSession(UserEntry* user, uint64_t id, uint32_t tag, int64_t now, bool encrypted, uint8_t code_length,
                       const RandomFill& random)
    : user_(user), id_(id), tag_(tag), start_(now) {
  (void)Touch(now);
  if (!encrypted) return;
  code_length_ = code_length > kSessionCodeMax ? static_cast<uint8_t>(kSessionCodeMax) : code_length;
  random(salt_.data(), salt_.size());
  if (code_length_ > 0) random(code_.data(), code_length_);
  std::array<unsigned char, kKeySize> key{};
  std::array<unsigned char, kIvSize> iv{};
  const bool derived = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha256(), salt_.data(), code_.data(), code_length_,
                                      kKeyRounds, key.data(), iv.data()) == kKeySize;
  CipherContext encrypt(EVP_CIPHER_CTX_new());
  CipherContext decrypt(EVP_CIPHER_CTX_new());
  if (derived && encrypt && decrypt &&
      EVP_EncryptInit_ex(encrypt.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) == 1 &&
      EVP_DecryptInit_ex(decrypt.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) == 1) {
    encrypt_ = std::move(encrypt);
    decrypt_ = std::move(decrypt);
  }
  OPENSSL_cleanse(key.data(), key.size());
  OPENSSL_cleanse(iv.data(), iv.size());
  // A session whose contexts could not be made stays encrypted: no proof
  // matches it, which is safer than serving it in the clear.
  flags_.store(kSessionCodeBySms | kSessionEncrypted, std::memory_order_release);
}

int WebSession::Encrypt(std::span<const uint8_t> input, std::span<uint8_t, kSessionProofSize> output) {
  if (!encrypt_ || input.size() != kSessionDigestSize) return -1;
  const NSquemot::ListSpinHold hold(encrypt_lock_);
  int first = 0;
  int last = 0;
  if (EVP_EncryptInit_ex(encrypt_.get(), nullptr, nullptr, nullptr, nullptr) != 1 ||
      EVP_EncryptUpdate(encrypt_.get(), output.data(), &first, input.data(), static_cast<int>(input.size())) != 1 ||
      EVP_EncryptFinal_ex(encrypt_.get(), output.data() + first, &last) != 1) {
    return -1;
  }
  return first + last;
}

int WebSession::Decrypt(std::span<const uint8_t> input, std::span<uint8_t, kSessionProofSize> output) {
  if (!decrypt_ || input.size() != kSessionProofSize) return -1;
  // The update keeps the last block back for the padding check, so 48
  // bytes of input write at most 32 here and the rest in the final step;
  // the scratch area leaves room for the cipher's worst case.
  std::array<uint8_t, kSessionProofSize + 16> plain{};
  int first = 0;
  int last = 0;
  {
    const NSquemot::ListSpinHold hold(decrypt_lock_);
    if (EVP_DecryptInit_ex(decrypt_.get(), nullptr, nullptr, nullptr, nullptr) != 1 ||
        EVP_DecryptUpdate(decrypt_.get(), plain.data(), &first, input.data(), static_cast<int>(input.size())) != 1 ||
        EVP_DecryptFinal_ex(decrypt_.get(), plain.data() + first, &last) != 1) {
      return -1;
    }
  }
  const int length = first + last;
  if (length < 0 || static_cast<std::size_t>(length) > output.size()) return -1;
  std::memcpy(output.data(), plain.data(), static_cast<std::size_t>(length));
  OPENSSL_cleanse(plain.data(), plain.size());
  return length;
}

bool WebSession::ProofMatches(std::span<const uint8_t> proof, std::span<const uint8_t> digest) {
  if (digest.size() != kSessionDigestSize) return false;
  std::array<uint8_t, kSessionProofSize> plain{};
  const int length = Decrypt(proof, plain);
  if (length < static_cast<int>(kSessionDigestSize)) return false;
  return CRYPTO_memcmp(plain.data(), digest.data(), kSessionDigestSize) == 0;
}

}  // namespace vantorel
