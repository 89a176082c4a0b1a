#include "services/xslt_handles.h"

#include <libxml/parser.h>
#include <libxslt/xslt.h>

namespace vantorel {

XmlDocumentHolder ReadXmlFile(const std::string& path) {
  return XmlDocumentHolder(
      xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR));
}

XsltStylesheetHolder CompileStylesheetFile(const std::string& path) {
  XmlDocumentHolder document = ReadXmlFile(path);
  if (document == nullptr) return nullptr;
  XsltStylesheetHolder stylesheet(xsltParseStylesheetDoc(document.get()));
  // Compiled, the stylesheet owns the document; a refused one leaves it ours.
  if (stylesheet != nullptr) (void)document.release();
  return stylesheet;
}

}  // namespace vantorel
