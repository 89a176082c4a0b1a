#pragma once
// Stylesheets that are no server file, written by users who may not run
// code on the server (the export job's own stylesheet). They compile from
// memory with no base path, and neither compile nor run reads or writes a
// file or reaches the network: xsl:include, xsl:import, xsl:document,
// extension elements and msxsl:script are refused at compile time;
// document() and every extension function but msxsl:node-set and
// exsl:node-set fail the run.
#include <string>
#include <string_view>
#include <vector>

#include "services/xslt_engine.h"

namespace NSquemot {
class Buffer;
}  // namespace NSquemot

namespace vantorel {

class UntrustedStylesheet {
 public:
  bool compiled() const { return stylesheet_ != nullptr; }

 private:
  friend bool CompileStylesheetText(std::string_view text, UntrustedStylesheet& compiled, std::string& reason);
  friend XsltApplyResult ApplyUntrustedStylesheet(const UntrustedStylesheet& stylesheet, NSquemot::Buffer& input,
                                                  NSquemot::Buffer& output,
                                                  const std::vector<XsltParameter>& parameters, bool skip_declaration);
  XsltStylesheetHolder stylesheet_;
};

// Compiles `text` (UTF-8) into `compiled`; false with the reason when it does
// not parse, does not compile or asks for what the profile refuses.
[[nodiscard]] bool CompileStylesheetText(std::string_view text, UntrustedStylesheet& compiled, std::string& reason);

// Transforms the XML read from `input` (consumed) as ApplyStylesheet does,
// in the untrusted profile; a refused function fails the run.
XsltApplyResult ApplyUntrustedStylesheet(const UntrustedStylesheet& stylesheet, NSquemot::Buffer& input,
                                         NSquemot::Buffer& output, const std::vector<XsltParameter>& parameters,
                                         bool skip_declaration);

}  // namespace vantorel
