#include "certificates/keys/jwk.h"

namespace vantorel {

bool WriteJwk(const EVP_PKEY*, std::string& text) {
  text.clear();
  return false;
}

bool MakeJwk(const EVP_PKEY*, std::unique_ptr<char[]>&, std::size_t& length) {
  length = 0;
  return false;
}

int JwkThumbprint(char*, const char*, std::ptrdiff_t) { return 0; }

}  // namespace vantorel
