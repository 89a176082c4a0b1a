#pragma once
// The instance and context the service tests build registries and caches
// with.
#include <string>
#include <string_view>

#include "services/service_instance.h"

namespace vantorel {

class TestServiceInstance : public ServiceInstance {
 public:
  std::u16string_view WebRoot() const override { return web_root; }
  std::u16string_view SharedTransformsFolder() const override { return transforms_folder; }

  std::u16string web_root;
  std::u16string transforms_folder;
};

class TestServiceContext : public ServiceContext {};

}  // namespace vantorel
