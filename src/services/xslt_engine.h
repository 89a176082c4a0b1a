#pragma once
// The XSLT engine under the stylesheet cache: libxslt with the security
// profile every stylesheet of the server runs in. Stylesheets and the
// documents they read load without network access, DTD loading or entity
// substitution; a transformation may read files only below its root folder
// (the web root) and may write none, create no folder and reach no network.
// msxsl:node-set is the node-set function; msxsl:script has no engine and
// fails to load.
#include <libxslt/xsltInternals.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/xslt_handles.h"

namespace NSquemot {
class Buffer;
class GeneralLog;
}  // namespace NSquemot

namespace vantorel {

// A stylesheet file with msxsl:script blocks: the message names the file.
inline constexpr uint32_t kMsgStylesheetScriptRefused = 1003120;

// Parser options of every document the engine reads: no network, no DTD
// loading, no entity substitution, no reports to standard error.
inline constexpr int kXsltReadOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Element nesting a document read by the engine may reach: libxml2's own
// bound without XML_PARSE_HUGE; a deeper document does not parse.
inline constexpr int kXsltInputDepthLimit = 256;

// Sets the engine's process-wide parts up once (the parser, the EXSLT and
// msxsl functions, the loader, the report collector and the default
// security profile). The program calls it at start-up before any other
// thread runs; every function below calls it too.
void PrepareXsltEngine();

// Reads and compiles the stylesheet file `path` (UTF-8) in the security
// profile, reading included and imported files only below `root`; with
// `declared_names`, collects the name of every top-level param and variable
// once. Null when the file cannot be read or compiled, or holds msxsl:script
// (logged to `log` when given); then `report`, when given, holds what the
// engine said.
XsltStylesheetHolder LoadXslTemplate(const std::string& path, std::string_view root,
                                     std::vector<std::string>* declared_names, NSquemot::GeneralLog* log,
                                     std::string* report = nullptr);

// Compiles a stylesheet document (taken) reading included and imported
// files only below `root` (none when empty). Null when it does not compile
// or the engine counted errors; `report` then holds what the engine said.
XsltStylesheetHolder CompileXsltDocument(XmlDocumentHolder document, std::string_view root, std::string& report);

// One parameter, passed as a string (never evaluated).
using XsltParameter = std::pair<std::string, std::string>;

struct XsltApplyResult {
  bool input_read = false;  // the input parsed as XML
  bool done = false;        // the transformation completed
  std::string error;        // what the engine reported, when anything
};

// Parses a transformation's input (consumed) without network access, DTD
// loading or entity substitution, within the nesting bound, and removes the
// text nodes of whitespace only outside xml:space="preserve". Null when it
// does not parse; `error` then holds the parser's report.
XmlDocumentHolder ParseXsltInput(NSquemot::Buffer& input, std::string& error);

// How one run is confined: reads only below `root` (none when empty); an
// untrusted run also has no document() and no extension function but the
// node-set ones (msxsl: and exsl:).
struct XsltRunProfile {
  std::string_view root;
  bool untrusted = false;
};

// Transforms `input` with `stylesheet` under `profile`, appending UTF-8 to
// `output` as ApplyStylesheet does.
XsltApplyResult TransformXmlDocument(xsltStylesheet& stylesheet, xmlDoc& input, NSquemot::Buffer& output,
                                     const std::vector<XsltParameter>& parameters, const XsltRunProfile& profile,
                                     bool skip_declaration);

// While it lives, what libxslt and libxml2 report on this thread (the
// process-wide report function hands it to the thread that caused it) is
// appended to `text`, up to a bound.
class XsltReportCollector {
 public:
  explicit XsltReportCollector(std::string& text);
  ~XsltReportCollector();
  XsltReportCollector(const XsltReportCollector&) = delete;
  XsltReportCollector& operator=(const XsltReportCollector&) = delete;

 private:
  std::string* previous_;
};

// Transforms the XML read from `input` (consumed, see ParseXsltInput) with
// `stylesheet`, appending the output to `output` as UTF-8 whatever the
// stylesheet's output encoding; with `skip_declaration` an XML declaration
// at its start (and the line break after it) is left out. Reads only below
// `root`. A failed run keeps what was written before the failure.
XsltApplyResult ApplyStylesheet(xsltStylesheet& stylesheet, NSquemot::Buffer& input, NSquemot::Buffer& output,
                                const std::vector<XsltParameter>& parameters, std::string_view root,
                                bool skip_declaration);
// The same over a document the caller parsed already, which the run may
// change (xsl:strip-space) but does not take.
XsltApplyResult ApplyStylesheet(xsltStylesheet& stylesheet, xmlDoc& input, NSquemot::Buffer& output,
                                const std::vector<XsltParameter>& parameters, std::string_view root,
                                bool skip_declaration);

}  // namespace vantorel
