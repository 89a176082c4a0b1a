/*
 * Builds the opening of a save error reply as text, with the attributes in a fixed order and each
 * value escaped on its way in.
 */
#include "definitions/xml/save_result_reply.h"

#include "foundation/encoding/xml_escape.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

void AppendAttribute(std::string& out, std::string_view name, std::string value) {
  // Escaped in place, which is why `value` is taken by copy; `name` goes in unescaped.
  NSquemot::XmlEscape(value);
  out.append(" ").append(name).append("=\"").append(value).append("\"");
}

}  // namespace

std::string SaveResultErrorStart(const SaveContext& save, std::string_view detail) {
  std::string out = "<save-result";
  AppendAttribute(out, "type", "error");
  AppendAttribute(out, "doc-type", NSquemot::ToUtf8(save.type_name));
  AppendAttribute(out, "dkey", NSquemot::ToUtf8(save.dkey));
  AppendAttribute(out, "orig-dkey", NSquemot::ToUtf8(save.orig_dkey));
  AppendAttribute(out, "detail", std::string(detail));
  return out;
}

}  // namespace vantorel
