#pragma once
// A stylesheet service and a transform host for the pipeline's tests. The
// stylesheets are named by what they do, under the web root "/web/":
//   copy.xsl     the input unchanged, declares x and y ("refuse" as a
//                value is refused by the processor);
//   wrap.xsl     "<w>" + the input + "</w>";
//   empty.xsl    nothing;
//   text.xsl     text without markup;
//   again.xsl    a request that runs this very transform again, one level
//                deeper;
//   failing.xsl  a failed transformation;
//   broken.xsl   a stylesheet that does not load, as every other name.
// Names holding "missing" resolve to no file; with the virtual directories
// on, "virt/NAME" maps to "/web/NAME".
#include <string>
#include <utility>
#include <vector>

#include "actions/transform_services.h"
#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "services/actions/transform_action.h"
#include "support/null_transform_services.h"

namespace vantorel::test_support {

inline constexpr char kAgainRequest[] =
    "<request><transform><steps><perform-transform xslt=\"again.xsl\"/>"
    "<perform-request stop-on-error=\"true\"/></steps></transform></request>";

class FakeStylesheets final : public NullTransformServices {
 public:
  bool ResolveStylesheetPath(const NSquemot::RequestContext& /*caller*/, std::u16string_view name,
                             std::u16string& path) override {
    if (name.find(u"missing") != std::u16string_view::npos) return false;
    path = u"/web/" + std::u16string(name.starts_with(u'/') ? name.substr(1) : name);
    return true;
  }

  bool RunStylesheet(StylesheetRun& run, NSquemot::Buffer& input, NSquemot::Buffer& output,
                     NSquemot::GeneralLog* /*log*/) override {
    const std::string path = NSquemot::ToUtf8(run.path);
    std::string call = path;
    for (const StylesheetParameter& parameter : run.parameters) {
      call += " " + std::string(parameter.name) + "=" + std::string(parameter.value);
    }
    calls.push_back(call);
    const std::string name = path.starts_with("/web/") ? path.substr(5) : std::string();
    if (name == "broken.xsl" || !Known(name)) {
      run.failure = StylesheetFailure::kTemplate;
      run.message = "Transformation was called with empty parameter.";
      return false;
    }
    run.template_name = name;
    bool whole = true;
    for (std::size_t i = 0; i < run.parameters.size(); ++i) {
      const StylesheetParameter& parameter = run.parameters[i];
      const bool declared = parameter.name == "x" || parameter.name == "y";
      const bool refused = declared && parameter.value == "refuse";
      if (declared && !refused) continue;
      whole = false;
      if (run.stop_on_parameter_error) {
        run.failure = declared ? StylesheetFailure::kParameter : StylesheetFailure::kUndeclaredParameter;
        run.failed_parameter = i;
        if (refused) run.message = "The parameter was refused.";
        return false;
      }
      ++run.skipped_parameters;
    }
    if (name == "copy.xsl") {
      output.AppendBuffer(input);
    } else if (name == "wrap.xsl") {
      output.AppendText("<w>");
      output.AppendBuffer(input);
      output.AppendText("</w>");
    } else if (name == "text.xsl") {
      output.AppendText("just text");
    } else if (name == "again.xsl") {
      output.AppendText(kAgainRequest);
    } else if (name == "failing.xsl") {
      run.failure = StylesheetFailure::kTransform;
      run.message = "An error occurred during transformation.";
      return false;
    }
    return whole;
  }

  std::vector<std::string> calls;

 private:
  static bool Known(const std::string& name) {
    for (const char* known : {"copy.xsl", "wrap.xsl", "empty.xsl", "text.xsl", "again.xsl", "failing.xsl"}) {
      if (name == known) return true;
    }
    return false;
  }
};

class FakeTransformHost final : public TransformHost {
 public:
  TransformServices& TransformStylesheets() override { return stylesheets; }
  bool TransformInVirtualDirectories() const override { return virtual_directories; }
  bool MapTransformUrl(std::u16string_view url, const UserEntry* /*caller*/, std::u16string& path) override {
    mapped.push_back(NSquemot::ToUtf8(url));
    if (!url.starts_with(u"virt/")) return false;
    path = u"/web/" + std::u16string(url.substr(5));
    return true;
  }

  FakeStylesheets stylesheets;
  bool virtual_directories = false;
  std::vector<std::string> mapped;
};

}  // namespace vantorel::test_support
