// The store manager against the store procedures on the private PostgreSQL
// cluster: loading the stores and the counters, picking the default store,
// adding and replacing a store, handing out names with their folders, and a
// store that stays usable while a reload replaces it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filestores/store_manager.h"
#include "foundation/text/utf.h"
#include "read_file.h"
#include "system_procedure_live_fixture.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::TemporaryDirectory;

// SQL text for the lowest 64-bit integer, which has just the sign bit set. It is spelled as a
// subtraction because 9223372036854775807 is the largest constant that fits a bigint. A row
// carrying the mark therefore has a negative prior.
constexpr const char16_t* kStoreDefaultBit = u"(-9223372036854775807 - 1)";

// Holds what the store tests share: a temporary folder below which the store roots lie, and
// helpers that write rows straight into the tables, so that a test can set up a state before the
// manager loads it.
class LiveStoreManager : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function. Without this
    // check Build would run with no usable database.
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
  }

  // Makes the folder as well as naming it, so a row never points at a missing root. The closing
  // slash matters: the tests append counter folders directly to a root.
  std::u16string Root(const std::string& name) const {
    std::filesystem::create_directories(folders_ / name);
    return NSquemot::ToUtf16(folders_ / name) + u"/";
  }
  // A row of tblstores; `prior` is SQL text.
  void InsertStore(int64_t id, const std::string& root, const std::u16string& prior = u"0",
                   const std::u16string& chdt = u"LOCALTIMESTAMP") {
    // The store is named after its id, so id 4 becomes 'S4', which the tests compare. `prior` and
    // `chdt` go in unquoted as SQL expressions.
    Run(db_, (u"INSERT INTO tblstores (sid, name, path, crdt, chdt, prior, reserve) VALUES (" +
              NSquemot::ToUtf16(std::to_string(id)) + u", 'S" + NSquemot::ToUtf16(std::to_string(id)) + u"', '" +
              Root(root) + u"', LOCALTIMESTAMP, " + chdt + u", " + prior + u", 0)")
                 .c_str());
  }
  // Records a name without making a file; the counters are read from these rows and not from the
  // disk.
  void InsertStoredName(const std::u16string& name) {
    Run(db_, (u"INSERT INTO tblfilestat (name, size, crc, first, last, hits, sid, vod) VALUES ('" + name +
              u"', 1, 1, LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 0, 0)")
                 .c_str());
  }
  // Takes the next name in the default store, since no store id is given. A refusal is reported as
  // a failure of the test, but the helper still returns.
  std::string Take(NumberedStoreManager& manager, std::u16string_view extension = {}) {
    NewStoredFile file;
    EXPECT_TRUE(manager.NewFilePath(extension, std::nullopt, true, file));
    return NSquemot::ToUtf8(file.full_path);
  }

  TemporaryDirectory folders_;
};

// A marked store wins, and of several marked ones the highest id. With none marked the lowest id
// is taken: 3, 2 and 7 give 2. With no store at all the id is 0.
TEST_F(LiveStoreManager, LoadsTheStoresAndPicksTheDefault) {
  const struct {
    const char* what;
    std::vector<std::pair<int64_t, bool>> stores;  // id, marked default
    int64_t default_id;
  } cases[] = {
      {"no store", {}, 0},
      {"one store", {{4, false}}, 4},
      {"three, none marked, with store 0", {{0, false}, {2, false}, {7, false}}, 0},
      {"three, none marked, without store 0", {{3, false}, {2, false}, {7, false}}, 2},
      {"two marked: the higher id wins", {{1, true}, {5, true}, {3, false}}, 5},
      {"one marked", {{0, false}, {6, true}}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Run(db_, u"DELETE FROM tblstores");
    for (const auto& [id, marked] : c.stores) {
      InsertStore(id, "s" + std::to_string(id), marked ? kStoreDefaultBit : u"258");
    }
    NumberedStoreManager manager(u"files/", &log_);
    // LoadStores both reads and extends this string: the highest stored name is added behind the
    // prefix. It has to be set again for each load.
    std::string path = "files/";
    ASSERT_TRUE(manager.LoadStores(db_, path, &log_)) << test_support::Joined(log_);
    EXPECT_EQ(path, "files/");  // no stored file yet
    EXPECT_EQ(manager.StoreCount(), c.stores.size());
    EXPECT_EQ(manager.default_store_id(), c.default_id);
    EXPECT_EQ(manager.Counters(), (FileNameCounters{0, 0, 0}));
    for (const auto& [id, marked] : c.stores) {
      // A null pointer is the answer for an id that is not loaded, so it is ruled out before the
      // store is used.
      const std::shared_ptr<NumberedFileStore> store = manager.GetStore(id);
      ASSERT_NE(store, nullptr);
      EXPECT_EQ(store->Name(), "S" + std::to_string(id));
      EXPECT_EQ(store->StoredPrior(false), marked ? 0 : 258);  // the kept bytes come back without the mark
    }
    if (!c.stores.empty()) {
      // The default store's first counter folder is made.
      const std::string root = NSquemot::ToUtf8(manager.GetStore(c.default_id)->root());
      EXPECT_TRUE(std::filesystem::is_directory(root + "000000000/000000000"));
    }
  }
}

// A name consists of top, middle and low counters, and middle and low run from 0 to 999. After
// 4/999/998 the next name is 4/999/999; taking it rolls low and middle over to 0 and raises top to
// 5.
TEST_F(LiveStoreManager, TheCountersFollowTheHighestStoredName) {
  InsertStore(0, "s0");
  InsertStoredName(u"000000004/000000999/000000998.pdf");
  NumberedStoreManager manager(u"files/", &log_);
  std::string path = "files/";
  ASSERT_TRUE(manager.LoadStores(db_, path, &log_));
  EXPECT_EQ(path, "files/000000004/000000999/000000998.pdf");
  const std::string root = NSquemot::ToUtf8(manager.GetStore(0)->root());
  EXPECT_EQ(Take(manager, u"pdf"), root + "000000004/000000999/000000999.pdf");
  // The call that hands out (4, 999, 999) makes the next folders.
  EXPECT_TRUE(std::filesystem::is_directory(root + "000000005/000000000"));
  EXPECT_EQ(manager.Counters(), (FileNameCounters{5, 0, 0}));

  InsertStoredName(u"000000012/000000345");
  Run(db_, u"DELETE FROM tblfilestat WHERE name LIKE '000000004%'");
  // One row is left by now, and it gets a name of only two numbers without padding. The counters
  // then start in a fresh top folder: 12 + 1 gives (13, 0, 0).
  Run(db_, u"UPDATE tblfilestat SET name = '12/345'");
  std::string counters_path;
  ASSERT_TRUE(manager.LoadCounters(db_, counters_path, &log_));
  EXPECT_EQ(counters_path, "12/345");
  EXPECT_EQ(manager.Counters(), (FileNameCounters{13, 0, 0}));

  // A name that cannot be read as numbers fails the load and leaves the counters at their last
  // good values. LoadStores fails with it, because it loads the counters too.
  Run(db_, u"UPDATE tblfilestat SET name = 'not a name'");
  EXPECT_FALSE(manager.LoadCounters(db_, counters_path, &log_));
  EXPECT_EQ(manager.Counters(), (FileNameCounters{13, 0, 0}));
  EXPECT_FALSE(manager.LoadStores(db_, path, &log_));
}

TEST_F(LiveStoreManager, NamesWithoutTakingRepeatAndTakingAdvances) {
  InsertStore(0, "s0");
  NumberedStoreManager manager(u"files/", &log_);
  std::string path = "files/";  // the prefix comes with the load
  ASSERT_TRUE(manager.LoadStores(db_, path, &log_));
  // With the third argument false the name is only shown: three calls give the same one, no full
  // path is filled in, and the counters do not move.
  for (int i = 0; i < 3; ++i) {
    NewStoredFile file;
    ASSERT_TRUE(manager.NewFilePath(u"txt", std::nullopt, false, file));
    EXPECT_EQ(NSquemot::ToUtf8(file.file_name), "files/000000000/000000000/000000000.txt");
    EXPECT_TRUE(file.full_path.empty());
  }
  NewStoredFile file;
  ASSERT_TRUE(manager.NewFilePath(u"", std::nullopt, true, file));
  EXPECT_EQ(NSquemot::ToUtf8(file.file_name), "files/000000000/000000000/000000000");
  // The counters hold the next name, not the last one given: 0/0/0 has just been taken, so low
  // stands at 1.
  EXPECT_EQ(manager.Counters(), (FileNameCounters{0, 0, 1}));
  // A store that is not loaded gets no name, and the counters stay.
  EXPECT_FALSE(manager.NewFilePath(u"", 9, true, file));
  EXPECT_EQ(manager.Counters(), (FileNameCounters{0, 0, 1}));
}

// The top counter ends at 65535. Once 65535/999/999 is taken, there is no next name, and both
// taking and merely asking are refused.
TEST_F(LiveStoreManager, TheLastNameIsHandedOutOnceAndTheTopNeverWraps) {
  InsertStore(0, "s0");
  InsertStoredName(u"65535/999/998");
  NumberedStoreManager manager(u"files/", &log_);
  std::string path;
  ASSERT_TRUE(manager.LoadStores(db_, path, &log_));
  const std::string root = NSquemot::ToUtf8(manager.GetStore(0)->root());
  EXPECT_EQ(Take(manager), root + "000065535/000000999/000000999");
  NewStoredFile file;
  EXPECT_FALSE(manager.NewFilePath(u"", std::nullopt, true, file));
  EXPECT_FALSE(manager.NewFilePath(u"", std::nullopt, false, file));
  // The counters still spell the name already handed out, so they alone do not tell that it is
  // gone; the manager must remember that separately. Wrapping to 0 would hand out names that files
  // already carry.
  EXPECT_EQ(manager.Counters(), (FileNameCounters{65535, 999, 999}));
  // One message for each of the two refused calls.
  EXPECT_EQ(log_.Texts(1000908).size(), 2u);
}

// The three counters with their slashes take 29 characters. The prefix of 224 makes 253, and the
// expected 260 leaves seven for the dot and the extension, so "longext" does not go in whole. One
// more character of prefix would give 261, which is refused.
TEST_F(LiveStoreManager, NamesAndRootsKeepTheirLimits) {
  NumberedStoreManager fits(std::u16string(224, u'p'), &log_);
  NumberedStoreManager too_long(std::u16string(225, u'p'), &log_);
  NewStoredFile file;
  ASSERT_TRUE(fits.NewFilePath(u"longext", std::nullopt, false, file));
  EXPECT_EQ(file.file_name.size(), 260u);
  EXPECT_FALSE(too_long.NewFilePath(u"longext", std::nullopt, false, file));
  EXPECT_TRUE(too_long.NewFilePath(u"", std::nullopt, false, file));  // 254 characters fit

  NumberedStoreManager manager(u"files/", &log_);
  std::string path;
  ASSERT_TRUE(manager.LoadStores(db_, path, &log_));
  // Fills the root up with 'x' to exactly 241 characters. This needs Root("r") to be shorter than
  // that, because the subtraction is unsigned. The refused store must not enter the map.
  const std::string long_root =
      NSquemot::ToUtf8(Root("r")) + std::string(241 - NSquemot::ToUtf8(Root("r")).size(), 'x');
  EXPECT_FALSE(manager.AddStore(db_, manager.NewStore("Long", long_root, 0), &log_));
  EXPECT_EQ(manager.StoreCount(), 0u);
}

// None of the new stores is given an id, and each ends up as store 0. The first call therefore
// inserts a row, and the later ones replace the store already there.
TEST_F(LiveStoreManager, AddStoreInsertsReplacesAndPutsTheOldStoreBackWhenTheSaveFails) {
  NumberedStoreManager manager(u"files/", &log_);
  std::string path;
  ASSERT_TRUE(manager.LoadStores(db_, path, &log_));
  ASSERT_TRUE(manager.AddStore(db_, manager.NewStore("Default", NSquemot::ToUtf8(Root("a")), 1000), &log_));
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tblstores WHERE sid = 0 AND name = 'Default'"), 1);
  // Store 0 is the default store: its row carries the mark.
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tblstores WHERE prior < 0"), 1);

  ASSERT_TRUE(manager.AddStore(db_, manager.NewStore("Renamed", NSquemot::ToUtf8(Root("b")), 1000), &log_));
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tblstores WHERE name = 'Renamed'"), 1);
  EXPECT_EQ(manager.GetStore(0)->Name(), "Renamed");

  // Replacing a store saves through this procedure. With it gone the save fails after the new
  // store was offered, and "Renamed" has to be what GetStore still returns.
  Run(db_, u"DROP PROCEDURE prsavestore");
  EXPECT_FALSE(manager.AddStore(db_, manager.NewStore("Lost", NSquemot::ToUtf8(Root("c")), 1000), &log_));
  EXPECT_EQ(manager.GetStore(0)->Name(), "Renamed");
  EXPECT_EQ(manager.StoreCount(), 1u);

  // A failing insert leaves the map as it was.
  Run(db_, u"DROP PROCEDURE praddstore");
  // With the table empty the fresh manager knows no store, so its AddStore takes the insert path
  // and not the replacement tested above.
  Run(db_, u"DELETE FROM tblstores");
  NumberedStoreManager fresh(u"files/", &log_);
  ASSERT_TRUE(fresh.LoadStores(db_, path, &log_));
  EXPECT_FALSE(fresh.AddStore(db_, fresh.NewStore("Default", NSquemot::ToUtf8(Root("a")), 1000), &log_));
  EXPECT_EQ(fresh.StoreCount(), 0u);
}

// The two threads pass `stage` back and forth under the mutex: 1 means the store is held, 2 that
// the reload is done, 3 that the store was released. This forces the reload to fall between
// getting the store and using it.
TEST_F(LiveStoreManager, AStoreHeldAcrossAReloadStaysUsableUntilReleased) {
  InsertStore(1, "held");
  NumberedStoreManager manager(u"files/", &log_);
  std::string path;
  ASSERT_TRUE(manager.LoadStores(db_, path, &log_));
  std::mutex mutex;
  std::condition_variable changed;
  int stage = 0;
  std::string seen;
  std::thread holder([&] {
    // Fetched before stage 1 is announced, so the reload cannot start while the holder still has
    // no reference of its own.
    std::shared_ptr<NumberedFileStore> store = manager.GetStore(1);
    std::unique_lock<std::mutex> lock(mutex);
    stage = 1;
    changed.notify_all();
    changed.wait(lock, [&] { return stage == 2; });
    seen = store->Name() + " " + std::to_string(store->Id());  // freed memory here would stop ASan
    // Dropped before stage 3 is announced, so the holder's reference is gone by the time the main
    // thread goes on.
    store.reset();
    stage = 3;
    changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return stage == 1; });
  }
  Run(db_, u"DELETE FROM tblstores");
  ASSERT_TRUE(manager.LoadStores(db_, path, &log_));
  // The manager has let go of store 1 although the holder still has it; from here on the holder's
  // pointer keeps the object alive.
  EXPECT_EQ(manager.GetStore(1), nullptr);
  {
    std::unique_lock<std::mutex> lock(mutex);
    stage = 2;
    changed.notify_all();
    changed.wait(lock, [&] { return stage == 3; });
  }
  holder.join();
  // Read only after the join, so `seen` needs no lock here.
  EXPECT_EQ(seen, "S1 1");
}

// The arguments are the top and the middle counter. A plain file in the place of either folder is
// an error, and the message names exactly the path that is in the way.
TEST_F(LiveStoreManager, CounterFoldersReportAPathThatIsNoFolder) {
  InsertStore(0, "s0");
  NumberedStoreManager manager(u"files/", &log_);
  std::string path;
  ASSERT_TRUE(manager.LoadStores(db_, path, &log_));
  const std::shared_ptr<NumberedFileStore> store = manager.GetStore(0);
  const std::string root = NSquemot::ToUtf8(store->root());
  (void)folders_.Write("s0/000000003", "a file");
  EXPECT_FALSE(store->CreateCounterDirectories(3, 1));
  EXPECT_EQ(log_.Texts(1000016), (std::vector<std::string>{root + "000000003"}));
  std::filesystem::create_directories(root + "000000004");
  (void)folders_.Write("s0/000000004/000000001", "a file");
  // The top folder is real this time and only the middle one is blocked. The log still holds the
  // earlier entry, hence the look at the last one.
  EXPECT_FALSE(store->CreateCounterDirectories(4, 1));
  EXPECT_EQ(log_.Texts(1000016).back(), root + "000000004/000000001");
  ASSERT_EQ(::symlink("/tmp", (root + "000000005").c_str()), 0);  // a link out is no counter folder
  EXPECT_FALSE(store->CreateCounterDirectories(5, 0));
  EXPECT_TRUE(store->CreateCounterDirectories(6, 2));
  // The second call finds both folders in place and succeeds all the same, as a call must that
  // comes after another has made them.
  EXPECT_TRUE(store->CreateCounterDirectories(6, 2));

  // With the root itself gone the call fails and does not build the root anew; the message carries
  // the whole counter path that could not be made.
  std::filesystem::remove_all(root);
  EXPECT_FALSE(store->CreateCounterDirectories(7, 0));
  EXPECT_EQ(log_.Texts(1002010), (std::vector<std::string>{root + "000000007/000000000"}));
}

// Eight threads take 25000 names each, 200000 in all. At 1000 names to a middle folder they fill
// folders 0 to 199 exactly, which fixes the last name, the final counters and the number of
// folders.
TEST_F(LiveStoreManager, EightThreadsGetDistinctNamesAndEachFolderIsMadeOnce) {
  InsertStore(0, "s0");
  NumberedStoreManager manager(u"", &log_);
  std::string path;
  ASSERT_TRUE(manager.LoadStores(db_, path, &log_));
  constexpr int kThreads = 8;
  // 200 roll-overs of the low counter, each raced by eight threads.
  constexpr int kNames = 25000;
  // Each name as the number its digits spell (top, middle and low side by
  // side), so that 200 000 of them compare quickly.
  std::vector<std::vector<uint64_t>> numbers(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // The outer vector has its full size before the first thread starts, and each thread writes
    // only to its own element, so no lock is needed.
    threads.emplace_back([&manager, &numbers, t] {
      numbers[t].reserve(kNames);
      for (int i = 0; i < kNames; ++i) {
        NewStoredFile file;
        // A refused name is just left out here; the list is then shorter than kNames, and the size
        // check after the join reports it.
        if (!manager.NewFilePath(u"", std::nullopt, true, file)) continue;
        uint64_t number = 0;
        // With top at 0 the digits stay below 10^18 and fit 64 bits. 0/199/999 becomes 199 * 10^9
        // + 999 = 199000000999.
        for (const char16_t c : file.stored_name) {
          if (c != u'/') number = number * 10 + static_cast<uint64_t>(c - u'0');
        }
        numbers[t].push_back(number);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<uint64_t> all;
  for (const auto& list : numbers) {
    EXPECT_EQ(list.size(), static_cast<std::size_t>(kNames));
    all.insert(all.end(), list.begin(), list.end());
  }
  std::sort(all.begin(), all.end());
  // In sorted order two equal names would stand side by side, so finding no equal neighbours
  // proves all of them distinct.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), 199000000999u);  // 000000000/000000199/000000999
  EXPECT_EQ(manager.Counters(), (FileNameCounters{0, 200, 0}));
  // 0/0 at the load, then one middle folder for each roll-over.
  const std::shared_ptr<NumberedFileStore> store = manager.GetStore(0);
  EXPECT_EQ(store->counter_folders_made(), 201u);
  const std::string root = NSquemot::ToUtf8(store->root());
  EXPECT_TRUE(std::filesystem::is_directory(root + "000000000/000000200"));
  // The disk is counted as well as the store's own counter. A folder made twice would raise only
  // the counter, and a folder left out would show here.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root + "000000000"), {}), 201);
}

// The record is found by its numbers whatever the extension: ".txt" and no extension both reach
// the ".pdf" row. No store is loaded in this test, so the lookups work on the records alone, and
// store id 3 is returned as recorded.
TEST_F(LiveStoreManager, ThePlaceholderIsNeverLookedUp) {
  NumberedStoreManager manager(u"files/", &log_);
  Run(db_,
      u"INSERT INTO tblfilestat (name, size, crc, first, last, hits, sid, vod) VALUES "
      u"('000000001/000000002/000000003.pdf', 42, 7, LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 3, 0)");
  StoredFileRecord record;
  bool found = false;
  ASSERT_TRUE(manager.GetStoreFile(db_, &log_, u"000000001/000000002/000000003.txt", record, found));
  EXPECT_TRUE(found);
  EXPECT_EQ(record.store_id, 3);
  EXPECT_EQ(record.size, 42);
  EXPECT_EQ(record.crc, 7);
  EXPECT_EQ(NSquemot::ToUtf8(record.name), "000000001/000000002/000000003.pdf");
  int64_t size = 0;
  ASSERT_TRUE(manager.GetStoreFileSize(db_, &log_, u"000000001/000000002/000000003", size, found));
  EXPECT_TRUE(found);
  EXPECT_EQ(size, 42);
  ASSERT_TRUE(manager.UpdateStoreFile(db_, &log_, u"000000001/000000002/000000003.pdf", 50, 9));
  // One number covers both updated columns: 50 + 9 = 59, where the old values would give 49.
  EXPECT_EQ(QueryInt(db_, u"SELECT (size + crc)::integer FROM tblfilestat"), 59);

  // Without the routines a call would fail: the placeholder makes none.
  Run(db_, u"DROP PROCEDURE prgetstfile");
  Run(db_, u"DROP PROCEDURE prgetstfsize");
  // Set to true beforehand, so that the check below shows the call itself writing false.
  found = true;
  EXPECT_TRUE(manager.GetStoreFile(db_, &log_, kPlaceholderName, record, found));
  EXPECT_FALSE(found);
  found = true;
  EXPECT_TRUE(manager.GetStoreFileSize(db_, &log_, u"9", size, found));
  EXPECT_FALSE(found);
  // The counterpart: an ordinary name now fails because its procedure is gone, which shows that
  // the placeholder lookups above succeeded without calling it.
  EXPECT_FALSE(manager.GetStoreFileSize(db_, &log_, u"000000001/000000002/000000003", size, found));
}

// A status the routine leaves unset means unfinished, and the call is made again, ten times in
// all. Each unfinished call logs a message, so finishing on the third call gives three calls and
// two messages. An error status ends it at once.
TEST_F(LiveStoreManager, PlaceholderReferencesAreSetAndAnUnfinishedCallRunsTenTimesAtMost) {
  constexpr uint32_t kMsgPlaceholderUnfinished = 1000144;
  NumberedStoreManager manager(u"files/", &log_);
  // The installed routine points the file's records at the placeholder.
  Run(db_, u"INSERT INTO rt_users (pdk) VALUES (1)");
  Run(db_,
      u"INSERT INTO tblfiles (name, uid, dt, filename, sys) VALUES "
      u"('000000001/000000002/000000003.pdf', 1, LOCALTIMESTAMP, 'a.pdf', false)");
  ASSERT_TRUE(manager.SetPlaceholderReferences(db_, &log_, u"000000001/000000002/000000003.pdf"))
      << test_support::Joined(log_);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tblfiles WHERE name = '999999999/999999999/999999999.pdf'"),
            1);
  EXPECT_TRUE(log_.Texts(kMsgPlaceholderUnfinished).empty());

  // Stand-ins that count their calls and set the status only from the
  // `finishing`th call on (0: never).
  Run(db_, u"CREATE SEQUENCE placeholder_calls");
  const struct {
    const char* what;
    int finishing;
    int status;
    bool answer;
    long calls;
    std::size_t unfinished;  // 1000144
  } cases[] = {
      {"never finishes", 0, 0, false, 10, 10},
      {"finishes on the third call", 3, 0, true, 3, 2},
      {"finishes on the tenth call", 10, 0, true, 10, 9},
      {"answers an error at once", 1, 5, false, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    (void)QueryInt(db_, u"SELECT setval('placeholder_calls', 1, false)::integer");
    // The procedure is created without OR REPLACE, so the installed one, and later the one of the
    // previous case, has to go first.
    Run(db_, u"DROP PROCEDURE IF EXISTS prchngstfile");
    // The condition is assembled from the case. With finishing 0 it reads "0 > 0 AND ..." and is
    // never true, so return_status is never assigned.
    Run(db_, NSquemot::ToUtf16("CREATE PROCEDURE prchngstfile(INOUT return_status integer, old_name text, new_name "
                               "text) LANGUAGE plpgsql AS $$ DECLARE n bigint := nextval('placeholder_calls'); BEGIN "
                               "IF " +
                               std::to_string(c.finishing) + " > 0 AND n >= " + std::to_string(c.finishing) +
                               " THEN return_status := " + std::to_string(c.status) + "; END IF; END $$")
                 .c_str());
    test_support::CapturedLog log;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(manager.SetPlaceholderReferences(db_, &log, u"000000001/000000002/000000003.pdf"), c.answer);
    const auto took = std::chrono::steady_clock::now() - started;
    // A sequence just reset has last_value 1 and is_called false, which gives 0; after three calls
    // it gives 3 - 1 + 1 = 3. Sequences are not rolled back, so calls whose transaction was undone
    // are counted too.
    EXPECT_EQ(QueryInt(db_,
                       u"SELECT (last_value - 1 + CASE WHEN is_called THEN 1 ELSE 0 END)::integer "
                       u"FROM placeholder_calls"),
              c.calls);
    const std::vector<std::string> unfinished = log.Texts(kMsgPlaceholderUnfinished);
    EXPECT_EQ(unfinished.size(), c.unfinished) << test_support::Joined(log);
    if (!unfinished.empty()) EXPECT_EQ(unfinished.front(), "000000001/000000002/000000003.pdf");
    // The pauses double: 1 + 2 + ... + 256 ms between ten calls.
    if (c.calls == 10) EXPECT_GE(took, std::chrono::milliseconds(511));
  }
}

// The stores of the extension tests lie on tmpfs where there is one.
class LiveExtensionRemoval : public LiveStoreManager {
 protected:
  // The row for store 0 has to exist before LoadStores runs, because the manager learns its stores
  // only then. The path gets its closing slash here.
  void SetUp() override {
    LiveStoreManager::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Run(db_, (u"INSERT INTO tblstores (sid, name, path, crdt, chdt, prior, reserve) VALUES (0, 'T', '" +
              NSquemot::ToUtf16(shm_.path()) + u"/', LOCALTIMESTAMP, LOCALTIMESTAMP, 0, 0)")
                 .c_str());
    std::string path;
    ASSERT_TRUE(manager_.LoadStores(db_, path, &log_));
  }
  void Stored(const std::string& name, int64_t sid = 0) {
    Run(db_, NSquemot::ToUtf16("INSERT INTO tblfilestat (name, size, crc, first, last, hits, sid, vod) VALUES ('" +
                               name + "', 1, 1, LOCALTIMESTAMP, LOCALTIMESTAMP, 0, " + std::to_string(sid) + ", 0)")
                 .c_str());
  }
  // Makes the counter folders first, since the tests use names whose folders no manager call has
  // created.
  void OnDisk(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(shm_ / name).parent_path());
    (void)shm_.Write(name, content);
  }
  // Sorted by name, so that the whole table can be compared with a fixed list.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    EXPECT_TRUE(db_.ExecDirect(nullptr, u"SELECT name FROM tblfilestat ORDER BY name"));
    for (const test_support::Row& row : test_support::ReadRows(db_)) names.push_back(row[0].value_or("NULL"));
    (void)db_.ResetStatement(nullptr, false);
    return names;
  }

  // Falls back to /tmp, so the tests also run where there is no /dev/shm.
  TemporaryDirectory shm_{std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp"};
  NumberedStoreManager manager_{u"files/", &log_};
};

// Five records, one for each way it can go. Only a record with a numbered name in a loaded store
// loses its extension, whether or not its file was found.
TEST_F(LiveExtensionRemoval, FilesLoseTheirExtensionsAndTheirRecordsFollow) {
  const std::string stem = "000000000/000000000/00000000";
  Stored(stem + "1.pdf");  // moved
  OnDisk(stem + "1.pdf", "one");
  Stored(stem + "2.txt");  // missing under both names: the record changes all the same
  Stored(stem + "3.doc");  // lost its extension before
  OnDisk(stem + "3", "three");
  Stored(stem + "4.pdf", 9);  // its store is not loaded
  Stored("x.pdf");            // no numbered name
  ASSERT_TRUE(manager_.ApplyExtensionRemovals(db_, &log_)) << test_support::Joined(log_);
  EXPECT_EQ(Names(), (std::vector<std::string>{stem + "1", stem + "2", stem + "3", stem + "4.pdf", "x.pdf"}));
  EXPECT_EQ(test_support::ReadFile(shm_ / (stem + "1")), "one");
  EXPECT_FALSE(std::filesystem::exists(shm_ / (stem + "1.pdf")));
  EXPECT_EQ(test_support::ReadFile(shm_ / (stem + "3")), "three");
  // 1000012 names the files that could not be found: one is missing under both names, the other
  // lies in a store that is not loaded. "3.doc" is absent because its file already has the bare
  // name.
  EXPECT_EQ(log_.Texts(1000012), (std::vector<std::string>{stem + "2.txt", stem + "4.pdf"}));
  EXPECT_EQ(log_.Texts(1000909), (std::vector<std::string>{"x.pdf"}));
  // The final count takes in every record looked at, including the two left unchanged.
  EXPECT_EQ(log_.Texts(1000134), (std::vector<std::string>{"5"}));
}

// Moving the file onto the bare name would destroy the one already there. The removal therefore
// answers false and leaves the record and both files as they were.
TEST_F(LiveExtensionRemoval, AFileInTheWayStopsTheRemovalAndKeepsBothFiles) {
  const std::string name = "000000000/000000000/000000001";
  Stored(name + ".pdf");
  OnDisk(name + ".pdf", "with");
  OnDisk(name, "without");
  EXPECT_FALSE(manager_.ApplyExtensionRemovals(db_, &log_));
  EXPECT_EQ(log_.Texts(1000133), (std::vector<std::string>{name + ".pdf"}));
  EXPECT_EQ(Names(), (std::vector<std::string>{name + ".pdf"}));
  EXPECT_EQ(test_support::ReadFile(shm_ / (name + ".pdf")), "with");
  EXPECT_EQ(test_support::ReadFile(shm_ / name), "without");
}

TEST_F(LiveExtensionRemoval, ProgressIsLoggedAfterEveryFiftiethBlockAndAtTheEnd) {
  // Blocks of two rows: 51 full blocks, then an empty one.
  Run(db_,
      u"DO $$ DECLARE d text; BEGIN SELECT pg_get_functiondef('prgetstext'::regproc) INTO d; "
      u"EXECUTE regexp_replace(d, 'LIMIT [0-9]+', 'LIMIT 2'); END $$");
  // The routine's LIMIT was set to 2 above, and the manager's idea of a full block has to agree
  // with it.
  manager_.set_extension_block_rows(2);
  // 102 rows make 51 blocks of two. The fiftieth block ends at 100 rows, which gives the first
  // progress message, and the end gives the second, 102.
  for (int i = 0; i < 102; ++i) {
    char name[40];
    // Nine digits, zero padded, as in real names. The text is 31 characters long and fits the
    // buffer with its closing null.
    std::snprintf(name, sizeof name, "000000001/000000000/%09d.x", i);
    Stored(name);
  }
  ASSERT_TRUE(manager_.ApplyExtensionRemovals(db_, &log_)) << test_support::Joined(log_);
  EXPECT_EQ(log_.Texts(1000134), (std::vector<std::string>{"100", "102"}));
  // None of these files exists, so each record is reported once, and each still loses its
  // extension, as the count of names with a dot shows.
  EXPECT_EQ(log_.Texts(1000012).size(), 102u);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM tblfilestat WHERE strpos(name, '.') > 0"), 0);
}

}  // namespace
}  // namespace vantorel
