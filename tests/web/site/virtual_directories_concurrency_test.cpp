// Look-ups on connection threads while the main loop reloads the table:
// the load holds the write lock for its whole run, so a reader sees the
// table either before or after a load, never emptied or half read.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "database/database.h"
#include "web/request/http_request.h"
#include "web_site_fixture.h"

namespace vantorel {
namespace {

TEST(VirtualDirectoryReload, LookUpsNeverSeeAHalfLoadedTable) {
  test_support::SiteWorld world;
  world.settings->SetFlag(flag::virtuals_in_db, false);
  std::string entries;
  for (int i = 0; i < 40; ++i) {
    entries += "<virtual-dir><mapped-to value=\"d" + std::to_string(i) + "\"/><path value=\"/srv/d" +
               std::to_string(i) + "\"/></virtual-dir>";
  }
  (void)world.directory.Write("T.vdd", "<vdd>" + entries +
                                           "<virtual-dir><mapped-to value=\"last\"/><path value=\"/srv/last\"/>"
                                           "</virtual-dir><security-zone><mapped-to value=\"last\"/>"
                                           "<user value=\"9\"/></security-zone></vdd>");
  Database unused;
  ASSERT_TRUE(world.web->virtual_directories().Load(unused, unused));

  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  constexpr int kReaders = 3;
  std::vector<std::thread> readers;
  readers.reserve(kReaders);
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        std::u16string file;
        if (world.web->MapUrlToFile(u"last/f", file, nullptr, nullptr, nullptr, nullptr) == 0) misses.fetch_add(1);
        HttpRequest request(false);
        request.path = u"last/f";
        if (!world.web->FindSecurityZone(request) || request.zone_id != 9) misses.fetch_add(1);
      }
    });
  }
  for (int load = 0; load < 200; ++load) {
    world.web->RequestVirtualDirReload();
    ASSERT_TRUE(world.web->virtual_directories().Load(unused, unused));
  }
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(misses.load(), 0);
}

}  // namespace
}  // namespace vantorel
