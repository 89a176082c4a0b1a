#include "services/service_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "captured_log.h"
#include "service_test_support.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::TemporaryDirectory;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST(SoapServiceEntryTest, RelativePathSkipsAsManyCharactersAsTheWebRootHas) {
  struct Case {
    std::u16string web_root;
    std::u16string path;
    std::u16string relative;
  } cases[] = {
      {u"/srv/www1/", u"/srv/www1/api/orders.asmx", u"api/orders.asmx"},  // a web root of 10 characters
      {u"/srv/www1/", u"/srv/www1/a", u"a"},
      {u"", u"/srv/www1/a", u"/srv/www1/a"},
      // Not longer than the web root: nothing is left, and nothing is read
      // past the path's end.
      {u"/srv/www1/", u"/srv/www1/", u""},
      {u"/srv/www1/", u"/srv", u""},
  };
  for (const Case& c : cases) {
    TestServiceInstance instance;
    instance.web_root = c.web_root;
    const SoapServiceEntry entry(instance, c.path);
    EXPECT_EQ(entry.RelativePath(), c.relative) << std::string(c.path.begin(), c.path.end());
  }
}

constexpr char kStylesheet[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:template match=\"/\"><out/></xsl:template></xsl:stylesheet>";

class SharedTransforms {
 public:
  explicit SharedTransforms(bool with_fault) {
    for (const char* name : {"extract-soap.xsl", "final-soap.xsl", "soap-error.xsl"}) {
      directory_.Write(name, kStylesheet);
    }
    directory_.Write("soap-unifault.xml", with_fault ? "<fault><unclosed>" : "<fault/>");
  }
  std::u16string Folder() const { return Wide(directory_.path() + "/"); }

 private:
  TemporaryDirectory directory_;
};

TEST(ServiceRegistryTest, LoadsTheSharedStylesheetsOfTheInstanceAndLeavesUnreadableOnesEmpty) {
  struct Case {
    const char* name;
    bool has_folder;
    bool broken_fault_document;
    int loaded;
  } cases[] = {{"all", true, false, 4}, {"no folder", false, false, 0}, {"broken file", true, true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedTransforms transforms(c.broken_fault_document);
    TestServiceInstance instance;
    if (c.has_folder) instance.transforms_folder = transforms.Folder();
    TestServiceContext context;
    CapturedLog log;
    const ServiceRegistry registry(instance, context, 7200, log);
    EXPECT_EQ(registry.SharedTemplateCount(), c.loaded);
    EXPECT_EQ(registry.threshold(), 7200U);
  }
}

// A service that notes, when it goes, what the registry still had.
class ObservedService : public SoapService {
 public:
  ObservedService(const ServiceInstance& instance, std::u16string name, const ServiceRegistry*& registry,
                  std::vector<int>& shared_templates_seen)
      : SoapService(instance, std::move(name), u"/srv/www1/svc"),
        registry_(registry),
        shared_templates_seen_(shared_templates_seen) {
    (void)UnlockWrite();  // the maker is done with it
  }
  ~ObservedService() override { shared_templates_seen_.push_back(registry_->SharedTemplateCount()); }

 private:
  const ServiceRegistry*& registry_;
  std::vector<int>& shared_templates_seen_;
};

TEST(ServiceRegistryTest, DestructorUnloadsEveryServiceBeforeItReleasesTheSharedStylesheets) {
  SharedTransforms transforms(false);
  TestServiceInstance instance;
  instance.transforms_folder = transforms.Folder();
  TestServiceContext context;
  CapturedLog log;
  const ServiceRegistry* observed = nullptr;
  std::vector<int> shared_templates_seen;
  {
    auto registry = std::make_unique<ServiceRegistry>(instance, context, 7200, log);
    observed = registry.get();
    for (const char16_t* name : {u"orders", u"stock"}) {
      ASSERT_TRUE(registry->Add(std::make_unique<ObservedService>(instance, name, observed, shared_templates_seen)));
    }
    ASSERT_FALSE(
        registry->Add(std::make_unique<ObservedService>(instance, u"orders", observed, shared_templates_seen)));
    shared_templates_seen.clear();  // the refused duplicate went at once
    registry.reset();
  }
  EXPECT_EQ(shared_templates_seen, (std::vector<int>{4, 4}));
  std::vector<std::string> unloaded = log.Texts(kMsgServiceUnloaded);
  std::sort(unloaded.begin(), unloaded.end());
  EXPECT_EQ(unloaded, (std::vector<std::string>{"Service orders was cleared.", "Service stock was cleared."}));
}

TEST(ServiceRegistryTest, UnloadLogsTheReasonAndKeepsAServiceInUseUntilItIsReleased) {
  TestServiceInstance instance;
  TestServiceContext context;
  CapturedLog log;
  const ServiceRegistry* observed = nullptr;
  std::vector<int> gone;
  ServiceRegistry registry(instance, context, 60, log);
  observed = &registry;
  auto service = std::make_unique<ObservedService>(instance, u"orders", observed, gone);
  SoapService* in_use = service.get();
  ASSERT_TRUE(registry.Add(std::move(service)));
  in_use->LockRead();

  EXPECT_TRUE(registry.Unload(u"orders", log, "maintained"));
  EXPECT_FALSE(registry.Unload(u"orders", log, "maintained"));
  EXPECT_EQ(registry.ServiceCount(), 0U);
  EXPECT_TRUE(gone.empty()) << "a request still uses it";
  EXPECT_EQ(log.Texts(kMsgServiceUnloaded), std::vector<std::string>{"Service orders was maintained."});

  in_use->UnlockRead();
  EXPECT_TRUE(registry.Purge(false));
  EXPECT_EQ(gone.size(), 1U);
}

}  // namespace
}  // namespace vantorel
