#pragma once
// encrypt, decrypt, cnthash and convert: one branch that reads data from the
// `data` attribute or the element's content, decodes it by its input
// format, encrypts, decrypts, digests or keeps it, runs the result through
// the output chain and answers one element of the action's name.
//
// Keys and IVs live only in wiped blocks (secret_bytes.h) and never reach a
// log. A result the chain did not leave as base64, hex, url, xml or (in the
// content form) json is escaped in the reply, malformed UTF-8 becoming
// U+FFFD, so the reply always parses.
#include "actions/action_registry.h"

namespace vantorel {

// Registers the four names; false when one had a handler already.
[[nodiscard]] bool RegisterCryptoActions(ActionRegistry& registry);

void RunCryptoAction(ActionCall& call);

}  // namespace vantorel
