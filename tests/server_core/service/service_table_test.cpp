/*
 * Builds a service table for a set of instances and checks its rows: a main service and a
 * mail-sync service for each slot, then one empty row. The rows are filled slot by slot, then one
 * slot is filled again without procedures and cleared, to show which fields a call touches.
 */
#include "server_core/service/service_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel {
namespace {

void MainProcedure(uint32_t, char**) {}
void MailSyncProcedure(uint32_t, char**) {}

TEST(ServiceTableTest, NamesTwoServicesPerSlot) {
  InstanceTable instances;
  instances.Assign(InstanceNames{{"Sales", "Hr"}, true});
  ServiceTable table = MakeServiceTable(instances.count());
  // Two named instances and the default one make three slots, so the table has 3 * 2 + 1 = 7 rows.
  ASSERT_EQ(table.size(), 7u);
  const ServiceMainProcedures procedures{MainProcedure, MailSyncProcedure};
  for (uint16_t i = 0; i < instances.count(); ++i) FillServiceTableEntry(table, instances, i, &procedures, false);

  const char* const expected[] = {"vantorel_Sales", "vantorel_Sales_MailSync", "vantorel_Hr", "vantorel_Hr_MailSync",
                                  "vantorel",       "vantorel_MailSync"};
  for (std::size_t i = 0; i < 6; ++i) {
    ASSERT_TRUE(table[i].service_name) << i;
    EXPECT_EQ(*table[i].service_name, expected[i]);
    EXPECT_EQ(table[i].procedure, i % 2 == 0 ? &MainProcedure : &MailSyncProcedure) << i;
  }
  EXPECT_FALSE(table[6].service_name);
  EXPECT_EQ(table[6].procedure, nullptr);
  EXPECT_EQ(MainServiceNames(table), (std::vector<std::string>{"vantorel_Sales", "vantorel_Hr", "vantorel"}));

  // Filling without procedures keeps them; clearing empties the names only.
  FillServiceTableEntry(table, instances, 1, nullptr, false);
  EXPECT_EQ(table[2].procedure, &MainProcedure);
  FillServiceTableEntry(table, instances, 1, nullptr, true);
  // Slot 1 owns rows 2 and 3; row 4 belongs to the next slot and must keep its name.
  EXPECT_FALSE(table[2].service_name);
  EXPECT_FALSE(table[3].service_name);
  EXPECT_EQ(*table[4].service_name, "vantorel");
}

}  // namespace
}  // namespace vantorel
