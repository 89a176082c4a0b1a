/*
 * Checks EncryptData and DecryptData with AES-256-CBC against fixed cipher texts, round trips and
 * refused input. Without a derivation digest the key and IV are used as given; with one, the key
 * bytes are a password and the IV argument is a salt. One overload takes the round count from the
 * salt's length, the other as its own argument. With no_padding, encryption fills up with zero
 * bytes that decryption hands back. Crypt, RawEncrypt and RawDecrypt wrap the first overload for
 * the tests.
 */
#include "foundation/crypto/encryption.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "test_hex.h"

namespace NSquemot {
namespace {

using test::FromHex;
using test::ToHex;
using Bytes = std::vector<unsigned char>;

// AES-256 takes exactly these 32 key bytes, and CBC a 16-byte IV; the refusal test shortens and
// lengthens both by one.
const Bytes kKey = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const Bytes kIv = FromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");

// Copies the characters without a terminator, so the sizes below are the text lengths.
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The form whose round count rides on the salt's length.
using CryptCall = bool (*)(const EVP_CIPHER*, const EVP_MD*, const unsigned char*, std::size_t, const unsigned char*,
                           std::size_t, std::unique_ptr<unsigned char[]>&, std::size_t&, const unsigned char*,
                           std::size_t, bool);

// Bytes stays empty when ok is false.
struct Result {
  bool ok;
  Bytes bytes;
};

// Runs one direction through the overload without a rounds argument. A null derivation makes
// iv_or_salt the IV; otherwise it is the salt, and its length also sets the round count.
Result Crypt(bool encrypt, const EVP_MD* derivation, const Bytes& key, const Bytes& data,
             const unsigned char* iv_or_salt, std::size_t iv_or_salt_length, bool no_padding) {
  std::unique_ptr<unsigned char[]> out;
  std::size_t length = 0;
  // EncryptData and DecryptData are overloaded, so the function pointer type is what picks the
  // form to call.
  const CryptCall call = encrypt ? CryptCall{EncryptData} : CryptCall{DecryptData};
  const bool ok = call(EVP_aes_256_cbc(), derivation, key.data(), key.size(), data.data(), data.size(), out, length,
                       iv_or_salt, iv_or_salt_length, no_padding);
  EXPECT_EQ(ok, out != nullptr) << "the out array is null exactly on failure";
  return {ok, ok ? Bytes(out.get(), out.get() + length) : Bytes()};
}

Result RawEncrypt(const Bytes& data, bool no_padding, const Bytes& key = kKey, const Bytes& iv = kIv) {
  return Crypt(true, nullptr, key, data, iv.data(), iv.size(), no_padding);
}

Result RawDecrypt(const Bytes& data, bool no_padding, const Bytes& key = kKey, const Bytes& iv = kIv) {
  return Crypt(false, nullptr, key, data, iv.data(), iv.size(), no_padding);
}

// The first row has 16 plain bytes, and padding adds a whole block, giving 32. In the second, 20
// bytes are filled with 12 zeros. In the third, 32 bytes still gain a block of 16 zeros. All three
// cipher texts begin with the same block, because key, IV and the first 16 plain bytes agree.
TEST(Encryption, RawKeyMatchesOpenSslEnc) {
  // Cipher texts from `openssl enc -aes-256-cbc -K <kKey> -iv <kIv> [-nopad]`, the
  // no-padding inputs completed with the zero bytes by hand.
  const struct {
    std::string plain;
    bool no_padding;
    std::string cipher_hex;
    std::string decrypted;  // what DecryptData gives back
  } cases[] = {
      {"0123456789abcdef", false, "ce1cf3a4e3b87b139ba3cff10ace35b606d96b2e184bf22b73d31ba4be14d8c9",
       "0123456789abcdef"},
      {"0123456789abcdefghij", true, "ce1cf3a4e3b87b139ba3cff10ace35b6ee446ad29c03802aca4aa0481693a139",
       std::string("0123456789abcdefghij") + std::string(12, '\0')},
      {"0123456789abcdef0123456789ABCDEF", true,
       "ce1cf3a4e3b87b139ba3cff10ace35b6062e3124ba412408b3cc2d3ad16d675f641cb901090518d11d4d2af55ef34833",
       "0123456789abcdef0123456789ABCDEF" + std::string(16, '\0')},
  };
  for (const auto& c : cases) {
    const Result encrypted = RawEncrypt(BytesOf(c.plain), c.no_padding);
    ASSERT_TRUE(encrypted.ok) << c.plain;
    EXPECT_EQ(ToHex(encrypted.bytes.data(), encrypted.bytes.size()), c.cipher_hex) << c.plain;

    // Decrypts the expected text rather than the one just made, so each direction is checked on
    // its own.
    const Result decrypted = RawDecrypt(FromHex(c.cipher_hex), c.no_padding);
    ASSERT_TRUE(decrypted.ok) << c.plain;
    EXPECT_EQ(std::string(decrypted.bytes.begin(), decrypted.bytes.end()), c.decrypted) << c.plain;
  }
}

TEST(Encryption, RoundTripsAndLengths) {
  for (bool no_padding : {false, true}) {
    for (std::size_t length : {1, 15, 16, 17, 20, 32, 100}) {
      Bytes plain(length);
      for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<unsigned char>(i * 37 + 1);
      const Result encrypted = RawEncrypt(plain, no_padding);
      ASSERT_TRUE(encrypted.ok);
      // Both modes always add between 1 and 16 bytes: 15 gives 16, 16 gives 32 and 17 gives 32.
      EXPECT_EQ(encrypted.bytes.size(), (length / 16 + 1) * 16) << length << " nopad " << no_padding;

      const Result decrypted = RawDecrypt(encrypted.bytes, no_padding);
      ASSERT_TRUE(decrypted.ok);
      Bytes expected = plain;
      // DecryptData can't tell filler zeros from data: 20 plain bytes come back as 32, the last 12
      // of them zero. A caller using no_padding has to know the real length.
      if (no_padding) expected.resize(encrypted.bytes.size(), 0);  // the caller strips the zeros
      EXPECT_EQ(decrypted.bytes, expected) << length << " nopad " << no_padding;
    }
  }
}

TEST(Encryption, DerivedKeyVectors) {
  // Key and IV derived with EVP_BytesToKey(SHA-256) computed independently, the
  // cipher text then made with `openssl enc -K -iv`. The one-round vector is
  // also what `openssl enc -md sha256 -nosalt -pass pass:secret` writes.
  Bytes long_salt(1000);
  // The round count is the salt length modulo 256: 1000 - 3 * 256 = 232. EVP_BytesToKey reads just
  // eight salt bytes, so the rest of this salt matters through its length alone.
  for (std::size_t i = 0; i < long_salt.size(); ++i) long_salt[i] = static_cast<unsigned char>(i * 7);
  const Bytes salt8 = BytesOf("saltsalt");
  const struct {
    const char* name;
    const unsigned char* salt;
    std::size_t salt_length;  // its low 8 bits are the round count
    std::string cipher_hex;
  } cases[] = {
      {"no salt, one round", nullptr, 0, "7e449f89c609f55a1490d0c96cad0261"},
      {"no salt, count 1", nullptr, 1, "7e449f89c609f55a1490d0c96cad0261"},
      {"8-byte salt, 8 rounds", salt8.data(), salt8.size(), "fbb6f7883ddd079a5698c429f035b6ea"},
      {"1000-byte salt, 232 rounds", long_salt.data(), long_salt.size(), "e69a6417c07d9bbe6e5726a30ea91604"},
  };
  const Bytes password = BytesOf("secret");
  const Bytes plain = BytesOf("Attack at dawn!");
  for (const auto& c : cases) {
    // The plain text has 15 bytes, so padding adds a single byte and each cipher text is one
    // block. The two rows without a salt agree because a count of 0 runs one round, as a count of
    // 1 does.
    const Result encrypted = Crypt(true, EVP_sha256(), password, plain, c.salt, c.salt_length, false);
    ASSERT_TRUE(encrypted.ok) << c.name;
    EXPECT_EQ(ToHex(encrypted.bytes.data(), encrypted.bytes.size()), c.cipher_hex) << c.name;
    const Result decrypted = Crypt(false, EVP_sha256(), password, encrypted.bytes, c.salt, c.salt_length, false);
    ASSERT_TRUE(decrypted.ok) << c.name;
    EXPECT_EQ(decrypted.bytes, plain) << c.name;
  }
}

// Uses the overload with a separate round count, so the same 8-byte salt can run 3 or 8 rounds. At
// 8 rounds it must equal the form that reads the count from the length, and 0 again means one
// round.
TEST(Encryption, SaltAndRoundCountApart) {
  // Key and IV from EVP_BytesToKey(SHA-256) computed independently, the cipher
  // text made with `openssl enc -K -iv`; the 8-round row is the vector above.
  const Bytes salt8 = BytesOf("saltsalt");
  const Bytes short_salt = BytesOf("1234567");
  const struct {
    const char* name;
    const unsigned char* salt;
    std::size_t salt_length;
    unsigned rounds;
    bool ok;
    std::string cipher_hex;
  } cases[] = {
      {"8-byte salt, 3 rounds", salt8.data(), salt8.size(), 3, true, "2f2a8aae2d4ccc2295f1339594c39789"},
      {"8-byte salt, 8 rounds", salt8.data(), salt8.size(), 8, true, "fbb6f7883ddd079a5698c429f035b6ea"},
      {"no salt, 3 rounds", nullptr, 0, 3, true, "6c1068499e3b18405441d32bb1055ca6"},
      {"no salt, 0 rounds is one", nullptr, 0, 0, true, "7e449f89c609f55a1490d0c96cad0261"},
      {"salt shorter than 8 bytes", short_salt.data(), short_salt.size(), 3, false, ""},
  };
  const Bytes password = BytesOf("secret");
  const Bytes plain = BytesOf("Attack at dawn!");
  for (const auto& c : cases) {
    std::unique_ptr<unsigned char[]> out;
    std::size_t length = 0;
    const bool ok = EncryptData(EVP_aes_256_cbc(), EVP_sha256(), password.data(), password.size(), plain.data(),
                                plain.size(), out, length, c.salt, c.salt_length, c.rounds, false);
    ASSERT_EQ(ok, c.ok) << c.name;
    // A refused row has no cipher text to compare or decrypt.
    if (!ok) continue;
    EXPECT_EQ(ToHex(out.get(), length), c.cipher_hex) << c.name;
    std::unique_ptr<unsigned char[]> back;
    std::size_t back_length = 0;
    // Decryption needs the same salt and round count as encryption, since key and IV are derived
    // again from them.
    ASSERT_TRUE(DecryptData(EVP_aes_256_cbc(), EVP_sha256(), password.data(), password.size(), out.get(), length, back,
                            back_length, c.salt, c.salt_length, c.rounds, false))
        << c.name;
    EXPECT_EQ(Bytes(back.get(), back.get() + back_length), plain) << c.name;
  }
}

// A raw key or IV must have exactly the cipher's length; it is neither cut nor filled up. A
// password has no such fixed length, but its salt, when given, needs at least 8 bytes.
TEST(Encryption, RefusesWrongLengthsAndEmptyData) {
  const Bytes data = BytesOf("payload");
  const Bytes short_salt = BytesOf("1234567");
  const struct {
    const char* name;
    const EVP_MD* derivation;
    Bytes key;
    Bytes data;
    const unsigned char* iv_or_salt;
    std::size_t iv_or_salt_length;
  } cases[] = {
      {"key one byte short", nullptr, Bytes(kKey.begin(), kKey.end() - 1), data, kIv.data(), 16},
      {"key one byte long", nullptr,
       [] {
         Bytes k = kKey;
         k.push_back(0);
         return k;
       }(),
       data, kIv.data(), 16},
      {"no key", nullptr, Bytes(), data, kIv.data(), 16},
      {"IV one byte short", nullptr, kKey, data, kIv.data(), 15},
      {"IV one byte long", nullptr, kKey, data, kIv.data(), 17},
      {"salt shorter than 8 bytes", EVP_sha256(), BytesOf("secret"), data, short_salt.data(), short_salt.size()},
      {"empty data", nullptr, kKey, Bytes(), kIv.data(), 16},
  };
  for (const auto& c : cases) {
    for (bool encrypt : {true, false}) {
      // Starts from a non-null array, so the null check below proves that a refused call resets
      // the pointer.
      std::unique_ptr<unsigned char[]> out = std::make_unique<unsigned char[]>(4);
      std::size_t length = 7;
      const CryptCall call = encrypt ? CryptCall{EncryptData} : CryptCall{DecryptData};
      EXPECT_FALSE(call(EVP_aes_256_cbc(), c.derivation, c.key.data(), c.key.size(), c.data.data(), c.data.size(), out,
                        length, c.iv_or_salt, c.iv_or_salt_length, false))
          << c.name << (encrypt ? " (encrypt)" : " (decrypt)");
      EXPECT_EQ(out, nullptr) << c.name;
    }
  }
  std::unique_ptr<unsigned char[]> out;
  std::size_t length = 0;
  // A null data pointer is refused even though the length says 5.
  EXPECT_FALSE(EncryptData(EVP_aes_256_cbc(), nullptr, kKey.data(), kKey.size(), nullptr, 5, out, length, kIv.data(),
                           kIv.size(), false));
  // A cipher whose key is longer than the 32-byte key block.
  const Bytes xts_key(64, 1);
  EXPECT_FALSE(EncryptData(EVP_aes_256_xts(), nullptr, xts_key.data(), xts_key.size(), kKey.data(), 32, out, length,
                           kIv.data(), kIv.size(), false));
}

TEST(Encryption, DecryptionFailures) {
  // Zero bytes appended without padding do not form a valid padding.
  const Result unpadded = RawEncrypt(BytesOf("0123456789abcdef"), true);
  ASSERT_TRUE(unpadded.ok);
  // The last plain block is 16 zero bytes, while valid padding ends in a byte from 1 to 16, so the
  // padding check must fail.
  EXPECT_FALSE(RawDecrypt(unpadded.bytes, false).ok);

  // A cipher text that is not a whole number of blocks.
  const Result padded = RawEncrypt(BytesOf("0123456789"), false);
  ASSERT_TRUE(padded.ok);
  // Ten bytes are padded to 16, and dropping one leaves 15. CBC decrypts whole blocks, so this
  // fails with and without padding.
  const Bytes truncated(padded.bytes.begin(), padded.bytes.end() - 1);
  EXPECT_FALSE(RawDecrypt(truncated, false).ok);
  EXPECT_FALSE(RawDecrypt(truncated, true).ok);

  // The wrong key garbles the padding of this fixed cipher text.
  Bytes other_key = kKey;
  // Flips one key bit. Some wrong keys, roughly one in 256, yield a valid padding by chance, so
  // changing this key or cipher text could make the expectation fail.
  other_key[0] ^= 1;
  EXPECT_FALSE(
      RawDecrypt(FromHex("ce1cf3a4e3b87b139ba3cff10ace35b606d96b2e184bf22b73d31ba4be14d8c9"), false, other_key).ok);
}

// A null IV of length 0 is accepted, unlike one of 15 or 17 bytes, and must encrypt exactly like
// an explicit IV of 16 zero bytes.
TEST(Encryption, WithoutIvTheCipherStartsFromZeros) {
  const Bytes zero_iv(16, 0);
  const Bytes plain = BytesOf("no initialisation vector");
  const Result without_iv = Crypt(true, nullptr, kKey, plain, nullptr, 0, false);
  const Result zeroed = RawEncrypt(plain, false, kKey, zero_iv);
  ASSERT_TRUE(without_iv.ok);
  ASSERT_TRUE(zeroed.ok);
  EXPECT_EQ(without_iv.bytes, zeroed.bytes);
}

}  // namespace
}  // namespace NSquemot
