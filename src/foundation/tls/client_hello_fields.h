#pragma once
// Readers of the two client-hello extensions the server decides on before
// the handshake goes on: server_name (RFC 6066 section 3) and
// application_layer_protocol_negotiation (RFC 7301). Both take the bytes of
// the extension's body as the client sent them, so they are written for
// hostile input: every length is checked against what is left.
#include <cstddef>
#include <string_view>

namespace NSquemot {

// The first host_name entry of a server_name body; empty when the body is
// malformed, holds no host name, or the name holds a NUL byte or is longer
// than 255 bytes.
std::string_view ReadServerName(const unsigned char* body, std::size_t length);

// The protocol list of an ALPN body (its length-prefixed entries, without the
// list's own length); empty when the body is malformed or an entry is empty.
std::string_view ReadAlpnProtocols(const unsigned char* body, std::size_t length);

// True when the wire-form list holds `protocol` exactly.
bool AlpnListOffers(std::string_view protocols, std::string_view protocol);

}  // namespace NSquemot
