#pragma once
// Owning holders of the libxml2 and libxslt objects the services keep. A
// compiled stylesheet owns the document it was compiled from, so only the
// stylesheet holder frees it.
#include <libxml/tree.h>
#include <libxslt/xsltInternals.h>

#include <memory>
#include <string>

namespace vantorel {

struct XmlDocumentFree {
  void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct XsltStylesheetFree {
  void operator()(xsltStylesheet* stylesheet) const { xsltFreeStylesheet(stylesheet); }
};

using XmlDocumentHolder = std::unique_ptr<xmlDoc, XmlDocumentFree>;
using XsltStylesheetHolder = std::unique_ptr<xsltStylesheet, XsltStylesheetFree>;

// Reads an XML file without network access; null when it cannot be read or
// is not well-formed.
XmlDocumentHolder ReadXmlFile(const std::string& path);
// Reads and compiles a stylesheet file; null on failure. The compiled
// stylesheet owns its document.
XsltStylesheetHolder CompileStylesheetFile(const std::string& path);

}  // namespace vantorel
