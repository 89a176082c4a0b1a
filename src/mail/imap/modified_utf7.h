#pragma once
// The modified UTF-7 of IMAP mailbox names (RFC 3501, section 5.1.3): printable
// ASCII stands for itself, "&-" for '&', and any other run of UTF-16 units is
// '&', their big-endian bytes in Base64 with ',' in place of '/' and no
// padding, then '-'.
#include <string>
#include <string_view>

namespace vantorel {

// Decodes a mailbox name as a server lists it. Nothing is refused: an '&'
// without a closing '-', or one whose segment is not modified Base64 of
// whole UTF-16 units, keeps its characters as they stand, so that no listed
// name is lost. Bytes outside a segment become one unit each.
std::u16string DecodeModifiedUtf7(std::string_view name);

// Encodes `name` for a command that names a mailbox; the decoder gives it
// back unchanged.
std::string EncodeModifiedUtf7(std::u16string_view name);

// The decoded form of a listed mailbox name: modified UTF-7 decoded, led by
// '/' and with '/' between levels. A name that begins with `delimiter` has
// that character turned into the leading '/'; `delimiter` 0 (not known yet)
// changes nothing but the lead.
std::u16string DecodeMailboxName(std::string_view server_name, char delimiter);

}  // namespace vantorel
