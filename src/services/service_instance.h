#pragma once
// What the service subsystem reads of the instance that runs it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace NSquemot {
class GeneralLog;
}  // namespace NSquemot

namespace vantorel {

class ActionHost;
class InternPool;
class ServerDatabase;
class XsltTemplateCache;

class ServiceInstance {
 public:
  ServiceInstance() = default;
  ServiceInstance(const ServiceInstance&) = delete;
  ServiceInstance& operator=(const ServiceInstance&) = delete;

  // The setting webroot as configured; empty when unset.
  virtual std::u16string_view WebRoot() const = 0;
  // The folder of the stylesheets every service shares, with its trailing
  // separator; empty when the instance has none.
  virtual std::u16string_view SharedTransformsFolder() const = 0;
  // The setting soap_request_verify: whether every use of a cached
  // stylesheet compares the file's last-write time and reloads a changed one.
  virtual bool VerifyStylesheetFiles() const { return true; }
  // The setting soap_skip_parse_instruction: whether transformations leave
  // the XML declaration out of their output.
  virtual bool SkipOutputDeclaration() const { return true; }
  // The setting soap_config_dir (where each service's params.xml lives);
  // empty when unset.
  virtual std::u16string_view SoapConfigDir() const { return {}; }

 protected:
  ~ServiceInstance() = default;
};

// What the service subsystem knows of the application context that owns the
// registry and the stylesheet cache; the loaders receive it.
class ServiceContext {
 public:
  ServiceContext() = default;
  ServiceContext(const ServiceContext&) = delete;
  ServiceContext& operator=(const ServiceContext&) = delete;

  // The stylesheet cache the services load their templates through; none
  // while the context has none.
  virtual XsltTemplateCache* TemplateCache() { return nullptr; }
  // The declared lengths of the service-register type's name and folder
  // fields; 0 when the definitions do not declare them.
  virtual size_t ServiceNameWidth() const { return 0; }
  virtual size_t ServiceFolderWidth() const { return 0; }

  // The host the actions requests of service calls run in; none while the
  // context has none (every actions request of a call then fails).
  virtual ActionHost* ServiceActionHost() { return nullptr; }
  // The language the messages of a call's actions requests are written in
  // (the server settings' message language).
  virtual uint8_t ServiceMessageLanguage() const { return 0; }
  // The pool the call statistics intern service names in, so their keys
  // compare by address with the instance's hourly statistics; none: the
  // registry keeps its own.
  virtual InternPool* StatisticsNames() { return nullptr; }
  // Opens the main database into an empty holder (a filled one is kept);
  // false, with the failure in `log`, when it cannot be opened.
  [[nodiscard]] virtual bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& /*holder*/,
                                              NSquemot::GeneralLog& /*log*/) {
    return false;
  }

 protected:
  ~ServiceContext() = default;
};

}  // namespace vantorel
