/*
 * Thin wrappers over OpenSSL's object name table and extension stacks.
 */
#include "foundation/tls/openssl_objects.h"

#include <openssl/objects.h>

namespace NSquemot {

const char* NidShortName(int nid) { return OBJ_nid2sn(nid); }

bool PushX509Extension(STACK_OF(X509_EXTENSION) * stack, X509_EXTENSION* extension) {
  // The push returns the new element count, so zero or less means nothing was added.
  return stack != nullptr && sk_X509_EXTENSION_push(stack, extension) > 0;
}

void FreeX509ExtensionStack(STACK_OF(X509_EXTENSION) * stack) {
  sk_X509_EXTENSION_pop_free(stack, X509_EXTENSION_free);
}

}  // namespace NSquemot
