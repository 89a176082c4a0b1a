// The memory figures read from files of the kernel's form, and the memory
// pass that turns them into the next wait and the instances' budgets.
#include "platform/memory_figures.h"

#include <gtest/gtest.h>

#include <string>

#include "housekeeping_fakes.h"
#include "server/housekeeping/housekeeping_loop.h"
#include "server/housekeeping/memory_budget.h"

namespace vantorel {
namespace {

using test_support::FakeHousekeeping;
using test_support::FakeSlot;
using test_support::FakeStatistics;
using test_support::ProcFixture;

// Checks the two readers first and then the pass that uses them. Each reader runs on fixture files
// and must tell by its return value whether the file was usable, and in bytes what it held.
// RunMemoryPass then works in a FakeHousekeeping whose default files are the quarter-free and
// process fixtures of the tables, so the same figures reappear in the wait, the budgets and the
// published status.
constexpr uint64_t kKiB = 1024;

TEST(MemoryFiguresTest, ReadsTheSystemFiguresInBytes) {
  struct Case {
    const char* file;
    bool read;
    NSquemot::SystemMemoryFigures figures;
  };
  const Case cases[] = {
      {"meminfo_quarter_free", true, {4000000 * kKiB, 1000000 * kKiB, 2000000 * kKiB, 1500000 * kKiB}},
      {"meminfo_all_free", true, {4000000 * kKiB, 4000000 * kKiB, 0, 0}},  // no swap lines
      {"meminfo_without_available", false, {}},
      {"meminfo_bad_number", false, {}},
      {"no_such_file", false, {}},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so a figure left over from an earlier file cannot pass for one read
    // now.
    NSquemot::SystemMemoryFigures figures;
    ASSERT_EQ(NSquemot::ReadSystemMemoryFigures(ProcFixture(c.file).c_str(), figures), c.read) << c.file;
    if (!c.read) continue;
    EXPECT_EQ(figures.total_physical, c.figures.total_physical) << c.file;
    EXPECT_EQ(figures.available_physical, c.figures.available_physical) << c.file;
    EXPECT_EQ(figures.total_swap, c.figures.total_swap) << c.file;
    EXPECT_EQ(figures.free_swap, c.figures.free_swap) << c.file;
  }
}

TEST(MemoryFiguresTest, ReadsTheProcessFiguresInBytes) {
  struct Case {
    const char* file;
    bool read;
    NSquemot::ProcessMemoryFigures figures;
  };
  // A missing swap or VmSize line leaves its figure at 0 and the read still succeeds, while a file
  // without the resident size is refused.
  const Case cases[] = {
      {"status_process", true, {536000 * kKiB, 600000 * kKiB, 1200 * kKiB, 800000 * kKiB}},
      {"status_without_swap", true, {1024 * kKiB, 2048 * kKiB, 0, 0}},  // nor a VmSize line
      {"status_without_rss", false, {}},
      {"no_such_file", false, {}},
  };
  for (const Case& c : cases) {
    NSquemot::ProcessMemoryFigures figures;
    ASSERT_EQ(NSquemot::ReadProcessMemoryFigures(ProcFixture(c.file).c_str(), figures), c.read) << c.file;
    if (!c.read) continue;
    EXPECT_EQ(figures.working_set, c.figures.working_set) << c.file;
    EXPECT_EQ(figures.peak_working_set, c.figures.peak_working_set) << c.file;
    EXPECT_EQ(figures.swap_use, c.figures.swap_use) << c.file;
    EXPECT_EQ(figures.virtual_size, c.figures.virtual_size) << c.file;
  }
}

TEST(MemoryFiguresTest, ReadsThisMachineAndProcess) {
  NSquemot::SystemMemoryFigures system;
  NSquemot::ProcessMemoryFigures process;
  ASSERT_TRUE(NSquemot::ReadSystemMemoryFigures(NSquemot::kSystemMemoryFile, system));
  ASSERT_TRUE(NSquemot::ReadProcessMemoryFigures(NSquemot::kProcessStatusFile, process));
  // Live figures change from run to run, so only the relations between them can be checked.
  EXPECT_LE(system.available_physical, system.total_physical);
  EXPECT_GT(process.working_set, 0u);
  EXPECT_GE(process.peak_working_set, process.working_set);
  EXPECT_GE(process.virtual_size, process.working_set);
}

TEST(MemoryPassTest, SetsTheWaitAndHandsEveryLiveInstanceItsPart) {
  // Slots A, B and C: A weighted, B without statistics, C empty.
  FakeHousekeeping world({"A", "B", "C"}, 0, 12345);
  FakeStatistics weighted;
  // Slot 533 lies 167 hours before 700, in the week that counts four times. No misses and 60 hits
  // give (0 + 60) × 1 × 1 ÷ 1 = 60 before that factor.
  weighted.current = 700;
  weighted.slots = {{533, FakeSlot{{0, 60, 1}, 1}}};  // weight 4 × 60 = 240
  // Keeps kNoStatisticsLoaded as its current slot, so it weighs 0 and is budgeted with the average
  // weight.
  FakeStatistics unloaded;
  ASSERT_TRUE(world.Claim("A", weighted));
  ASSERT_TRUE(world.Claim("B", unloaded));

  RunMemoryPass(world.Context());

  EXPECT_EQ(world.wait.load(), 75000u);  // a quarter free
  // The process's 536000 KiB plus the 1000000 KiB available. Each slot gets 240 parts of 720, and
  // the third of the empty slot C is handed to nobody.
  const uint64_t budget = MemoryBudgetFor(536000 * kKiB, 1000000 * kKiB);
  // Every slot counts 240: B and C as average ones.
  EXPECT_EQ(weighted.budget, budget / 3);
  EXPECT_EQ(unloaded.budget, budget / 3);
  EXPECT_EQ(weighted.budget_calls, 1);
  EXPECT_EQ(weighted.read_without_lock, 0);
  EXPECT_EQ(world.memory_status.system.total_physical, 4000000 * kKiB);
  EXPECT_EQ(world.memory_status.process.peak_working_set, 600000 * kKiB);
  // Both locks were given back.
  EXPECT_EQ(world.memory_status.ReaderCounter(), 0);
  EXPECT_EQ(InstanceTableLockWord().load(), 0u);
}

TEST(MemoryPassTest, FiguresThatCannotBeReadLeaveEverythingAsItWas) {
  // Each pair spoils one file and keeps the other readable, so either failure alone must stop the
  // pass.
  const char* const cases[][2] = {{"meminfo_without_available", "status_process"},
                                  {"meminfo_quarter_free", "status_without_rss"}};
  for (const auto& files : cases) {
    FakeHousekeeping world({"A"}, 0, 12345, files[0], files[1]);
    FakeStatistics instance;
    ASSERT_TRUE(world.Claim("A", instance));
    RunMemoryPass(world.Context());
    EXPECT_EQ(world.wait.load(), 12345u) << files[0] << ", " << files[1];
    EXPECT_EQ(instance.budget_calls, 0) << files[0] << ", " << files[1];
    // Stays 0 in the second pair too, although its meminfo file is readable: figures are published
    // only once both reads have succeeded.
    EXPECT_EQ(world.memory_status.system.total_physical, 0u) << files[0] << ", " << files[1];
    EXPECT_EQ(world.memory_status.ReaderCounter(), 0) << files[0] << ", " << files[1];
  }
}

}  // namespace
}  // namespace vantorel
