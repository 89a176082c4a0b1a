#pragma once
// A web root in a temporary folder with the shared transforms folder, a
// stylesheet cache over it and a service registry, for the tests of service
// definitions, the registry and faults.
#include <filesystem>
#include <memory>
#include <string>

#include "captured_log.h"
#include "foundation/text/utf.h"
#include "service_test_support.h"
#include "services/service_registry.h"
#include "services/xslt_template_cache.h"
#include "temporary_directory.h"

namespace vantorel::test_support {

inline constexpr char kPlainStylesheet[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:template match=\"/\"><out/></xsl:template></xsl:stylesheet>";

// A stylesheet that writes `body` (XSLT template content).
inline std::string StylesheetWriting(const std::string& body, const std::string& parameters = "") {
  return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">" + parameters +
         "<xsl:output method=\"xml\" omit-xml-declaration=\"yes\"/><xsl:template match=\"/\">" + body +
         "</xsl:template></xsl:stylesheet>";
}

class RegistryContext final : public ServiceContext {
 public:
  XsltTemplateCache* TemplateCache() override { return cache; }
  ActionHost* ServiceActionHost() override { return action_host; }
  XsltTemplateCache* cache = nullptr;
  ActionHost* action_host = nullptr;  // none: a call's actions requests fail
};

class RegistryWorld {
 public:
  // With `shared`, the three shared templates are written; with `fault`
  // also soap-unifault.xml.
  explicit RegistryWorld(bool shared = true, bool fault = true, uint32_t threshold = 7200) {
    instance.web_root = NSquemot::ToUtf16(web.path());
    if (shared) {
      for (const char* name : {"extract-soap.xsl", "final-soap.xsl", "soap-error.xsl"}) Shared(name, kPlainStylesheet);
    }
    if (fault) Shared("soap-unifault.xml", "<fault>shared</fault>");
    cache = std::make_unique<XsltTemplateCache>(instance, 0);
    context.cache = cache.get();
    registry = std::make_unique<ServiceRegistry>(instance, context, threshold, log);
  }
  ~RegistryWorld() {
    registry.reset();
    cache.reset();
  }

  std::string SharedFolder() const { return web.path() + "/shared/actions/_transforms/"; }
  // Writes a file below the shared transforms folder.
  std::string Shared(const std::string& name, const std::string& content) const {
    const std::string path = SharedFolder() + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return web.Write(path.substr(web.path().size() + 1), content);
  }

  TemporaryDirectory web;
  TestServiceInstance instance;
  RegistryContext context;
  CapturedLog log;
  std::unique_ptr<XsltTemplateCache> cache;
  std::unique_ptr<ServiceRegistry> registry;
};

}  // namespace vantorel::test_support
