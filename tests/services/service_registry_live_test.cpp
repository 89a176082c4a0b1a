// The service registry over the generated prtestsoap on the private
// PostgreSQL cluster: the registrations decide who gets a service and from
// which folder it loads.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "access_procedure_tables.h"
#include "service_registry_fixture.h"
#include "statement_log.h"
#include "system_procedure_live_fixture.h"

namespace vantorel {
namespace {

// The folder name also serves as a label in the callers here, so a test can read from label()
// which folder a service was loaded from. Both strings go into the XML and the path as they are,
// so they must need no escaping.
void WriteLiveService(test_support::RegistryWorld& world, const std::string& folder, const std::string& label) {
  world.Shared(folder + "/settings.mxl", "<service label=\"" + label +
                                             "\"><action-step><substep temp=\"a.xsl\"><input from=\"0\"/>"
                                             "</substep></action-step></service>");
  world.Shared(folder + "/a.xsl", test_support::kPlainStylesheet);
  world.Shared(folder + "/extract-soap.xsl", test_support::kPlainStylesheet);
}

// Joins the live database of the base class with a web root and registry of its own for each test.
// The registrations in the database name folders, and those folders lie below the web root of
// world_.
class LiveServiceRegistry : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    // A skip or fatal failure inside the base SetUp or Build only returns from that function.
    // Without these checks the lines below would go on to use a database that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    if (HasFatalFailure()) return;
    test_support::CreateAccessTables(db_);
    ASSERT_FALSE(HasFatalFailure());
    // Each label equals its folder name. No folder called "nothing" is written, which a later test
    // relies on.
    for (const char* folder : {"f1", "f2", "f3", "f5"}) WriteLiveService(world_, folder, folder);
    // Registrations: 1 for anyone, 2 inside its window, 3 expired, 4 not
    // yet valid, 5 for user 7 in role 2 only.
    Run(db_,
        u"INSERT INTO rt_xactrgs (pdk, head_name, sttn_trnfld, sttn_vldfrm, sttn_vldt, mtch_envsrv, mtch_prndid, "
        u"mtch_rqrpdk, sttn_unusid, sttn_unrlid, xc_auth, xc_del, xc_arch) VALUES "
        u"(1, 'open', 'f1', NULL, NULL, true, 5, false, NULL, NULL, 100, false, false), "
        u"(2, 'window', 'f2', now() - interval '1 day', now() + interval '1 day', true, 5, false, NULL, NULL, 101, "
        u"false, false), "
        u"(3, 'expired', 'f3', NULL, now() - interval '1 minute', true, 5, false, NULL, NULL, 102, false, false), "
        u"(4, 'early', 'f3', now() + interval '1 hour', NULL, true, 5, false, NULL, NULL, 103, false, false), "
        u"(5, 'named', 'f5', NULL, NULL, true, 5, false, NULL, NULL, 104, false, false)");
    // These two rows carry 5, the pdk of 'named', and so limit that registration to user 7 and
    // role 2. The other registrations get no such rows and stay open to user 9 in role 3.
    Run(db_, u"INSERT INTO rt_xactrgs_mtch_usrid (psk, tak, tdk, __deleted__, mtch_usrid) VALUES (1, 5, 5, false, 7)");
    Run(db_, u"INSERT INTO rt_xactrgs_mtch_rlid (psk, tak, tdk, mtch_rlid) VALUES (1, 5, 5, 2)");
  }

  test_support::RegistryWorld world_;
};

TEST_F(LiveServiceRegistry, TheRegistrationsDecideWhoGetsWhichService) {
  // The three 'named' rows show that user and role must both match: 7 with role 2 gets f5, while 7
  // with role 3 and 8 with role 2 are refused. 'missing' has no registration at all.
  struct Case {
    const char16_t* name;
    int64_t user;
    uint16_t role;
    const char16_t* label;  // null: refused
  } cases[] = {
      {u"open", 9, 3, u"f1"},  {u"window", 9, 3, u"f2"},  {u"expired", 9, 3, nullptr}, {u"early", 9, 3, nullptr},
      {u"named", 7, 2, u"f5"}, {u"named", 7, 3, nullptr}, {u"named", 8, 2, nullptr},   {u"missing", 9, 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(NSquemot::ToUtf8(c.name) + " " + std::to_string(c.user) + " " + std::to_string(c.role));
    // A log for each case, so that a refusal is compared with its own message alone.
    test_support::CapturedLog log;
    // Starts as the opposite of the expected answer, so the check below passes only if GetService
    // sets the flag both on success and on refusal.
    bool accessible = c.label == nullptr;
    SoapService* service = world_.registry->GetService(db_, c.name, c.user, c.role, &log, &accessible);
    EXPECT_EQ(accessible, c.label != nullptr);
    if (c.label == nullptr) {
      EXPECT_EQ(service, nullptr);
      EXPECT_EQ(log.Texts(kMsgServiceAccessFailed),
                std::vector<std::string>{"Action: " + NSquemot::ToUtf8(c.name) + "\nUserID: " + std::to_string(c.user) +
                                         "\nRole: " + std::to_string(c.role)});
      continue;
    }
    ASSERT_NE(service, nullptr) << test_support::Joined(log);
    EXPECT_EQ(service->label(), c.label);
    ServiceRegistry::ReleaseService(*service);
  }
}

// The folder is taken from the registration at each lookup, so an UPDATE takes effect on the next
// call without any unload in between.
TEST_F(LiveServiceRegistry, AFolderChangedInTheDatabaseIsReloadedByTheNextCall) {
  bool accessible = false;
  SoapService* service = world_.registry->GetService(db_, u"open", 9, 3, &world_.log, &accessible);
  ASSERT_NE(service, nullptr) << test_support::Joined(world_.log);
  EXPECT_EQ(service->label(), u"f1");
  ServiceRegistry::ReleaseService(*service);

  Run(db_, u"UPDATE rt_xactrgs SET sttn_trnfld = 'f2' WHERE pdk = 1");
  service = world_.registry->GetService(db_, u"open", 9, 3, &world_.log, &accessible);
  ASSERT_NE(service, nullptr) << test_support::Joined(world_.log);
  EXPECT_EQ(service->label(), u"f2");
  ServiceRegistry::ReleaseService(*service);

  // The registration still admits the user, but the folder it names does not exist. The flag is
  // reset first so that a true value can only come from this call.
  Run(db_, u"UPDATE rt_xactrgs SET sttn_trnfld = 'nothing' WHERE pdk = 1");
  accessible = false;
  EXPECT_EQ(world_.registry->GetService(db_, u"open", 9, 3, &world_.log, &accessible), nullptr);
  EXPECT_TRUE(accessible) << "refused by the definition, not by the database";
  // The whole list is compared, so this also shows that the earlier move from f1 to f2 wrote no
  // unload message.
  EXPECT_EQ(world_.log.Texts(kMsgServiceUnloaded), std::vector<std::string>{"Service nothing was unloadable."});
  EXPECT_EQ(world_.registry->ServiceCount(), 0U);
}

// The first call loads the service and the next two find it loaded. Each must still ask the
// database exactly once, so a loaded service does not bypass the access check.
TEST_F(LiveServiceRegistry, EveryLookupIsOneRoundTripOfTheAccessCheck) {
  test_support::StatementLog statements;
  statements.Watch(*cluster_, db_);
  ASSERT_FALSE(HasFatalFailure());
  for (int call = 1; call <= 3; ++call) {
    SCOPED_TRACE(call);
    bool accessible = false;
    SoapService* service = world_.registry->GetService(db_, u"open", 9, 3, &world_.log, &accessible);
    ASSERT_NE(service, nullptr) << test_support::Joined(world_.log);
    ServiceRegistry::ReleaseService(*service);
    // A marker statement tells when the server log holds the call.
    const std::u16string marker = u"SELECT 'after-call-" + NSquemot::ToUtf16(std::to_string(call)) + u"'";
    // Sent on the same connection after the lookup, so the lookup's statement comes before it in
    // the log. The call number keeps an earlier marker from ending the wait too soon.
    Run(db_, marker.c_str());
    std::vector<std::string> sent;
    // Bounds the wait, so a marker that never shows up leads to the count check below instead of a
    // hang.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (test_support::Occurrences(sent, "after-call-" + std::to_string(call)) == 0 &&
           std::chrono::steady_clock::now() < limit) {
      // The lines of one call may arrive over several looks, so they are gathered in sent until
      // the marker is among them.
      const std::vector<std::string> more = statements.SinceLastLook();
      sent.insert(sent.end(), more.begin(), more.end());
      if (more.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string text;
    for (const std::string& line : sent) text += line + "\n";
    // A count of 0 would mean the access check was skipped, 2 that it was repeated.
    EXPECT_EQ(test_support::Occurrences(sent, "prtestsoap"), 1U) << text;
  }
}

}  // namespace
}  // namespace vantorel
