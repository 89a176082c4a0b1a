// Fuzzer input as the input of the stylesheets a request may run: an
// identity copy, an XML output in UTF-16 with its declaration, and a
// document() of the input's own text. The output, taken from Buffer
// segments, is UTF-8 without a declaration and parses again when the input
// did.
#include <libxml/parser.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/buffer/buffer.h"
#include "fuzz_expect.h"
#include "services/xslt_engine.h"

namespace {

struct FuzzStylesheets {
  FuzzStylesheets() {
    char pattern[] = "/tmp/vantorel-xslt-fuzz-XXXXXX";
    root = mkdtemp(pattern) != nullptr ? std::string(pattern) + "/" : std::string("/nonexistent/");
    const char* const texts[] = {
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:template match='@*|node()'><xsl:copy><xsl:apply-templates select='@*|node()'/></xsl:copy>"
        "</xsl:template></xsl:stylesheet>",
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:output encoding='UTF-16'/><xsl:template match='/'><r><xsl:value-of select='.'/>"
        "<xsl:for-each select='//@*'><a n='{name()}'><xsl:value-of select='.'/></a></xsl:for-each></r>"
        "</xsl:template></xsl:stylesheet>",
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:template match='/'><r><xsl:copy-of select=\"document(string(/*))\"/></r></xsl:template>"
        "</xsl:stylesheet>",
    };
    int i = 0;
    for (const char* text : texts) {
      const std::string path = root + "s" + std::to_string(i++) + ".xsl";
      std::ofstream(path) << text;
      stylesheets.push_back(vantorel::LoadXslTemplate(path, root, nullptr, nullptr));
      Expect(stylesheets.back() != nullptr, "a fixture stylesheet did not compile");
    }
  }
  ~FuzzStylesheets() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  FuzzStylesheets(const FuzzStylesheets&) = delete;
  FuzzStylesheets& operator=(const FuzzStylesheets&) = delete;

  std::string root;
  std::vector<vantorel::XsltStylesheetHolder> stylesheets;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzStylesheets fixture_files;
  FuzzStylesheets* const fixtures = &fixture_files;
  const auto* bytes = reinterpret_cast<const char*>(data);
  const xmlDocPtr parsed = xmlReadMemory(bytes, static_cast<int>(size), nullptr, nullptr, vantorel::kXsltReadOptions);
  const bool well_formed = parsed != nullptr;
  xmlFreeDoc(parsed);
  for (size_t which = 0; which < fixtures->stylesheets.size(); ++which) {
    const vantorel::XsltStylesheetHolder& stylesheet = fixtures->stylesheets[which];
    // Split over segments, as a request's data arrives.
    NSquemot::Buffer input;
    const size_t half = size / 2;
    if (half > 0) (void)input.AppendCopy(bytes, static_cast<int64_t>(half));
    if (size > half) (void)input.AppendCopy(bytes + half, static_cast<int64_t>(size - half));
    NSquemot::Buffer output;
    const vantorel::XsltApplyResult result =
        vantorel::ApplyStylesheet(*stylesheet, input, output, {{"p", std::string(bytes, size)}}, fixtures->root, true);
    Expect(result.input_read == well_formed, "the input was judged unlike libxml2 judges it");
    std::string text;
    (void)output.MoveToStdString(text);
    // A declaration, not a processing instruction whose target begins
    // "xml" (which the copy keeps).
    const bool declared = text.rfind("<?xml", 0) == 0 &&
                          (text.size() == 5 || std::string_view(" \t\r\n?").find(text[5]) != std::string_view::npos);
    Expect(!declared, "the declaration was left in the output");
    // The copy keeps what the input held (entity references among it); the
    // other two wrap their result in one element of their own.
    if (which == 0 || !result.done || text.empty()) continue;
    const xmlDocPtr again =
        xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", vantorel::kXsltReadOptions);
    Expect(again != nullptr, "the output does not parse");
    xmlFreeDoc(again);
  }
  return 0;
}
