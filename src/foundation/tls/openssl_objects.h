#pragma once
// Small OpenSSL helpers for the certificate code: object short names and
// stacks of X.509 extensions.
#include <openssl/x509.h>

#include <memory>

namespace NSquemot {

// The short name of an object identifier ("prime256v1", "SHA256"), or null
// for an unknown one.
const char* NidShortName(int nid);

// Appends `extension`; on success the stack owns it. False when the stack
// could not grow (the caller still owns the extension then).
[[nodiscard]] bool PushX509Extension(STACK_OF(X509_EXTENSION) * stack, X509_EXTENSION* extension);
// Frees the stack and every extension on it.
void FreeX509ExtensionStack(STACK_OF(X509_EXTENSION) * stack);

struct X509ExtensionStackFree {
  void operator()(STACK_OF(X509_EXTENSION) * stack) const { FreeX509ExtensionStack(stack); }
};
using X509ExtensionStack = std::unique_ptr<STACK_OF(X509_EXTENSION), X509ExtensionStackFree>;

}  // namespace NSquemot
