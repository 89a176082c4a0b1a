#include "certificates/keys/jws_signature.h"

namespace vantorel {

bool SignForJws(const void*, std::size_t, EVP_PKEY*, const EVP_MD*, unsigned char*, std::size_t&) { return false; }

}  // namespace vantorel
