// The service registry without the database: lookups of a folder the access
// check named, holds of sync and ordinary services, reloads, unloading, the
// shared files and the service list.
#include "services/service_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "foundation/buffer/buffer.h"
#include "service_registry_fixture.h"

namespace vantorel {
namespace {

using test_support::RegistryWorld;

// A loadable service folder `folder` with root attributes `attributes`.
void WriteServiceFolder(RegistryWorld& world, const std::string& folder, const std::string& attributes = "") {
  // The attributes are pasted into the root element unchanged, so callers pass them already
  // escaped for XML. The folder name is used only as a path and may hold characters such as a
  // quote or an ampersand.
  world.Shared(folder + "/settings.mxl", "<service " + attributes +
                                             "><action-step><substep temp=\"a.xsl\"><input from=\"0\"/></substep>"
                                             "</action-step></service>");
  world.Shared(folder + "/a.xsl", test_support::kPlainStylesheet);
  world.Shared(folder + "/extract-soap.xsl", test_support::kPlainStylesheet);
}

// Returns the service list as a string, moved out of the buffer, so tests can compare the whole
// reply at once.
std::string Reply(ServiceRegistry& registry) {
  NSquemot::Buffer reply;
  registry.WriteServiceList(reply);
  std::string text;
  reply.MoveToStdString(text);
  return text;
}

// One name is taken through its whole life: loaded from f1, found again, reloaded from f2, and
// dropped when its folder has no definition. Each hold is released before the next lookup, so
// nothing keeps the old definition in use when the folder changes.
TEST(ServiceRegistry, ALoadedServiceIsFoundAgainAndReloadedWhenItsFolderChanges) {
  RegistryWorld world;
  WriteServiceFolder(world, "f1", "label=\"one\"");
  WriteServiceFolder(world, "f2", "label=\"two\"");
  SoapService* first = world.registry->GetServiceInFolder(u"svc", u"f1", &world.log);
  ASSERT_NE(first, nullptr) << test_support::Joined(world.log);
  EXPECT_EQ(first->label(), u"one");
  ServiceRegistry::ReleaseService(*first);
  SoapService* again = world.registry->GetServiceInFolder(u"svc", u"f1", &world.log);
  // The same address and the single load message together show that the second lookup reused the
  // loaded service.
  EXPECT_EQ(again, first);
  ServiceRegistry::ReleaseService(*again);
  EXPECT_EQ(world.log.Texts(kMsgServiceLoaded).size(), 1U) << "loaded once";

  SoapService* moved = world.registry->GetServiceInFolder(u"svc", u"f2", &world.log);
  ASSERT_EQ(moved, first) << "reloaded in place";
  EXPECT_EQ(moved->label(), u"two");
  EXPECT_EQ(moved->folder(), u"f2");
  ServiceRegistry::ReleaseService(*moved);

  // A folder without a valid definition: none, "unloadable", the name gone.
  EXPECT_EQ(world.registry->GetServiceInFolder(u"svc", u"none", &world.log), nullptr);
  // The message names the folder that failed, not the service name "svc".
  EXPECT_EQ(world.log.Texts(kMsgServiceUnloaded), std::vector<std::string>{"Service none was unloadable."});
  EXPECT_EQ(world.registry->ServiceCount(), 0U);
  // A name that never loads leaves nothing behind.
  EXPECT_EQ(world.registry->GetServiceInFolder(u"other", u"none", &world.log), nullptr);
  EXPECT_EQ(world.registry->ServiceCount(), 0U);
  // Every hold has been given back by now, so the purge has nothing it must leave behind.
  EXPECT_TRUE(world.registry->Purge(false));
}

// Both names use the same folder, so only the case of the name can tell the services apart. They
// are held at the same time, so the two addresses cannot differ or match merely through reuse of
// freed memory.
TEST(ServiceRegistry, NamesAreExact) {
  RegistryWorld world;
  WriteServiceFolder(world, "f1");
  SoapService* lower = world.registry->GetServiceInFolder(u"svc", u"f1", nullptr);
  SoapService* upper = world.registry->GetServiceInFolder(u"SVC", u"f1", nullptr);
  ASSERT_NE(lower, nullptr);
  ASSERT_NE(upper, nullptr);
  EXPECT_NE(lower, upper);
  ServiceRegistry::ReleaseService(*lower);
  ServiceRegistry::ReleaseService(*upper);
}

// While one thread holds a sync service, a second caller either waits for it, with postpone, or
// gets null at once, without it.
TEST(ServiceRegistry, SyncServicesRunOneAtATime) {
  struct Case {
    const char* name;
    const char* attributes;
    bool second_waits;  // false: the second call gets none
  } cases[] = {{"sync with postpone", "sync=\"true\" postpone=\"true\"", true},
               {"sync without postpone", "sync=\"true\"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryWorld world;
    WriteServiceFolder(world, "f1", c.attributes);
    SoapService* held = world.registry->GetServiceInFolder(u"svc", u"f1", &world.log);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(held->IsSync());
    // Stays 0 until the other thread's lookup has returned, which is how the test sees that it is
    // still waiting.
    std::atomic<int> second{0};  // 1: got it, 2: got none
    // The second call needs a thread of its own, because a nested call on the holding thread would
    // be let in.
    std::thread other([&] {
      SoapService* service = world.registry->GetServiceInFolder(u"svc", u"f1", &world.log);
      second = service != nullptr ? 1 : 2;
      if (service != nullptr) ServiceRegistry::ReleaseService(*service);
    });
    if (c.second_waits) {
      // The other thread keeps backing off while this one holds it.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(second.load(), 0);
      // Must come before the join: the other thread is waiting for this hold, so joining first
      // would block both for good.
      ServiceRegistry::ReleaseService(*held);
      other.join();
      EXPECT_EQ(second.load(), 1);
    } else {
      // Joined while the service is still held, which proves that the second call came back
      // without waiting for the release.
      other.join();
      EXPECT_EQ(second.load(), 2);
      ServiceRegistry::ReleaseService(*held);
    }
  }
}

// A sync service can be entered again by the thread that holds it. The nested call asks for f2 but
// gets the f1 definition, since a reload would change the service under the outer call.
TEST(ServiceRegistry, ANestedCallOfASyncServiceEntersAndKeepsItsDefinition) {
  RegistryWorld world;
  WriteServiceFolder(world, "f1", "sync=\"true\" label=\"one\"");
  WriteServiceFolder(world, "f2", "sync=\"true\" label=\"two\"");
  SoapService* outer = world.registry->GetServiceInFolder(u"svc", u"f1", &world.log);
  ASSERT_NE(outer, nullptr);
  SoapService* nested = world.registry->GetServiceInFolder(u"svc", u"f2", &world.log);
  ASSERT_EQ(nested, outer);
  EXPECT_EQ(nested->label(), u"one") << "the outer call still uses the definition";
  // Each entry needs its own release. Only after both does the next lookup count as an outermost
  // one, which may reload from f2.
  ServiceRegistry::ReleaseService(*nested);
  ServiceRegistry::ReleaseService(*outer);
  SoapService* next = world.registry->GetServiceInFolder(u"svc", u"f2", &world.log);
  ASSERT_EQ(next, outer);
  EXPECT_EQ(next->label(), u"two") << "the next outermost call reloads";
  ServiceRegistry::ReleaseService(*next);
}

// Without sync, two threads can hold the same service at once and neither waits for the other.
TEST(ServiceRegistry, AnOrdinaryServiceHasManyHolders) {
  RegistryWorld world;
  WriteServiceFolder(world, "f1");
  SoapService* first = world.registry->GetServiceInFolder(u"svc", u"f1", &world.log);
  ASSERT_NE(first, nullptr);
  SoapService* second = nullptr;
  std::thread other([&] { second = world.registry->GetServiceInFolder(u"svc", u"f1", &world.log); });
  // The join comes before second is read, so the plain pointer needs no atomic.
  other.join();
  EXPECT_EQ(second, first);
  // The counter goes up by two for each read hold, so two holders give 4.
  EXPECT_EQ(first->ReaderCounter(), 4) << "two read holds";
  ServiceRegistry::ReleaseService(*first);
  // This hold was taken on the other thread and is given back here: a read hold of an ordinary
  // service need not be released by the thread that took it.
  ServiceRegistry::ReleaseService(*second);
}

// Unloading takes the service out of the registry, while its memory lasts until the holder lets
// go.
TEST(ServiceRegistry, IdleServicesAreUnloadedAndAHolderKeepsItsServiceAlive) {
  struct Case {
    uint32_t threshold;
    int64_t later;
    bool unloaded;
  } cases[] = {{0, 100000, false}, {60, 30, false}, {60, 61, true}};
  // A threshold of 0 turns idle unloading off, so even 100000 seconds change nothing. With 60, a
  // service idle for 30 seconds stays and one idle for 61 goes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    RegistryWorld world(true, true, c.threshold);
    WriteServiceFolder(world, "f1");
    SoapService* held = world.registry->GetServiceInFolder(u"svc", u"f1", &world.log);
    ASSERT_NE(held, nullptr);
    // The time is an argument, so the test passes a later one instead of sleeping. A second that
    // ticks by since the lookup only adds to the idle time and changes no case.
    world.registry->UnloadIdle(std::time(nullptr) + c.later);
    // The count falls to 0 although the service is still held, since an unloaded service no longer
    // counts.
    EXPECT_EQ(world.registry->ServiceCount(), c.unloaded ? 0U : 1U);
    EXPECT_EQ(world.log.Texts(kMsgServiceUnloaded),
              c.unloaded ? std::vector<std::string>{"Service f1 was maintained."} : std::vector<std::string>{});
    // Still held: the purge left it; AddressSanitizer sees any use after a
    // free here.
    EXPECT_EQ(held->label(), u"");
    EXPECT_EQ(held->folder(), u"f1");
    // The hold has to go first. The purge that follows can then free an unloaded service.
    ServiceRegistry::ReleaseService(*held);
    EXPECT_TRUE(world.registry->Purge(false));
  }
}

// The idle pass gives up when another thread has the registry locked, and leaves the work to a
// later pass.
TEST(ServiceRegistry, UnloadIdleDoesNotWaitForTheRegistrysLock) {
  RegistryWorld world(true, true, 60);
  WriteServiceFolder(world, "f1");
  SoapService* service = world.registry->GetServiceInFolder(u"svc", u"f1", &world.log);
  ASSERT_NE(service, nullptr);
  ServiceRegistry::ReleaseService(*service);
  std::atomic<bool> holding{false};
  std::atomic<bool> done{false};
  std::thread holder([&] {
    // Lock and unlock both happen on this thread, and holding is set only once the lock is taken,
    // so the pass below surely meets a locked registry.
    world.registry->LockRead();
    holding = true;
    while (!done) std::this_thread::yield();
    world.registry->UnlockRead();
  });
  while (!holding) std::this_thread::yield();
  // 1000 seconds is well past the threshold of 60, so only the lock can save the service. If the
  // call waited for the lock, the test would hang, because done is set after it returns.
  world.registry->UnloadIdle(std::time(nullptr) + 1000);
  EXPECT_EQ(world.registry->ServiceCount(), 1U) << "the pass gave up";
  done = true;
  holder.join();
  // The same call with the lock free now unloads it.
  world.registry->UnloadIdle(std::time(nullptr) + 1000);
  EXPECT_EQ(world.registry->ServiceCount(), 0U);
}

// Compares the two ways of unloading: by name takes one service and leaves the purge for later,
// while Clear takes the rest and purges as well.
TEST(ServiceRegistry, UnloadByNameAndClear) {
  RegistryWorld world;
  WriteServiceFolder(world, "f1");
  for (const char16_t* name : {u"a", u"b"}) {
    SoapService* service = world.registry->GetServiceInFolder(name, u"f1", nullptr);
    ASSERT_NE(service, nullptr);
    ServiceRegistry::ReleaseService(*service);
  }
  EXPECT_FALSE(world.registry->UnloadByName(u"missing"));
  EXPECT_TRUE(world.registry->UnloadByName(u"a"));
  // Of the two services only b still counts. The one listed entry is the unloaded a, which waits
  // for a purge.
  EXPECT_EQ(world.registry->ServiceCount(), 1U);
  EXPECT_EQ(world.registry->ListedCount(), 1U) << "no purge after an unload by name";
  world.registry->Clear();
  EXPECT_EQ(world.registry->ServiceCount(), 0U);
  EXPECT_EQ(world.registry->ListedCount(), 0U);
  // Each way has its own wording, and a is not reported again by Clear. Both lines say f1 because
  // the message carries the folder, which a and b share.
  EXPECT_EQ(world.log.Texts(kMsgServiceUnloaded),
            (std::vector<std::string>{"Service f1 was deleted.", "Service f1 was cleared."}));
}

// A missing template makes the load fail, while a missing soap-unifault.xml is only logged and the
// registry goes on working.
TEST(ServiceRegistry, SharedFiles) {
  struct Case {
    const char* name;
    bool shared;
    bool fault;
    const char* missing;  // a template removed before the load
    bool ok;
    uint32_t message;
    std::string text;
  };
  const Case cases[] = {
      {"all", true, true, nullptr, true, 0, ""},
      {"no soap-unifault.xml", true, false, nullptr, true, kMsgSharedFaultMissing, "soap-unifault.xml"},
      {"no soap-error.xsl", true, true, "soap-error.xsl", false, kMsgSharedTemplateNotLoaded, "soap-error.xsl"},
      {"no final-soap.xsl", true, true, "final-soap.xsl", false, kMsgSharedTemplateNotLoaded, "final-soap.xsl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryWorld world(c.shared, c.fault);
    // Removed after the world is built, so the registry was set up with all its templates and the
    // failure belongs to the explicit load below.
    if (c.missing != nullptr) std::filesystem::remove(world.SharedFolder() + c.missing);
    test_support::CapturedLog log;
    // A fresh cache: the registry's own has the templates compiled already.
    XsltTemplateCache cache(world.instance, 0);
    EXPECT_EQ(world.registry->LoadSharedTemplates(&log, &cache), c.ok) << test_support::Joined(log);
    // The fault document is on disk in the failing cases too, so this shows that a failed load
    // does not keep it.
    EXPECT_EQ(world.registry->HasSharedFault(), c.ok && c.fault) << "a failed load keeps none";
    EXPECT_EQ(world.registry->SharedPath(0).empty(), !c.ok);
    if (c.message != 0) {
      const std::vector<std::string> texts = log.Texts(c.message);
      ASSERT_EQ(texts.size(), 1U) << test_support::Joined(log);
      EXPECT_NE(texts[0].find(c.text), std::string::npos) << texts[0];
      // For a template the message is the bare file name. The text about the fault document is
      // only required to contain it.
      if (c.message == kMsgSharedTemplateNotLoaded) EXPECT_EQ(texts[0], c.text);
    }
    if (c.ok) {
      // The registry works without the shared fault document.
      WriteServiceFolder(world, "f1");
      SoapService* service = world.registry->GetServiceInFolder(u"svc", u"f1", nullptr);
      ASSERT_NE(service, nullptr);
      ServiceRegistry::ReleaseService(*service);
    }
  }
}

// The names are inserted as z, b, a, so a list sorted by name would fail the comparison.
TEST(ServiceRegistry, ServiceListIsEscapedAndInInsertionOrder) {
  RegistryWorld world;
  EXPECT_EQ(Reply(*world.registry), "<soap-services type=\"ok\"></soap-services>");
  // The folder name is raw on disk, while the label is escaped for the XML and reads a<"& once
  // parsed. Both must come out escaped exactly once in the reply.
  WriteServiceFolder(world, "q\"<&", "label=\"a&lt;&quot;&amp;\" notes=\"n\" version=\"v\" author=\"12\"");
  WriteServiceFolder(world, "plain");
  for (const std::u16string name : {u"z\"<&", u"b", u"a"}) {
    SoapService* service = world.registry->GetServiceInFolder(name, name == u"z\"<&" ? u"q\"<&" : u"plain", &world.log);
    ASSERT_NE(service, nullptr) << test_support::Joined(world.log);
    ServiceRegistry::ReleaseService(*service);
  }
  // For a service without these attributes, version, label and notes are left out, but author is
  // still written as "0".
  EXPECT_EQ(Reply(*world.registry),
            "<soap-services type=\"ok\">"
            "<service name=\"z&quot;&lt;&amp;\" folder=\"q&quot;&lt;&amp;\" author=\"12\" version=\"v\" "
            "label=\"a&lt;&quot;&amp;\" notes=\"n\"/>"
            "<service name=\"b\" folder=\"plain\" author=\"0\"/>"
            "<service name=\"a\" folder=\"plain\" author=\"0\"/>"
            "</soap-services>");
}

TEST(ServiceRegistry, DestructorUnloadsEveryService) {
  auto world = std::make_unique<RegistryWorld>();
  WriteServiceFolder(*world, "f1");
  for (const char16_t* name : {u"orders", u"stock"}) {
    SoapService* service = world->registry->GetServiceInFolder(name, u"f1", nullptr);
    ASSERT_NE(service, nullptr);
    ServiceRegistry::ReleaseService(*service);
  }
  // Only the registry is destroyed. The log belongs to the world and outlives it, so the messages
  // written by the destructor can still be read.
  world->registry.reset();
  // One message for each service, with the same text twice because both names were loaded from f1.
  EXPECT_EQ(world->log.Texts(kMsgServiceUnloaded),
            (std::vector<std::string>{"Service f1 was cleared.", "Service f1 was cleared."}));
}

// Records are made on first use and found again by name, so the second request for "a" adds to the
// same record.
TEST(ServiceRegistry, StatisticsRecordsByName) {
  RegistryWorld world;
  world.registry->LockStatistics();
  world.registry->StatisticsOf(u"a").successes += 2;
  world.registry->StatisticsOf(u"a").failures += 1;
  // Copied while the statistics are locked, so the values can be checked after the unlock without
  // touching the shared records.
  const ServiceCallStats copy = world.registry->StatisticsOf(u"a");
  // A name not seen before starts with zero counts, untouched by those of "a".
  const ServiceCallStats other = world.registry->StatisticsOf(u"b");
  world.registry->UnlockStatistics();
  EXPECT_EQ(copy.successes, 2U);
  EXPECT_EQ(copy.failures, 1U);
  EXPECT_EQ(other.successes, 0U);
}

}  // namespace
}  // namespace vantorel
