// The file-store routines the start-up calls, against their twins on the
// private PostgreSQL cluster: each does its work through the call helper and
// answers its status, prhasstext tells whether a stored name carries an
// extension, and a routine that fails answers false and leaves the
// connection usable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/routines/routine_installer.h"
#include "database/stores/store_routines.h"
#include "scratch_database.h"
#include "store_twins.h"

namespace vantorel {
namespace {

class LiveStoreRoutines : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(test_support::InstallStoreTwins(db_, &log_, user_));
  }

  // The connection still answers a plain statement.
  void ExpectUsable() { EXPECT_EQ(QueryInt(db_, u"SELECT 1"), 1); }
};

TEST_F(LiveStoreRoutines, EachStatusRoutineDoesItsWork) {
  // A virtual reference with no size yet, a file whose size is out of date,
  // one that is right, and two scan rows.
  Run(db_, u"INSERT INTO tblfilestat (name, size) VALUES ('0001', 10), ('0002.txt', 7), ('0003', 4)");
  Run(db_,
      u"INSERT INTO rt_doc_xc_add (psk, ref, typ, size) VALUES "
      u"(1, 'files/0001', 'virt', NULL), (2, 'files/0002.txt', 'file', 5), (3, 'files/0003', 'file', 4)");
  Run(db_, u"INSERT INTO tblscanfile (name) VALUES ('files/0001'), (NULL)");
  struct Case {
    const char* what;
    const RoutineDescriptor& routine;
    const char16_t* count;  // rows still to change
    long before;
  };
  const Case cases[] = {
      {"virtual references", ChangeVirtualReferencesRoutine(),
       u"SELECT count(*)::integer FROM rt_doc_xc_add WHERE typ = 'virt'", 1},
      {"the scan table", DeleteScanRoutine(), u"SELECT count(*)::integer FROM tblscanfile", 2},
      {"sizes", RewriteSizesRoutine(),
       u"SELECT count(*)::integer FROM rt_doc_xc_add a JOIN tblfilestat s ON substring(a.ref from 7 for 29) = "
       u"left(s.name, 29) WHERE a.size IS DISTINCT FROM s.size",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QueryInt(db_, c.count), c.before);
    EXPECT_TRUE(CallStoreRoutine(db_, &log_, c.routine));
    EXPECT_EQ(QueryInt(db_, c.count), 0);
    // Again with nothing left to do.
    EXPECT_TRUE(CallStoreRoutine(db_, &log_, c.routine));
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(LiveStoreRoutines, TheFullTextCheckFindsANameWithAnExtension) {
  struct Case {
    const char* what;
    const char16_t* rows;  // inserted into the emptied table
    bool found;
  };
  const Case cases[] = {
      {"no stored file", nullptr, false},
      {"names without extensions", u"('0001'), ('0002')", false},
      {"one name with an extension", u"('0001'), ('0002.pdf'), ('0003')", true},
      {"several", u"('0001.txt'), ('0002.pdf')", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Run(db_, u"DELETE FROM tblfilestat");
    if (c.rows != nullptr) Run(db_, (std::u16string(u"INSERT INTO tblfilestat (name) VALUES ") + c.rows).c_str());
    bool found = !c.found;
    EXPECT_TRUE(HasStoredNameWithExtension(db_, &log_, &found));
    EXPECT_EQ(found, c.found);
    ExpectUsable();
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(LiveStoreRoutines, AFailingRoutineAnswersFalse) {
  // A raised error is logged; a status other than 0 fails without a message
  // of its own. Either way the connection goes on.
  constexpr std::u16string_view kRaise = u"  RAISE EXCEPTION 'store unreadable' USING ERRCODE = 'P0001';\n";
  struct Case {
    const char* what;
    const RoutineDescriptor& routine;
    std::u16string_view body;
    bool logged;
  };
  const Case cases[] = {
      {"virtual references that raise", ChangeVirtualReferencesRoutine(), kRaise, true},
      {"a scan that answers a status", DeleteScanRoutine(), u"  return_status := 3;\n", false},
      {"sizes that raise", RewriteSizesRoutine(), kRaise, true},
      {"sizes that answer a negative status", RewriteSizesRoutine(), u"  return_status := -1;\n", false},
      {"the full-text check that raises", StoredNameWithExtensionRoutine(), kRaise, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(InstallRoutine(db_, &log_, c.routine, u"", c.body, user_));
    const size_t before = log_.lines().size();
    if (c.routine.set_returning) {
      bool found = true;
      EXPECT_FALSE(HasStoredNameWithExtension(db_, &log_, &found));
      EXPECT_FALSE(found);
    } else {
      EXPECT_FALSE(CallStoreRoutine(db_, &log_, c.routine));
    }
    EXPECT_EQ(log_.lines().size() > before, c.logged);
    if (c.logged) {
      EXPECT_TRUE(log_.Contains("store unreadable"));
    }
    ExpectUsable();
  }
}

}  // namespace
}  // namespace vantorel
