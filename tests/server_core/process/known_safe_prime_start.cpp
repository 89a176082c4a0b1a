// Loaded into the program under test (LD_PRELOAD) by the generate-switch
// test. OpenSSL's search for a 2048-bit safe prime starts from a random odd
// number and walks up to the next safe prime of the generator's residue
// class: from seconds to many minutes on a busy machine, none of it our
// code. This library hands that search a start that is itself a safe prime
// congruent to 59 modulo 60 (the class generator five asks for), so the
// search ends at its first candidate. The rest still runs for real: the
// program's request (type, size, generator), OpenSSL's sieve and its
// primality tests of p and (p-1)/2, and the file the program writes. Every
// other random number comes from OpenSSL's own function.
#include <dlfcn.h>
#include <openssl/bn.h>

namespace {

constexpr int kKnownPrimeBits = 2048;
// Made once with "openssl dhparam -5 2048"; it passes "openssl dhparam -check".
constexpr char kKnownSafePrime[] =
    "ba648b907c2227c1039b1f263ba3d164c4c0cde56b3e4b9943050a45559730c4"
    "be789f3abed3dcee2f7856fa0acdec3bb5db6c72142d719122ab988386fbd647"
    "352855e33fe9f813175a8a1a38debf8a222af6f4454ce1529d983e12f061059a"
    "b4aefd0aeba89f7f2ff2dcd54273b4649c02c510c3efe8bf12791f9f34491799"
    "bc6526e0b5b1433ce1f12dfa3dc5cc2c93361f1b0839a3375c2e77389e4b6f97"
    "9f8719572ed909fb976a1912962eac467373d797ad307c69f86019b3b7672e1b"
    "bcfcfb96c5db2cf265984e421c027df88794fbd2dce283839e9ebdab327b53e0"
    "6ad02b8150fd8ee3c253b1af79b3902e9bba5d5acb11dc7ec651f6e1aa392f03";

using RandomNumber = int (*)(BIGNUM*, int, int, int, unsigned int, BN_CTX*);

}  // namespace

// The safe-prime search draws its start here: a number of the prime's size
// with the top bit set and odd. The parameter names are OpenSSL's.
extern "C" int BN_rand_ex(BIGNUM* rnd, int bits, int top, int bottom, unsigned int strength, BN_CTX* ctx) {
  if (bits == kKnownPrimeBits && top == BN_RAND_TOP_ONE && bottom == BN_RAND_BOTTOM_ODD) {
    return BN_hex2bn(&rnd, kKnownSafePrime) != 0 ? 1 : 0;
  }
  static const auto library_function = reinterpret_cast<RandomNumber>(dlsym(RTLD_NEXT, "BN_rand_ex"));
  return library_function != nullptr ? library_function(rnd, bits, top, bottom, strength, ctx) : 0;
}
