/*
 * Runs a whole byte string through an OpenSSL cipher in a single call. The public functions clear
 * the result, pack their arguments into a CipherCall and pass it to Encrypt or Decrypt. Both start
 * with Prepare, which checks the input, has FillKeyMaterial produce the key and IV, and returns an
 * initialised context, or null for a refusal. The new array is handed over only after the last
 * cipher step has succeeded, so after a failure the caller's pointer stays null.
 */
#include "foundation/crypto/encryption.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

namespace NSquemot {
namespace {

// These two size the KeyMaterial arrays and are also the limits FillKeyMaterial checks before
// anything is written there.
constexpr int kKeyBlock = 32;
constexpr int kIvBlock = 16;
constexpr std::size_t kSaltUsed = 8;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Key and IV blocks that are wiped when they go out of scope.
struct KeyMaterial {
  unsigned char key[kKeyBlock] = {};
  unsigned char iv[kIvBlock] = {};
  ~KeyMaterial() {
    // A plain memset of an object about to die may be dropped by the compiler; OPENSSL_cleanse is
    // not.
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
  }
};

struct CipherCall {
  const EVP_CIPHER* cipher;
  const EVP_MD* derivation;
  const unsigned char* key;
  std::size_t key_length;
  const unsigned char* data;
  std::size_t data_length;
  const unsigned char* iv_or_salt;
  std::size_t iv_or_salt_length;
  unsigned rounds;
  bool no_padding;
};

bool FillKeyMaterial(const CipherCall& call, KeyMaterial& material, bool& with_iv) {
  const int key_length = EVP_CIPHER_get_key_length(call.cipher);
  const int iv_length = EVP_CIPHER_get_iv_length(call.cipher);
  // An IV length of 0 is valid: a cipher in ECB mode takes none.
  if (key_length <= 0 || key_length > kKeyBlock || iv_length < 0 || iv_length > kIvBlock) return false;

  if (call.derivation != nullptr) {
    // EVP_BytesToKey reads eight salt bytes whatever the caller passed.
    if (call.iv_or_salt != nullptr && call.iv_or_salt_length < kSaltUsed) return false;
    if (call.key_length > INT_MAX) return false;
    // EVP_BytesToKey takes an int, so the count is brought into 1..INT_MAX: 0 becomes 1, and a
    // count too large for an int is capped instead of turning negative.
    const int rounds = call.rounds > INT_MAX ? INT_MAX : static_cast<int>(call.rounds);
    // The derivation yields key and IV together, so the caller's pointer serves only as the salt
    // here.
    with_iv = true;
    return EVP_BytesToKey(call.cipher, call.derivation, call.iv_or_salt, call.key, static_cast<int>(call.key_length),
                          rounds < 1 ? 1 : rounds, material.key, material.iv) > 0;
  }

  // A raw key or IV of another length is refused rather than cut or
  // completed with zeros, which would silently weaken the key.
  if (call.key == nullptr || call.key_length != static_cast<std::size_t>(key_length)) return false;
  std::copy(call.key, call.key + key_length, material.key);
  with_iv = call.iv_or_salt != nullptr;
  if (with_iv) {
    if (call.iv_or_salt_length != static_cast<std::size_t>(iv_length)) return false;
    std::copy(call.iv_or_salt, call.iv_or_salt + iv_length, material.iv);
  }
  return true;
}

CipherContext Prepare(const CipherCall& call, bool encrypt) {
  // OpenSSL takes the lengths as int. Stopping at half of INT_MAX leaves room for the extra block
  // that encryption adds.
  if (call.cipher == nullptr || call.data == nullptr || call.data_length == 0 || call.data_length > INT_MAX / 2) {
    return nullptr;
  }
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return nullptr;
  // Wiped on every way out of this function; the context keeps its own copy of what it needs.
  KeyMaterial material;
  bool with_iv = false;
  if (!FillKeyMaterial(call, material, with_iv)) return nullptr;
  if (EVP_CipherInit_ex(context.get(), call.cipher, nullptr, material.key, with_iv ? material.iv : nullptr,
                        encrypt ? 1 : 0) != 1) {
    return nullptr;
  }
  // The setting belongs to an initialised context, so it comes after EVP_CipherInit_ex.
  if (call.no_padding) EVP_CIPHER_CTX_set_padding(context.get(), 0);
  return context;
}

bool Encrypt(const CipherCall& call, std::unique_ptr<unsigned char[]>& out, std::size_t& out_length) {
  const CipherContext context = Prepare(call, true);
  if (!context) return false;
  const int block = EVP_CIPHER_CTX_get_block_size(context.get());
  if (block <= 0 || block > EVP_MAX_BLOCK_LENGTH) return false;
  // Padding adds at least one byte, so there is always one block more than the whole blocks of the
  // data: with 16-byte blocks, 20 bytes need 32 and 32 bytes need 48.
  const std::size_t capacity = (call.data_length / block + 1) * block;
  auto buffer = std::make_unique<unsigned char[]>(capacity);

  int written = 0;
  if (EVP_EncryptUpdate(context.get(), buffer.get(), &written, call.data, static_cast<int>(call.data_length)) != 1) {
    return false;
  }
  int tail = 0;
  if (call.no_padding) {
    const unsigned char zeros[EVP_MAX_BLOCK_LENGTH] = {};
    // With 16-byte blocks, 20 bytes take 12 zeros and 32 bytes take 16. For the 20 bytes the first
    // update writes 16 and holds back 4; these zeros complete the second block, so nothing is left
    // for a final step.
    const int fill = block - static_cast<int>(call.data_length % block);
    if (EVP_EncryptUpdate(context.get(), buffer.get() + written, &tail, zeros, fill) != 1) return false;
  } else if (EVP_EncryptFinal_ex(context.get(), buffer.get() + written, &tail) != 1) {
    return false;
  }
  out = std::move(buffer);
  out_length = static_cast<std::size_t>(written) + static_cast<std::size_t>(tail);
  return true;
}

bool Decrypt(const CipherCall& call, std::unique_ptr<unsigned char[]>& out, std::size_t& out_length) {
  const CipherContext context = Prepare(call, false);
  if (!context) return false;
  const int block = EVP_CIPHER_CTX_get_block_size(context.get());
  // OpenSSL may write up to one block more than it is given.
  auto buffer = std::make_unique<unsigned char[]>(call.data_length + static_cast<std::size_t>(block));
  int written = 0;
  int tail = 0;
  // With padding on, the update holds back the last block until the final step has checked and
  // stripped its padding. With padding off, the final step only requires that a block cipher was
  // given whole blocks.
  if (EVP_DecryptUpdate(context.get(), buffer.get(), &written, call.data, static_cast<int>(call.data_length)) != 1 ||
      EVP_DecryptFinal_ex(context.get(), buffer.get() + written, &tail) != 1) {
    // The update may already have written plain text when the final step fails, so the buffer is
    // wiped before it is freed.
    OPENSSL_cleanse(buffer.get(), call.data_length + static_cast<std::size_t>(block));
    return false;
  }
  out = std::move(buffer);
  out_length = static_cast<std::size_t>(written) + static_cast<std::size_t>(tail);
  return true;
}

}  // namespace

bool EncryptData(const EVP_CIPHER* cipher, const EVP_MD* derivation, const unsigned char* key, std::size_t key_length,
                 const unsigned char* data, std::size_t data_length, std::unique_ptr<unsigned char[]>& out,
                 std::size_t& out_length, const unsigned char* iv_or_salt, std::size_t iv_or_salt_length,
                 unsigned rounds, bool no_padding) {
  out.reset();
  out_length = 0;
  const CipherCall call{cipher,     derivation,        key,    key_length, data, data_length,
                        iv_or_salt, iv_or_salt_length, rounds, no_padding};
  return Encrypt(call, out, out_length);
}

bool DecryptData(const EVP_CIPHER* cipher, const EVP_MD* derivation, const unsigned char* key, std::size_t key_length,
                 const unsigned char* data, std::size_t data_length, std::unique_ptr<unsigned char[]>& out,
                 std::size_t& out_length, const unsigned char* iv_or_salt, std::size_t iv_or_salt_length,
                 unsigned rounds, bool no_padding) {
  out.reset();
  out_length = 0;
  const CipherCall call{cipher,     derivation,        key,    key_length, data, data_length,
                        iv_or_salt, iv_or_salt_length, rounds, no_padding};
  return Decrypt(call, out, out_length);
}

// The older form reads the round count from the low 8 bits of the salt's
// length, which ties an 8-byte salt to 8 rounds.
bool EncryptData(const EVP_CIPHER* cipher, const EVP_MD* derivation, const unsigned char* key, std::size_t key_length,
                 const unsigned char* data, std::size_t data_length, std::unique_ptr<unsigned char[]>& out,
                 std::size_t& out_length, const unsigned char* iv_or_salt, std::size_t iv_or_salt_length,
                 bool no_padding) {
  // A 16-byte salt therefore runs 16 rounds, and a length of 256 masks to 0, which FillKeyMaterial
  // raises to one round.
  return EncryptData(cipher, derivation, key, key_length, data, data_length, out, out_length, iv_or_salt,
                     iv_or_salt_length, static_cast<unsigned>(iv_or_salt_length & 0xFF), no_padding);
}

bool DecryptData(const EVP_CIPHER* cipher, const EVP_MD* derivation, const unsigned char* key, std::size_t key_length,
                 const unsigned char* data, std::size_t data_length, std::unique_ptr<unsigned char[]>& out,
                 std::size_t& out_length, const unsigned char* iv_or_salt, std::size_t iv_or_salt_length,
                 bool no_padding) {
  // The mask must match the one in EncryptData, since another round count derives another key.
  return DecryptData(cipher, derivation, key, key_length, data, data_length, out, out_length, iv_or_salt,
                     iv_or_salt_length, static_cast<unsigned>(iv_or_salt_length & 0xFF), no_padding);
}

}  // namespace NSquemot
