/*
 * Compiles stylesheet text held in memory and runs the result over an XML input under a restricted
 * profile. CompileStylesheetText parses the text, walks the tree for refused constructs and only
 * then hands the document to the shared engine; the compiled form lands in UntrustedStylesheet,
 * the only thing that passes from compiling to running. ApplyUntrustedStylesheet needs that form,
 * parses the input and transforms it.
 */
#include "services/xslt_untrusted.h"

#include <libxml/parser.h>
#include <libxslt/xslt.h>

#include <climits>

#include "foundation/buffer/buffer.h"

namespace vantorel {
namespace {

constexpr char kUntrustedMsxslNamespace[] = "urn:schemas-microsoft-com:xslt";

// Compares the namespace URI, not the prefix, so an element counts whatever prefix the author
// bound to XSLT.
bool IsXslElement(const xmlNode* node, const char* name) {
  return node->ns != nullptr && xmlStrEqual(node->ns->href, XSLT_NAMESPACE) && xmlStrEqual(node->name, BAD_CAST name);
}

// Declaring extension prefixes is the only way to reach extension elements
// (exsl:document, func:function and the like).
bool DeclaresExtensions(const xmlNode* element) {
  for (const xmlAttr* attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
    if (!xmlStrEqual(attribute->name, BAD_CAST "extension-element-prefixes")) continue;
    // The attribute is unprefixed on xsl:stylesheet and carries the XSLT namespace on a literal
    // result element. An unprefixed one counts on other elements too.
    if (attribute->ns == nullptr || xmlStrEqual(attribute->ns->href, XSLT_NAMESPACE)) return true;
  }
  return false;
}

// The first refused construct below `element`, or null. Depth is the
// parser's nesting bound.
const char* RefusedConstruct(const xmlNode* element) {
  if (IsXslElement(element, "include")) return "xsl:include is refused";
  if (IsXslElement(element, "import")) return "xsl:import is refused";
  if (IsXslElement(element, "document")) return "xsl:document is refused";
  if (element->ns != nullptr && xmlStrEqual(element->ns->href, BAD_CAST kUntrustedMsxslNamespace) &&
      xmlStrEqual(element->name, BAD_CAST "script")) {
    return "msxsl:script is refused";
  }
  if (DeclaresExtensions(element)) return "extension elements are refused";
  for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (const char* refused = RefusedConstruct(child)) return refused;
  }
  return nullptr;
}

}  // namespace

bool CompileStylesheetText(std::string_view text, UntrustedStylesheet& compiled, std::string& reason) {
  PrepareXsltEngine();
  // Reset first, so that a failed compile leaves no earlier stylesheet behind in a reused object.
  compiled.stylesheet_.reset();
  reason.clear();
  // xmlReadMemory takes the length as an int; a larger size would not survive the cast.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    reason = "the stylesheet is too large";
    return false;
  }
  // Clears the error of an earlier parse, so that the message read after a failure belongs to this
  // text.
  xmlResetLastError();
  // No URL: nothing resolves against a base path.
  XmlDocumentHolder document(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, kXsltReadOptions));
  if (document == nullptr) {
    const xmlError* error = xmlGetLastError();
    reason = error != nullptr && error->message != nullptr ? error->message : "the stylesheet does not parse";
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    return false;
  }
  const xmlNode* top = xmlDocGetRootElement(document.get());
  // The walk has to come before the compile, since libxslt loads the targets of xsl:include and
  // xsl:import while it compiles.
  if (const char* refused = top != nullptr ? RefusedConstruct(top) : "the stylesheet is empty") {
    reason = refused;
    return false;
  }
  // The document is given away here, so neither it nor top may be used afterwards.
  compiled.stylesheet_ = CompileXsltDocument(std::move(document), {}, reason);
  if (compiled.stylesheet_ != nullptr) return true;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  if (reason.empty()) reason = "the stylesheet does not compile";
  return false;
}

XsltApplyResult ApplyUntrustedStylesheet(const UntrustedStylesheet& stylesheet, NSquemot::Buffer& input,
                                         NSquemot::Buffer& output, const std::vector<XsltParameter>& parameters,
                                         bool skip_declaration) {
  XsltApplyResult result;
  // Without a compiled stylesheet the default result goes back and the input is not read.
  if (stylesheet.stylesheet_ == nullptr) return result;
  const XmlDocumentHolder source = ParseXsltInput(input, result.error);
  if (source == nullptr) return result;
  return TransformXmlDocument(*stylesheet.stylesheet_, *source, output, parameters, XsltRunProfile{{}, true},
                              skip_declaration);
}

}  // namespace vantorel
