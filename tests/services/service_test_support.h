/*
 * Lets a test steer a ServiceInstance through public fields, which the code under test reads back
 * by the virtual calls, and supplies a context that adds nothing to its base.
 */
#pragma once
// The instance and context the service tests build registries and caches
// with.
#include <string>
#include <string_view>

#include "services/service_instance.h"

namespace vantorel {

class TestServiceInstance : public ServiceInstance {
 public:
  // The views point into the string fields, so assigning a field can invalidate a view taken
  // earlier.
  std::u16string_view WebRoot() const override { return web_root; }
  std::u16string_view SharedTransformsFolder() const override { return transforms_folder; }
  bool VerifyStylesheetFiles() const override { return verify_files; }
  bool SkipOutputDeclaration() const override { return skip_declaration; }
  std::u16string_view SoapConfigDir() const override { return soap_config_dir; }

  std::u16string web_root;
  std::u16string transforms_folder;
  std::u16string soap_config_dir;
  bool verify_files = true;
  bool skip_declaration = true;
};

class TestServiceContext : public ServiceContext {};

}  // namespace vantorel
