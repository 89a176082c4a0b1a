#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server_core/core_database/role_account_record.h"
#include "server_core/core_database/role_account_table.h"

namespace vantorel {
namespace {

// The password of role n in generation g: its name and generation are in it,
// so a torn or rewritten record shows.
RoleAccount Generation(uint16_t role_number, int generation) {
  RoleAccount record = {};
  FormatRoleAccountName(role_number, record.name);
  const std::u16string password = u"g" + std::u16string(1, static_cast<char16_t>(u'0' + generation)) + record.name;
  return MakeStoredRoleAccount(record.name, password);
}

std::vector<RoleAccount> Generations(uint16_t count, int generation) {
  std::vector<RoleAccount> records;
  for (uint16_t n = 1; n <= count; ++n) records.push_back(Generation(n, generation));
  return records;
}

// Readers take records without a lock and keep them while one writer grows
// the table from 80 to 200 accounts one at a time and reloads it twice with
// changed passwords. Every record a reader holds must read as it did when
// the reader took it, and be one whole record of its role.
TEST(RoleAccountTableConcurrencyTest, HeldRecordsStayWholeWhileTheTableGrowsAndReloads) {
  RoleAccountTable table;
  table.Replace(Generations(80, 0));
  std::atomic<bool> writing{true};
  std::atomic<int> faults{0};
  std::atomic<long> reads{0};

  auto reader = [&](int seed) {
    std::vector<std::pair<const RoleAccount*, RoleAccount>> held;
    uint32_t next = static_cast<uint32_t>(seed) * 37u;
    auto check = [&]() {
      for (const auto& [record, copy] : held) {
        if (std::memcmp(record, &copy, sizeof copy) != 0) faults.fetch_add(1);
      }
    };
    while (writing.load(std::memory_order_acquire)) {
      const uint16_t count = table.count();
      const uint16_t role = static_cast<uint16_t>(1 + next++ % count);
      const RoleAccount* record = table.Get(role);
      if (record == nullptr) {
        faults.fetch_add(1);
        continue;
      }
      const RoleAccount copy = *record;
      RoleAccount name_only = {};
      FormatRoleAccountName(role, name_only.name);
      const std::u16string password(copy.password);
      if (std::u16string(copy.name) != name_only.name || password.size() != copy.password_length ||
          password.substr(2) != name_only.name) {
        faults.fetch_add(1);
      }
      // Some records are held across the writer's whole run, the rest only
      // briefly, so the reread stays cheap.
      if (held.size() < 1024 || held.size() % 64 != 0) {
        held.emplace_back(record, copy);
      } else {
        held.back() = {record, copy};
      }
      if (next % 64 == 0) check();
      reads.fetch_add(1, std::memory_order_relaxed);
    }
    check();
  };

  std::vector<std::thread> readers;
  readers.reserve(4);
  for (int i = 0; i < 4; ++i) readers.emplace_back(reader, i);
  for (uint16_t n = 81; n <= 140; ++n) table.Append(Generation(n, 0));
  table.Replace(Generations(140, 1));
  for (uint16_t n = 141; n <= 200; ++n) table.Append(Generation(n, 1));
  table.Replace(Generations(200, 2));
  // Let the readers see the last generation too.
  while (reads.load() < 20000) std::this_thread::yield();
  writing.store(false, std::memory_order_release);
  for (std::thread& thread : readers) thread.join();

  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(table.count(), 200);
  EXPECT_EQ(std::u16string(table.Get(200)->password), u"g2r00200");
  EXPECT_EQ(std::u16string(table.Get(1)->password), u"g2r00001");
}

}  // namespace
}  // namespace vantorel
