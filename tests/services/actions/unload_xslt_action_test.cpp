// unload-xslt finds a stylesheet as transform does: through the web site's
// virtual directories when the setting asks for it (a name's leading "/"
// left out), else, and when no virtual directory maps it, below the web
// root; it removes that file's compiled form and no other, and a name that
// leaves the web root is answered with an error without failing the
// request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "action_fixture.h"
#include "foundation/text/utf.h"
#include "service_registry_fixture.h"
#include "services/actions/service_actions_host.h"
#include "services/actions/transform_action.h"
#include "transform_fakes.h"

namespace vantorel {
namespace {

// The services' side of the instance: the registry of `world`; the calls,
// the users and the instance's services are not reached here.
class RegistryOnlyHost final : public ServiceActionsHost {
 public:
  explicit RegistryOnlyHost(test_support::RegistryWorld& world) : world_(world) {}
  ServiceCallExecutor& ServiceCalls() override { std::abort(); }
  UserManager& ServiceCallUsers() override { std::abort(); }
  ServiceRegistry& LoadedServices() override { return *world_.registry; }
  void ClearPseudoDocumentTemplates() override {}
  InstanceServiceControl* InstanceServices() override { return nullptr; }

 private:
  test_support::RegistryWorld& world_;
};

// "virt/NAME" maps to NAME in the web root's folder "mapped".
class VirtualDirectories final : public TransformHost {
 public:
  explicit VirtualDirectories(std::string root) : root_(std::move(root)) {}
  TransformServices& TransformStylesheets() override { return stylesheets_; }
  bool TransformInVirtualDirectories() const override { return on; }
  bool MapTransformUrl(std::u16string_view url, const UserEntry* /*caller*/, std::u16string& path) override {
    mapped.push_back(NSquemot::ToUtf8(url));
    if (!url.starts_with(u"virt/")) return false;
    path = NSquemot::ToUtf16(root_ + "/mapped/") + std::u16string(url.substr(5));
    return true;
  }

  bool on = false;
  std::vector<std::string> mapped;

 private:
  std::string root_;
  test_support::FakeStylesheets stylesheets_;
};

TEST(UnloadXsltAction, RemovesTheFileTheNameResolvesTo) {
  const struct {
    const char* name;
    bool virtual_directories;
    const char* request;
    const char* loaded;  // the file compiled before, below the web root
    bool removed;
    const char* reply;
    std::vector<std::string> mapped;
  } cases[] = {
      {"through a virtual directory",
       true,
       "<unload-xslt name=\"virt/a.xsl\"/>",
       "mapped/a.xsl",
       true,
       "<unload-xslt type=\"ok\"/>",
       {"virt/a.xsl"}},
      {"the leading slash left out",
       true,
       "<unload-xslt name=\"/virt/a.xsl\"/>",
       "mapped/a.xsl",
       true,
       "<unload-xslt type=\"ok\"/>",
       {"virt/a.xsl"}},
      {"no virtual directory maps it: the web root",
       true,
       "<unload-xslt name=\"/b.xsl\"/>",
       "b.xsl",
       true,
       "<unload-xslt type=\"ok\"/>",
       {"b.xsl"}},
      {"the setting off: the web root only",
       false,
       "<unload-xslt name=\"virt/a.xsl\"/>",
       "mapped/a.xsl",
       false,
       "<unload-xslt type=\"ok\"/>",
       {}},
      {"another file stays",
       false,
       "<unload-xslt name=\"b.xsl\"/>",
       "mapped/a.xsl",
       false,
       "<unload-xslt type=\"ok\"/>",
       {}},
      {"a name above the web root",
       false,
       "<unload-xslt name=\"../b.xsl\"/>",
       "b.xsl",
       false,
       "<unload-xslt type=\"error\" detail=\"Neplatne jmeno sablony\"/>",
       {}},
      {"no name: everything", false, "<unload-xslt/>", "b.xsl", true, "<unload-xslt type=\"ok\"/>", {}},
  };
  const std::unique_ptr<UserTable> users = test_support::ActionUsers();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::RegistryWorld world;
    for (const char* file : {"mapped/a.xsl", "b.xsl"}) {
      std::filesystem::create_directories(std::filesystem::path(world.web.path() + "/" + file).parent_path());
      (void)world.web.Write(file, test_support::kPlainStylesheet);
    }
    XsltTemplateEntry* compiled = world.cache->Get(NSquemot::ToUtf16(world.web.path() + "/" + c.loaded));
    ASSERT_NE(compiled, nullptr);
    compiled->UnlockRead();  // a held entry would keep the removal waiting
    const uint64_t before = world.cache->EntryCount();

    RegistryOnlyHost services(world);
    VirtualDirectories stylesheets(world.web.path());
    stylesheets.on = c.virtual_directories;
    test_support::RecordingActionHost host;
    host.users = users.get();
    ASSERT_TRUE(RegisterServicesActions(host.registry, stylesheets, &services));
    test_support::ActionCaller caller(host, users->FindByKey(test_support::kAdminUser));
    EXPECT_EQ(caller.Run(QString::fromStdString(std::string("<r>") + c.request + "</r>")), c.reply);
    EXPECT_TRUE(caller.result());
    EXPECT_EQ(stylesheets.mapped, c.mapped);
    if (std::string(c.request) == "<unload-xslt/>") {
      EXPECT_EQ(world.cache->EntryCount(), 0u);
    } else {
      EXPECT_EQ(world.cache->EntryCount(), c.removed ? before - 1 : before);
    }
  }
}

}  // namespace
}  // namespace vantorel
