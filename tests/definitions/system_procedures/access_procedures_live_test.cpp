// The web-authentication and OAuth-client procedures on the live server,
// over the built-in tables as the definitions of the model declare them,
// called through their descriptors.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "access_procedure_tables.h"
#include "definitions/system_procedures/oauth_client_procedures.h"
#include "definitions/system_procedures/web_authentication_procedures.h"
#include "system_procedure_live_fixture.h"

namespace vantorel {
namespace {

using test_support::CallResult;
using test_support::Row;
using test_support::Value;

class LiveAccessProcedures : public test_support::LiveSystemProcedures {
 protected:
  virtual test_support::UsersShape Shape() const { return test_support::UsersShape::kDocuments; }

  void SetUp() override {
    LiveSystemProcedures::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build(Shape());
    if (HasFatalFailure()) return;
    test_support::CreateAccessTables(db_);
  }

  // The rows of the one set a call answers, each column joined by "|".
  std::vector<std::string> Rows(const RoutineDescriptor& routine, const std::vector<Value>& arguments,
                                std::size_t set = 0) {
    const CallResult result = CallMain(routine, arguments);
    EXPECT_TRUE(result.ok) << test_support::Joined(log_);
    if (!result.ok || result.sets.size() <= set) return {"error"};
    std::vector<std::string> rows;
    for (const Row& row : result.sets[set]) {
      std::string text;
      for (std::size_t i = 0; i < row.size(); ++i) text += (i > 0 ? "|" : "") + row[i].value_or("NULL");
      rows.push_back(text);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(LiveAccessProcedures, SecondCheckAfterTheInstallQueuesNothing) {
  EXPECT_FALSE(Pass());
  for (const char* name : {"prtestsoap", "prgetnode", "prgetwebauth", "prtestwebauth", "prtestwebauthid",
                           "prgetwebauthlogout", "prgetwebid", "prgetoasvc", "prgetoausr"}) {
    EXPECT_EQ(
        QueryInt(db_,
                 NSquemot::ToUtf16("SELECT count(*) FROM pg_proc WHERE proname = '" + std::string(name) + "'").c_str()),
        1)
        << name;
  }
}

// An action registration answers its transfer field and author to a caller
// inside its validity window, named by its user and role rows or with none.
TEST_F(LiveAccessProcedures, ActionRegistrationAccess) {
  Run(db_,
      u"INSERT INTO rt_xactrgs (pdk, head_name, sttn_trnfld, sttn_vldfrm, sttn_vldt, mtch_envsrv, mtch_prndid, "
      u"mtch_rqrpdk, sttn_unusid, sttn_unrlid, xc_auth, xc_del, xc_arch) VALUES "
      u"(1, 'Open', 'f1', NULL, NULL, true, 5, true, 11, 2, 100, false, false), "
      u"(2, 'window', 'f2', now() - interval '1 day', now() + interval '1 day', true, 5, false, NULL, NULL, 101, "
      u"false, false), "
      u"(3, 'expired', 'f3', NULL, now() - interval '1 minute', true, 5, false, NULL, NULL, 102, false, false), "
      u"(4, 'early', 'f4', now() + interval '1 minute', NULL, true, 6, false, NULL, NULL, 103, false, false), "
      u"(5, 'named', 'f5', NULL, NULL, true, 6, false, NULL, NULL, 104, false, false), "
      u"(6, 'deleted', 'f6', NULL, NULL, true, 6, false, NULL, NULL, 105, true, false), "
      u"(7, 'archived', 'f7', NULL, NULL, true, 6, false, NULL, NULL, 106, false, true), "
      u"(8, 'noenv', 'f8', NULL, NULL, false, 6, false, NULL, NULL, 107, false, false)");
  Run(db_,
      u"INSERT INTO rt_xactrgs_mtch_usrid (psk, tak, tdk, __deleted__, mtch_usrid) VALUES (1, 5, 5, false, 7), "
      u"(2, 5, 5, true, 8)");
  Run(db_, u"INSERT INTO rt_xactrgs_mtch_rlid (psk, tak, tdk, mtch_rlid) VALUES (1, 5, 5, 2)");
  struct Case {
    const char* name;
    Value role;
    Value uid;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"OPEN", "3", "9", {"f1|100"}},  // no user or role rows: anyone, in any letter case
      {"window", "3", "9", {"f2|101"}}, {"expired", "3", "9", {}},  {"early", "3", "9", {}},
      {"named", "2", "7", {"f5|104"}},  {"named", "3", "7", {}},  // another role
      {"named", "2", "8", {}},                                    // a deleted user row names nobody
      {"deleted", "3", "9", {}},        {"archived", "3", "9", {}}, {"noenv", "3", "9", {}},
      {"missing", "3", "9", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rows(ActionRegistrationAccessRoutine(), {c.name, c.role, c.uid}), c.rows)
        << c.name << " role " << c.role.value_or("NULL") << " uid " << c.uid.value_or("NULL");
  }
  // The active registrations of a node, at most two.
  EXPECT_EQ(Rows(RegistrationNodeRoutine(), {"5"}).size(), 2U);
  EXPECT_EQ(Rows(RegistrationNodeRoutine(), {"6"}),
            (std::vector<std::string>{"early|0|NULL|NULL", "named|0|NULL|NULL"}));
}

// Profiles of the kinds 'c' and 's' answer a service only by a service row;
// without one they serve no service, '.', or the user's own id as text.
TEST_F(LiveAccessProcedures, ProfileTestsByKindUserAndRole) {
  Run(db_,
      u"INSERT INTO rt_xprfl (pdk, head_name, head_type, head_url, head_lgnsrv, head_lgtur, xc_del, xc_arch) VALUES "
      u"(1, 'pc', 'c', 'u1', 'l1', 'out1', false, false), (2, 'ps', 'S', 'u2', 'l2', NULL, false, false), "
      u"(3, 'px', 'x', 'u3', 'l3', NULL, false, false), (4, 'pxu', 'x', 'u4', 'l4', NULL, false, false), "
      u"(5, 'pcu', 'c', 'u5', 'l5', NULL, false, false), (6, 'svc', 'x', 'u6', 'l6', NULL, false, false), "
      u"(7, 'star', 'c', 'u7', 'l7', NULL, false, false), (8, 'gone', 'x', 'u8', 'l8', NULL, true, false)");
  Run(db_, u"INSERT INTO rt_xprfl_mtch_usrid (psk, tak, tdk, mtch_usrid) VALUES (1, 4, 4, 7), (2, 5, 5, 7)");
  Run(db_, u"INSERT INTO rt_xprfl_mtch_rlid (psk, tak, tdk, mtch_rlid) VALUES (1, 4, 4, 2)");
  Run(db_, u"INSERT INTO rt_xprfl_mtch_vrfstr (psk, tak, tdk, mtch_vrfstr) VALUES (1, 3, 3, 'proof')");
  Run(db_, u"INSERT INTO rt_xprfl_prms_prms (psk, tak, tdk, name) VALUES (10, 6, 6, 'mail'), (11, 7, 7, '*')");
  Run(db_, u"INSERT INTO rt_xprfl_prms_prms_usrid (psk, tak, tdk, usrid) VALUES (1, 10, 6, 9)");
  struct Case {
    const char* name;
    Value svc;
    Value role;
    Value uid;
    bool matches;
  };
  const Case cases[] = {
      {"pc", std::nullopt, "1", "7", true}, {"pc", ".", "1", "7", true},
      {"pc", "7", "1", "7", true},  // the user's own id
      {"pc", "8", "1", "7", false},         {"pc", "mail", "1", "7", false},
      {"ps", "mail", "1", "7", false},      {"ps", ".", "1", "7", true},
      {"px", "mail", "1", "7", true},                                         // other kinds serve any service
      {"px", std::nullopt, "1", "7", true}, {"pxu", "mail", "2", "7", true},  // with matching user and role rows
      {"pxu", "mail", "2", "8", false},     {"pxu", "mail", "3", "7", false},
      {"pcu", "7", "1", "7", true},         {"pcu", "8", "1", "8", false},
      {"svc", "MAIL", "1", "9", true},  // a service row with its user
      {"svc", "mail", "1", "7", false},     {"svc", "other", "1", "9", false},
      {"star", "anything", "1", "7", true}, {"gone", "mail", "1", "7", false},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> rows = Rows(WebAuthenticationTestRoutine(), {c.name, c.svc, c.role, c.uid});
    EXPECT_EQ(rows.size(), c.matches ? 1U : 0U)
        << c.name << " svc " << c.svc.value_or("NULL") << " role " << *c.role << " uid " << *c.uid;
  }
  // The columns: the verification string after the password, the login
  // service last; by key, the name last.
  EXPECT_EQ(Rows(WebAuthenticationTestRoutine(), {"px", "mail", "1", "7"}),
            std::vector<std::string>{"u3|NULL|NULL|NULL|NULL|NULL|proof|x|NULL|NULL|NULL|l3"});
  EXPECT_EQ(Rows(WebAuthenticationTestByIdRoutine(), {"3", "mail", "1", "7"}),
            std::vector<std::string>{"u3|NULL|NULL|NULL|NULL|NULL|proof|x|NULL|NULL|NULL|px"});
  EXPECT_EQ(Rows(WebAuthenticationTestByIdRoutine(), {"5", "8", "1", "8"}), std::vector<std::string>{});
  // prgetwebauth: a profile naming the service, or one without services.
  EXPECT_EQ(Rows(WebAuthenticationRoutine(), {"svc", "Mail"}).size(), 1U);
  EXPECT_EQ(Rows(WebAuthenticationRoutine(), {"svc", "other"}).size(), 0U);
  EXPECT_EQ(Rows(WebAuthenticationRoutine(), {"pc", "other"}).size(), 1U);
  EXPECT_EQ(Rows(WebAuthenticationLogoutRoutine(), {"PC"}), std::vector<std::string>{"out1"});
  EXPECT_EQ(Rows(WebAuthenticationIdRoutine(), {"pxu"}), std::vector<std::string>{"4"});
  EXPECT_EQ(Rows(WebAuthenticationIdRoutine(), {"gone"}), std::vector<std::string>{});
}

// A user-side client answers the scopes the user's scope rows name; an
// identity marked negative answers none (at most a NULL for a scope row
// naming no scope). Service-side clients answer all their scopes.
TEST_F(LiveAccessProcedures, ClientRegistrationsAndTheirScopes) {
  Run(db_,
      u"INSERT INTO rt_xoathr (pdk, hdr_clnid, hdr_clnscr, hdr_rdrur, hdr_type, hdr_rfrs, hdr_allscp, hdr_tstur, "
      u"hdr_bsz, hdr_vldt, hdr_user, xc_del, xc_arch) VALUES "
      u"(1, 'app', 'secret', 'https://app/cb', 'c', true, false, true, 64, 3600, NULL, false, false), "
      u"(2, 'svc', 's2', NULL, 'r', false, true, false, 32, 600, 5, false, false), "
      u"(3, 'old', 's3', NULL, 'b', false, false, false, 32, 600, 5, true, false)");
  Run(db_,
      u"INSERT INTO rt_xoathr_scps_scp (psk, tak, tdk, __deleted__, vl_) VALUES (31, 1, 1, false, 'read'), "
      u"(32, 1, 1, false, 'write'), (33, 1, 1, false, 'admin'), (34, 1, 1, true, 'gone'), (41, 2, 2, false, 'jobs'), "
      u"(42, 2, 2, false, 'files')");
  // Users 1 (plain), 2 (negative, one scope row naming none), 3 (negative).
  Run(db_,
      u"INSERT INTO rt_users_oauth (psk, tak, tdk, oauthprofile, oauthnegative) VALUES (101, 1, 1, 1, false), "
      u"(102, 2, 2, 1, true), (103, 3, 3, 1, true)");
  Run(db_,
      u"INSERT INTO rt_users_oauth_scopes (psk, tak, tdk, __deleted__, oauthscope) VALUES (1, 101, 1, false, 31), "
      u"(2, 101, 1, false, 32), (3, 101, 1, true, 33), (4, 102, 2, false, 31), (5, 102, 2, false, NULL), "
      u"(6, 103, 3, false, 31), (7, 101, 1, false, 34)");
  const std::vector<std::string> app = {"secret|https://app/cb|NULL|c|1|0|1|64|3600|NULL|1"};
  struct Case {
    const char* name;
    const char* uid;
    std::vector<std::string> settings;
    std::vector<std::string> scopes;
  };
  const Case cases[] = {
      {"APP", "1", app, {"read", "write"}},
      {"app", "2", app, {"NULL"}},
      {"app", "3", app, {}},
      {"app", "4", {}, {}},  // no identity row
      {"svc", "1", {}, {}},  // a service-side client
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rows(UserOAuthClientRoutine(), {c.name, c.uid}, 0), c.settings) << c.name << " " << c.uid;
    EXPECT_EQ(Rows(UserOAuthClientRoutine(), {c.name, c.uid}, 1), c.scopes) << c.name << " " << c.uid;
  }
  EXPECT_EQ(Rows(ServiceOAuthClientRoutine(), {"Svc"}, 0), std::vector<std::string>{"s2|NULL|NULL|r|0|1|0|32|600|5|2"});
  EXPECT_EQ(Rows(ServiceOAuthClientRoutine(), {"svc"}, 1), (std::vector<std::string>{"files", "jobs"}));
  EXPECT_EQ(Rows(ServiceOAuthClientRoutine(), {"app"}, 0), std::vector<std::string>{});
  EXPECT_EQ(Rows(ServiceOAuthClientRoutine(), {"old"}, 0), std::vector<std::string>{});
}

class LiveAccessProceduresForUserRows : public LiveAccessProcedures {
 protected:
  test_support::UsersShape Shape() const override { return test_support::UsersShape::kArrayRows; }
};

// Users kept as rows of one users document: each user's identity rows are
// those under the user's own row, not every row of the document.
TEST_F(LiveAccessProceduresForUserRows, IdentityRowsBelongToTheirUserRow) {
  EXPECT_FALSE(Pass());
  Run(db_,
      u"INSERT INTO rt_xoathr (pdk, hdr_clnid, hdr_clnscr, hdr_type, xc_del, xc_arch) VALUES "
      u"(1, 'app', 'secret', 'b', false, false)");
  Run(db_, u"INSERT INTO rt_xoathr_scps_scp (psk, tak, tdk, vl_) VALUES (31, 1, 1, 'read'), (32, 1, 1, 'write')");
  Run(db_,
      u"INSERT INTO rt_users_oauth (psk, tak, tdk, oauthprofile, oauthnegative) VALUES (101, 1, 100, 1, false), "
      u"(102, 2, 100, 1, false)");
  Run(db_,
      u"INSERT INTO rt_users_oauth_scopes (psk, tak, tdk, oauthscope) VALUES (1, 101, 100, 31), (2, 102, 100, 32)");
  struct Case {
    const char* uid;
    std::size_t settings;
    std::vector<std::string> scopes;
  };
  const Case cases[] = {{"1", 1, {"read"}}, {"2", 1, {"write"}}, {"100", 0, {}}};
  for (const Case& c : cases) {
    EXPECT_EQ(Rows(UserOAuthClientRoutine(), {"app", c.uid}, 0).size(), c.settings) << c.uid;
    EXPECT_EQ(Rows(UserOAuthClientRoutine(), {"app", c.uid}, 1), c.scopes) << c.uid;
  }
}

}  // namespace
}  // namespace vantorel
