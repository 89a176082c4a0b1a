#pragma once
// The formats a service call's input comes in. A call has one of them (0
// while none is known); a service's accepted input formats are a set.
#include <cstdint>
#include <string_view>

namespace vantorel {

using ProtocolFormat = uint16_t;

inline constexpr ProtocolFormat kFormatSoap = 0x0001;
inline constexpr ProtocolFormat kFormatJsonWsp = 0x0002;
inline constexpr ProtocolFormat kFormatJsonRpc = 0x0004;
inline constexpr ProtocolFormat kFormatJson = 0x0008;
inline constexpr ProtocolFormat kFormatCsv = 0x0010;
inline constexpr ProtocolFormat kFormatTxt = 0x0020;
inline constexpr ProtocolFormat kFormatXml = 0x0040;
inline constexpr ProtocolFormat kFormatEmpty = 0x0080;
inline constexpr ProtocolFormat kFormatBin = 0x0100;
inline constexpr ProtocolFormat kFormatForm = 0x0200;
// Marks an accepted set of a service whose definition names no formats.
inline constexpr ProtocolFormat kFormatUndeclared = 0x8000;

// The name a fault template receives for a call's format: one of the single
// format bits, or "unknown" for csv, form, none and combinations.
std::string_view ProtocolFormatName(ProtocolFormat format);

}  // namespace vantorel
