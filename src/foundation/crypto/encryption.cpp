#include "foundation/crypto/encryption.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

namespace NSquemot {
namespace {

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
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
  }
};

struct CipherCall {
  const EVP_CIPHER* cipher;
  const EVP_MD* derivation;
  const unsigned char* key;
  std::size_t keyLength;
  const unsigned char* data;
  std::size_t dataLength;
  const unsigned char* ivOrSalt;
  std::size_t ivOrSaltLength;
  bool noPadding;
};

bool FillKeyMaterial(const CipherCall& call, KeyMaterial& material, bool& withIv) {
  const int keyLength = EVP_CIPHER_get_key_length(call.cipher);
  const int ivLength = EVP_CIPHER_get_iv_length(call.cipher);
  if (keyLength <= 0 || keyLength > kKeyBlock || ivLength < 0 || ivLength > kIvBlock) return false;

  if (call.derivation != nullptr) {
    // EVP_BytesToKey reads eight salt bytes whatever the caller passed.
    if (call.ivOrSalt != nullptr && call.ivOrSaltLength < kSaltUsed) return false;
    if (call.keyLength > INT_MAX) return false;
    const int rounds = static_cast<int>(call.ivOrSaltLength & 0xFF);
    withIv = true;
    return EVP_BytesToKey(call.cipher, call.derivation, call.ivOrSalt, call.key,
                          static_cast<int>(call.keyLength), rounds < 1 ? 1 : rounds, material.key,
                          material.iv) > 0;
  }

  // A raw key or IV of another length is refused rather than cut or
  // completed with zeros, which would silently weaken the key.
  if (call.key == nullptr || call.keyLength != static_cast<std::size_t>(keyLength)) return false;
  std::copy(call.key, call.key + keyLength, material.key);
  withIv = call.ivOrSalt != nullptr;
  if (withIv) {
    if (call.ivOrSaltLength != static_cast<std::size_t>(ivLength)) return false;
    std::copy(call.ivOrSalt, call.ivOrSalt + ivLength, material.iv);
  }
  return true;
}

CipherContext Prepare(const CipherCall& call, bool encrypt) {
  if (call.cipher == nullptr || call.data == nullptr || call.dataLength == 0 ||
      call.dataLength > INT_MAX / 2) {
    return nullptr;
  }
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return nullptr;
  KeyMaterial material;
  bool withIv = false;
  if (!FillKeyMaterial(call, material, withIv)) return nullptr;
  if (EVP_CipherInit_ex(context.get(), call.cipher, nullptr, material.key,
                        withIv ? material.iv : nullptr, encrypt ? 1 : 0) != 1) {
    return nullptr;
  }
  if (call.noPadding) EVP_CIPHER_CTX_set_padding(context.get(), 0);
  return context;
}

bool Encrypt(const CipherCall& call, std::unique_ptr<unsigned char[]>& out, std::size_t& outLength) {
  const CipherContext context = Prepare(call, true);
  if (!context) return false;
  const int block = EVP_CIPHER_CTX_get_block_size(context.get());
  if (block <= 0 || block > EVP_MAX_BLOCK_LENGTH) return false;
  const std::size_t capacity = (call.dataLength / block + 1) * block;
  auto buffer = std::make_unique<unsigned char[]>(capacity);

  int written = 0;
  if (EVP_EncryptUpdate(context.get(), buffer.get(), &written, call.data,
                        static_cast<int>(call.dataLength)) != 1) {
    return false;
  }
  int tail = 0;
  if (call.noPadding) {
    const unsigned char zeros[EVP_MAX_BLOCK_LENGTH] = {};
    const int fill = block - static_cast<int>(call.dataLength % block);
    if (EVP_EncryptUpdate(context.get(), buffer.get() + written, &tail, zeros, fill) != 1) return false;
  } else if (EVP_EncryptFinal_ex(context.get(), buffer.get() + written, &tail) != 1) {
    return false;
  }
  out = std::move(buffer);
  outLength = static_cast<std::size_t>(written) + static_cast<std::size_t>(tail);
  return true;
}

bool Decrypt(const CipherCall& call, std::unique_ptr<unsigned char[]>& out, std::size_t& outLength) {
  const CipherContext context = Prepare(call, false);
  if (!context) return false;
  const int block = EVP_CIPHER_CTX_get_block_size(context.get());
  // OpenSSL may write up to one block more than it is given.
  auto buffer = std::make_unique<unsigned char[]>(call.dataLength + static_cast<std::size_t>(block));
  int written = 0;
  int tail = 0;
  if (EVP_DecryptUpdate(context.get(), buffer.get(), &written, call.data,
                        static_cast<int>(call.dataLength)) != 1 ||
      EVP_DecryptFinal_ex(context.get(), buffer.get() + written, &tail) != 1) {
    OPENSSL_cleanse(buffer.get(), call.dataLength + static_cast<std::size_t>(block));
    return false;
  }
  out = std::move(buffer);
  outLength = static_cast<std::size_t>(written) + static_cast<std::size_t>(tail);
  return true;
}

}  // namespace

bool EncryptData(const EVP_CIPHER* cipher, const EVP_MD* derivation, const unsigned char* key,
                 std::size_t keyLength, const unsigned char* data, std::size_t dataLength,
                 std::unique_ptr<unsigned char[]>& out, std::size_t& outLength,
                 const unsigned char* ivOrSalt, std::size_t ivOrSaltLength, bool noPadding) {
  out.reset();
  outLength = 0;
  const CipherCall call{cipher, derivation, key, keyLength, data, dataLength, ivOrSalt, ivOrSaltLength, noPadding};
  return Encrypt(call, out, outLength);
}

bool DecryptData(const EVP_CIPHER* cipher, const EVP_MD* derivation, const unsigned char* key,
                 std::size_t keyLength, const unsigned char* data, std::size_t dataLength,
                 std::unique_ptr<unsigned char[]>& out, std::size_t& outLength,
                 const unsigned char* ivOrSalt, std::size_t ivOrSaltLength, bool noPadding) {
  out.reset();
  outLength = 0;
  const CipherCall call{cipher, derivation, key, keyLength, data, dataLength, ivOrSalt, ivOrSaltLength, noPadding};
  return Decrypt(call, out, outLength);
}

}  // namespace NSquemot
