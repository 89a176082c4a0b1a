/*
 * Gives each OpenSSL object a unique_ptr whose stateless deleter calls the matching free function,
 * so early returns release it.
 */
#pragma once
// Owning handles for the OpenSSL objects that keys, certificates and
// signatures are made of.
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "foundation/tls/openssl_handles.h"

namespace vantorel {

// X509_free drops one reference, so a handle must hold its own; a pointer borrowed from a get0
// call must not be wrapped.
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
// X509_add_ext stores a copy, so the handle still frees its extension after adding it.
struct X509ExtensionFree {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
// Frees r and s too: pointers from ECDSA_SIG_get0 end with the handle.
struct EcdsaSignatureFree {
  void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
struct BignumFree {
  void operator()(BIGNUM* number) const { BN_free(number); }
};

using EvpPkey = std::unique_ptr<EVP_PKEY, NSquemot::EvpPkeyFree>;
using X509Certificate = std::unique_ptr<X509, X509Free>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextFree>;
using X509Extension = std::unique_ptr<X509_EXTENSION, X509ExtensionFree>;
using EcdsaSignature = std::unique_ptr<ECDSA_SIG, EcdsaSignatureFree>;
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

}  // namespace vantorel
