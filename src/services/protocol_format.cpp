/*
 * Turns a call's format into the word for fault templates, masking the undeclared mark off first:
 * 0x8008 still gives "json", while 0x0048, two formats at once, gives "unknown".
 */
#include "services/protocol_format.h"

namespace vantorel {

std::string_view ProtocolFormatName(ProtocolFormat format) {
  switch (static_cast<ProtocolFormat>(format & ~kFormatUndeclared)) {
    case kFormatSoap:
      return "soap";
    case kFormatJsonWsp:
      return "jsonwsp";
    case kFormatJsonRpc:
      return "jsonrpc";
    case kFormatJson:
      return "json";
    case kFormatTxt:
      return "txt";
    case kFormatXml:
      return "xml";
    case kFormatEmpty:
      return "empty";
    case kFormatBin:
      return "bin";
    default:
      return "unknown";
  }
}

}  // namespace vantorel
