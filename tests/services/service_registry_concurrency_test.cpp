// Callers looking services up while the main loop's idle pass and a pause
// clear the registry: every service a caller holds stays usable until it
// lets it go (AddressSanitizer, ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "service_registry_fixture.h"

namespace vantorel {
namespace {

TEST(ServiceRegistryConcurrency, LookupsBesideClearAndUnloadIdle) {
  test_support::RegistryWorld world(true, true, 60);
  for (const char* folder : {"f1", "f2"}) {
    world.Shared(std::string(folder) + "/settings.mxl",
                 std::string("<service label=\"") + folder +
                     "\"><action-step><substep temp=\"a.xsl\"><input from=\"0\"/></substep></action-step></service>");
    world.Shared(std::string(folder) + "/a.xsl", test_support::kPlainStylesheet);
    world.Shared(std::string(folder) + "/extract-soap.xsl", test_support::kPlainStylesheet);
  }
  constexpr int kCallers = 8;
  constexpr int kCalls = 150;
  std::atomic<int> found{0};
  std::atomic<bool> wrong{false};
  std::vector<std::thread> callers;
  callers.reserve(kCallers);
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::u16string name = (i + t) % 3 == 0 ? u"a" : u"b";
        // Alternating folders make the callers reload one another's service.
        const std::u16string folder = (i / 10 + t) % 2 == 0 ? u"f1" : u"f2";
        SoapService* service = world.registry->GetServiceInFolder(name, folder, nullptr);
        if (service == nullptr) continue;
        ++found;
        if (service->folder() != folder || service->label() != folder) wrong = true;
        ServiceRegistry::ReleaseService(*service);
      }
    });
  }
  std::thread pass([&] {
    for (int i = 0; i < 100; ++i) {
      if (i % 2 == 0) {
        world.registry->Clear();
      } else {
        world.registry->UnloadIdle(std::time(nullptr) + 1000);
      }
      std::this_thread::yield();
    }
  });
  for (std::thread& caller : callers) caller.join();
  pass.join();
  EXPECT_GT(found.load(), 0);
  EXPECT_FALSE(wrong.load()) << "a held service changed under its holder";
  world.registry->Clear();
  EXPECT_EQ(world.registry->ListedCount(), 0U);
}

}  // namespace
}  // namespace vantorel
