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

// Sets the engine's process-wide parts up once (the parser, the EXSLT and
// msxsl functions, the loader and the default security profile); every
// function below calls it.
void PrepareXsltEngine();

// Reads and compiles the stylesheet file `path` (UTF-8) in the security
// profile, reading included files only below `root`; with `declared_names`,
// collects the name of every top-level param and variable once. Null when
// the file cannot be read or compiled, or holds msxsl:script (logged to
// `log` when given).
XsltStylesheetHolder LoadXslTemplate(const std::string& path, std::string_view root,
                                     std::vector<std::string>* declared_names, NSquemot::GeneralLog* log);

// One parameter, passed as a string (never evaluated).
using XsltParameter = std::pair<std::string, std::string>;

struct XsltApplyResult {
  bool input_read = false;  // the input parsed as XML
  bool done = false;        // the transformation completed
  std::string error;        // what the engine reported, when anything
};

// Transforms the XML read from `input` (consumed) with `stylesheet`,
// appending the output to `output` as UTF-8; with `skip_declaration` an XML
// declaration at its start (and the line break after it) is left out.
// Reads only below `root`. A failed run keeps what was written before the
// failure.
XsltApplyResult ApplyStylesheet(xsltStylesheet& stylesheet, NSquemot::Buffer& input, NSquemot::Buffer& output,
                                const std::vector<XsltParameter>& parameters, std::string_view root,
                                bool skip_declaration);

}  // namespace vantorel
