// get-user and the registration actions through the dispatcher on the live
// canonical installation: users loaded by a real user manager (5 anna and 6
// bob, plain users; 8 ada with __r_admin__; 9 rolf, whose role is beyond
// the role count, so that he cannot be bound), every reply of the branches,
// what is stored, the uses a look-up takes, the values of a stored request,
// the chain of registrations performing each other, and the switch of a
// caller's account with its session and login token.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "actions/action_dispatcher.h"
#include "actions/action_registry.h"
#include "actions/registrations/registration_actions.h"
#include "actions/reply_text.h"
#include "actions/users/get_user_handlers.h"
#include "canonical_users.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "fake_login_tokens.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/message_collector.h"
#include "support/model_builder.h"
#include "support/quiet_action_host.h"
#include "support/quiet_action_http_request.h"
#include "users/sessions/web_session.h"
#include "users/sessions/web_session_table.h"
#include "users/user_entry.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

// Sends XML requests through ExecuteActions and compares the exact replies, then reads tblregister
// back to see what was stored, deleted or used up. Rows come from Store, by SQL, or from a
// register action; RunAs runs a request in a fresh caller, RunIn in one the test keeps so that it
// can look at the session and user afterwards. The host opens its own database connection for a
// request, so rows written through the fixture's db_ are read over another connection. These four
// keys must match the rows that SetUp inserts.
constexpr int64_t kUserAnna = 5;
constexpr int64_t kUserBob = 6;
constexpr int64_t kUserAda = 8;
constexpr int64_t kUnbindable = 9;

// Stands in for save-document in a login prescription: answers the save of
// a user document whose key the element's "dkey" gives.
class SavedUserReply final : public ActionHandler {
 public:
  void Run(ActionCall& call) override {
    NSquemot::Buffer& reply = call.frame.reply;
    (void)reply.AppendText("<save-result type=\"ok\" doc-type=\"users\" dkey=\"");
    // The key is escaped because it lands inside an attribute. An element without dkey gives an
    // empty key, as attribute() returns an empty string for a missing name.
    AppendEscaped(reply, call.element.attribute(QStringLiteral("dkey")));
    (void)reply.AppendText("\"/>");
  }
};

// The caller's HTTP request: the login token it brought, the cookies its
// response gets.
class CookieRequest final : public test_support::QuietActionHttpRequest {
 public:
  // Answers for the login cookie alone; other names get an empty view. The view points into token,
  // so token must not change while a caller still holds it.
  std::string_view RequestCookie(std::string_view name) const override {
    return name == "rauth" ? std::string_view(token) : std::string_view();
  }
  // Compares the name together with its equals sign, so that a cookie "rauth=1" is found for
  // "rauth" but not for "rau".
  bool HasResponseCookie(std::string_view name) const override {
    for (const std::string& cookie : cookies) {
      if (cookie.rfind(std::string(name) + "=", 0) == 0) return true;
    }
    return false;
  }
  // Cookies are kept in the order they were added, without their attributes. A second one of the
  // same name is appended and does not replace the first.
  void AddResponseCookie(std::string_view name, std::string_view value, std::string_view /*attributes*/) override {
    cookies.push_back(std::string(name) + "=" + std::string(value));
  }

  std::string token;
  std::vector<std::string> cookies;
};

// One object plays the action host, the user details host and the registration host, so the three
// look users up in the same manager. It keeps references to the connection parameters and the
// manager, which must outlive it.
class RegistrationHostOfTest final : public test_support::QuietActionHost,
                                     public UserDetailsHost,
                                     public RegistrationHost {
 public:
  RegistrationHostOfTest(DbConnectParams& params, std::u16string database, UserManager& users)
      : params_(params),
        database_(std::move(database)),
        users_(users),
        sessions_(nullptr, WebSessionSettings{}),
        definitions_(8) {
    // The registry is a member and is built before this body runs, so it can be filled here. The
    // checks are EXPECT because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(RegisterUserAndRegistrationActions(registry_, *this, *this));
    EXPECT_TRUE(registry_.Register(u"save-document", std::make_shared<SavedUserReply>()));
  }

  const ActionRegistry& Actions() const override { return registry_; }
  DefinitionContext& ActionDefinitions() override { return definitions_.context(); }
  UserEntry* FindActionUser(int64_t user_key) override { return users_.FindUserByKey(user_key); }

  UserEntry* FindDetailsUser(int64_t user_key) override { return users_.FindUserByKey(user_key); }
  UserWebServer* DetailsWebServer() override { return nullptr; }
  bool OpenDetailsDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) override {
    return Open(holder, log);
  }
  bool UsersKeepDocumentKeys() const override { return false; }
  StoredTextRooms DetailsTextRooms() const override { return {}; }

  bool OpenRegistrationDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) override {
    return Open(holder, log);
  }
  UserManager* RegistrationUsers() override { return &users_; }
  std::u16string RegistrationUsersType() const override { return u"users"; }
  uint8_t RegistrationMessageLanguage() const override { return 0; }
  WebSessionTable* RegistrationSessions() override { return &sessions_; }
  LoginTokenSeams* RegistrationLoginTokens() override { return &tokens; }

  WebSessionTable& sessions() { return sessions_; }
  test_support::FakeLoginTokens tokens;

 private:
  // Fills the caller's slot on the first call and keeps a filled one, so actions that share a slot
  // within a request work on one connection.
  bool Open(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& /*log*/) {
    if (holder != nullptr) return true;
    holder = std::make_unique<ServerDatabase>(params_, database_.c_str(), nullptr);
    return holder->IsConnected();
  }

  DbConnectParams& params_;
  std::u16string database_;
  UserManager& users_;
  WebSessionTable sessions_;
  test_support::TestContext definitions_;
  ActionRegistry registry_;
};

// What a request gave: the text of its reply buffer and the value ExecuteActions returned.
struct Answer {
  std::string reply;
  bool result = false;
};

class RegistrationActions : public test_support::CanonicalUsers {
 protected:
  void SetUp() override {
    CanonicalUsers::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, so it has to
    // be asked for here before the database is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    Sql(u"DELETE FROM tblregister");
    // The users must be in the table before Load reads them. Role 99 is what makes rolf impossible
    // to bind.
    AddUsers({ReferencedField::kUserId, ReferencedField::kRole, ReferencedField::kPAdmin},
             {u"5, 'anna', 1, false", u"6, 'bob', 1, false", u"8, 'ada', 1, true", u"9, 'rolf', 99, false"});
    manager_ = std::make_unique<UserManager>(context_);
    ASSERT_TRUE(manager_->Load(log_, db_));
    host_ = std::make_unique<RegistrationHostOfTest>(scratch_params_, name_, *manager_);
  }

  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when there may be no connection to clean up over.
    if (db_.IsConnected()) Sql(u"DELETE FROM tblregister");
    // The host holds a reference to the manager, so it has to go first.
    host_.reset();
    manager_.reset();
    CanonicalUsers::TearDown();
  }

  // Runs `request` in `caller`, bound to `user` unless it is bound already,
  // with a main-database slot of its own unless `slot` is given.
  Answer RunIn(NSquemot::RequestContext& caller, int64_t user, const std::string& request,
               ActionHttpRequest* http = nullptr) {
    // A caller that is bound already keeps its user, and the user argument is then ignored. A
    // failed binding is reported, but the request still runs.
    if (caller.user_entry == nullptr) EXPECT_TRUE(manager_->BindUser(caller, user));
    QDomDocument document;
    EXPECT_TRUE(document.setContent(QString::fromStdString(request))) << request;
    NSquemot::Buffer reply;
    NSquemot::MessageCollector collector(0, &reply);
    // The three slots start empty and live for this one call, so connections opened for the
    // request are closed when it returns. The frame gets their addresses, so they must be declared
    // before it.
    std::unique_ptr<ServerDatabase> main;
    std::unique_ptr<LogonDatabase> query;
    std::unique_ptr<ServerDatabase> archive;
    RequestFrame frame(*host_, document.documentElement(), reply, caller, &main, &query, &archive, collector);
    // Null stands for a request that did not come over HTTP, such as a job; a login registration
    // refuses to switch the account then.
    frame.http_request = http;
    Answer answer;
    answer.result = ExecuteActions(frame);
    reply.MoveToStdString(answer.reply);
    return answer;
  }
  Answer RunAs(int64_t user, const std::string& request, ActionHttpRequest* http = nullptr) {
    // The context is dropped after the run, so a bound user or a switched account does not carry
    // over to the next request.
    NSquemot::RequestContext caller(nullptr);
    return RunIn(caller, user, request, http);
  }

  // Writes a registration with SQL under `ref`.
  void Store(const std::string& ref, int64_t uid, const std::string& what, const std::string& request,
             const std::string& count = "NULL", const std::string& parameters = "NULL",
             const std::string& login = "NULL", const std::string& impersonate = "NULL") {
    // The reference and the kind are quoted here, but request, count, parameters, login and
    // impersonate go in as SQL expressions. A text must therefore bring its own quotes, as in
    // "'<request/>'", while 2 and NULL are passed bare.
    std::u16string sql = NSquemot::ToUtf16(
        "INSERT INTO tblregister (ref, uid, typ, cnt, pars, req, login, what, resp_red, deny_red, impersonate, dt) "
        "VALUES ('" +
        ref + "', " + std::to_string(uid) + ", 'test', " + count + ", " + parameters + ", " + request + ", " + login +
        ", '" + what + "', false, false, " + impersonate + ", now())");
    Sql(sql);
  }
  // Counts rows that are marked deleted too, unless the condition leaves them out; "true" counts
  // the whole table. The cast is there because count(*) gives a bigint.
  long Rows(const std::string& condition) {
    return QueryInt(db_, NSquemot::ToUtf16("SELECT count(*)::integer FROM tblregister WHERE " + condition).c_str());
  }
  // The first column of the first row as text; "<none>" without a row or
  // for NULL.
  std::string Text(const std::string& query) {
    const std::u16string sql = NSquemot::ToUtf16(query);
    // Room for 511 characters and the terminator; a longer value is cut off. The length passed to
    // BindCol is in bytes, which is why it is sizeof text and not the number of characters.
    char16_t text[512] = {};
    SQLLEN indicator = SQL_NULL_DATA;
    bool row = false;
    if (db_.ExecDirect(nullptr, sql.c_str()) && db_.BindCol(nullptr, 1, SQL_C_WCHAR, text, sizeof text, &indicator)) {
      row = db_.Fetch(nullptr);
    }
    // The statement is reset whether or not a row was read, so that the next query on db_ does not
    // meet an open cursor or a binding to this function's local buffer.
    EXPECT_TRUE(db_.ResetStatement(nullptr, false));
    return row && indicator != SQL_NULL_DATA ? NSquemot::ToUtf8(std::u16string(text)) : std::string("<none>");
  }

  // Declared before the host that refers to it, so that members destroyed in reverse order also
  // end the host first.
  std::unique_ptr<UserManager> manager_;
  std::unique_ptr<RegistrationHostOfTest> host_;
};

// What an action after a refusal answers: it still runs.
constexpr char kFollowing[] = "<register-del ref=\"00000000000000000000000000000000\"/>";
// Deleting a reference that no row has answers ok and changes nothing, so this text after a
// refusal shows that the request went on to its next element.
constexpr char kFollowingReply[] = "<register-del status=\"ok\"/>";

TEST_F(RegistrationActions, RegisterRefusesEachBadParameterInOrderAndStoresNothing) {
  if (IsSkipped()) return;
  struct Case {
    const char* name;
    int64_t caller;
    const char* element;
    const char* reply;
  };
  // Several elements hold a second mistake that would be found later, which pins the order of the
  // checks: type, count, till, uid, the caller's rights, then the kind and its login. With
  // count="1x" and till="x", for example, the reply names count. The spelling "login" is taken as
  // the same kind as "l".
  const Case cases[] = {
      {"no type", kUserAda, "<register count=\"x\"/>",
       "<register status=\"error\" detail=\"Nebyl zadan povinny parametr type\"/>"},
      {"count not a number", kUserAda, "<register type=\"t\" count=\"1x\" till=\"x\"/>",
       "<register status=\"error\" detail=\"Nespravne zadany parametr count\"/>"},
      {"till of a year and month", kUserAda, "<register type=\"t\" till=\"2030-05\" uid=\"x\"/>",
       "<register status=\"error\" detail=\"Nespravne zadany parametr till\"/>"},
      {"uid not a number", kUserAda, "<register type=\"t\" uid=\"8a\" what=\"z\"/>",
       "<register status=\"error\" detail=\"Nespravne zadany parametr uid\"/>"},
      {"another user's uid without the right", kUserAnna, "<register type=\"t\" uid=\"6\" what=\"z\"/>",
       "<register status=\"error\" detail=\"Nemate patricna opravneni\"/>"},
      {"a login registration of a plain user, before the login checks", kUserAnna,
       "<register type=\"t\" what=\"l\" login=\"x\"/>",
       "<register status=\"error\" detail=\"Nemate patricna opravneni\"/>"},
      {"login not a number", kUserAda, "<register type=\"t\" what=\"l\" login=\"x\"/>",
       "<register status=\"error\" detail=\"Nespravne zadany parametr login\"/>"},
      {"login and a prescription", kUserAda,
       "<register type=\"t\" what=\"l\" login=\"5\"><request><uuid/></request></register>",
       "<register status=\"error\" detail=\"Byl zadan uzivatel pro prihlaseni a zaroven predpis pro jeho "
       "vytvoreni\"/>"},
      {"neither login nor prescription", kUserAda, "<register type=\"t\" what=\"login\"/>",
       "<register status=\"error\" detail=\"Nebyl zadan uzivatel pro prihlaseni ani predpis pro jeho vytvoreni\"/>"},
      {"an unknown kind", kUserAda, "<register type=\"t\" what=\"x\"/>",
       "<register status=\"error\" detail=\"Neznamy typ registrace\"/>"},
      {"an empty kind", kUserAda, "<register type=\"t\" what=\"\"/>",
       "<register status=\"error\" detail=\"Neznamy typ registrace\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = RunAs(c.caller, std::string("<r>") + c.element + kFollowing + "</r>");
    EXPECT_EQ(answer.reply, std::string(c.reply) + kFollowingReply);
    // One refused action makes the whole request false, although the deletion after it succeeded.
    EXPECT_FALSE(answer.result);
    // The table was emptied in SetUp, so one row left by a refused case would show here and in the
    // cases after it.
    EXPECT_EQ(Rows("true"), 0);
  }
}

TEST_F(RegistrationActions, RegisterStoresWhatItIsGiven) {
  if (IsSkipped()) return;
  struct Case {
    const char* name;
    int64_t caller;
    const char* request;  // the actions request around the register element
    const char* type;     // as the reply writes it
    const char* stored;   // SQL condition on the stored row
  };
  // Values that are not stored as written: a count of 0 becomes NULL, a date alone becomes
  // midnight, a missing kind becomes 'r', and "TRUE" in capitals does not count as true. In a
  // request the blank text between elements is dropped, and the name in square brackets is
  // collected into pars, here '[one]'.
  const Case cases[] = {
      {"count 0 is no limit, a till of a date alone", kUserAnna,
       "<r><register type=\"t\" count=\"0\" till=\"2031-02-03\" what=\"q\"/></r>", "t",
       "cnt IS NULL AND till = '2031-02-03 00:00:00' AND what = 'q' AND uid = 5 AND req IS NULL AND impersonate IS "
       "NULL"},
      {"a count, the texts, the flags, the roles", kUserAnna,
       "<r><register type=\"t\" count=\"3\" response=\"ok.htm\" deny-resp=\"no.htm\" redirect-resp=\"true\" "
       "redirect-deny=\"TRUE\" opt-roles=\"2,1\"/></r>",
       "t",
       "cnt = 3 AND resp = 'ok.htm' AND denypage = 'no.htm' AND resp_red AND NOT deny_red AND optroles = '2,1' AND "
       "what = 'r'"},
      {"a type holding markup", kUserAnna, "<r><register type='&quot;&lt;&amp;'/></r>", "&quot;&lt;&amp;",
       "typ = '\"<&'"},
      {"a first child named request is stored, the request's namespace copied", kUserAnna,
       "<r xmlns=\"urn:a\"><register type=\"t\"><request>\n  <uuid a=\"[one]\"/>\n</request><x/></register></r>", "t",
       "req = '<request xmlns=\"urn:a\"><uuid a=\"[one]\"/></request>' AND pars = '[one]'"},
      {"any other first child stores the whole element", kUserAnna,
       "<r><register type=\"t\"><document a=\"1\"/></register></r>", "t",
       "req = '<register type=\"t\"><document a=\"1\"/></register>'"},
      {"an administrator for another user is recorded as the impersonator", kUserAda,
       "<r><register type=\"t\" uid=\"5\"/></r>", "t", "uid = 5 AND impersonate = 8"},
      {"a login registration of an administrator", kUserAda, "<r><register type=\"t\" what=\"l\" login=\"6\"/></r>",
       "t", "what = 'l' AND login = 6 AND uid = 8 AND impersonate = 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty table, so the one row found below, or printed on a failure,
    // is the one this case stored.
    Sql(u"DELETE FROM tblregister");
    const Answer answer = RunAs(c.caller, c.request);
    EXPECT_TRUE(answer.result);
    // A new reference is 32 lower-case hex digits. The type goes into the pattern unescaped, which
    // works because the types used here hold no character with a meaning in a regular expression.
    const std::regex ok(std::string("<register status=\"ok\" ref=\"([0-9a-f]{32})\" register-type=\"") + c.type +
                        "\"/>");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(answer.reply, match, ok)) << answer.reply;
    // The new reference and the case's condition must hold for the same row. For the type with
    // markup the reply is escaped while the column keeps the plain characters.
    EXPECT_EQ(Rows("ref = '" + match[1].str() + "' AND " + c.stored), 1)
        << Text("SELECT row_to_json(r)::text FROM tblregister r");
  }
}

TEST_F(RegistrationActions, ListingsFollowTheCallersRightsAndFilters) {
  if (IsSkipped()) return;
  // Three rows that the filters tell apart: 1 is anna's and of kind q, 2 is bob's, of kind r and
  // deleted, 3 is bob's and of kind q. Their type is 'test' throughout.
  Store("a0000000000000000000000000000001", kUserAnna, "q", "'<request/>'");
  Store("a0000000000000000000000000000002", kUserBob, "r", "NULL");
  Sql(u"UPDATE tblregister SET deldt = now() WHERE ref = 'a0000000000000000000000000000002'");
  Store("a0000000000000000000000000000003", kUserBob, "q", "NULL");
  // Reduces a reply to the last digit of each reference in the order listed, so that references
  // ending in 1 and 3 become "13".
  const auto refs = [](const std::string& reply) {
    std::string found;
    const std::regex ref("ref=\"a0+([0-9])\"");
    for (std::sregex_iterator it(reply.begin(), reply.end(), ref), end; it != end; ++it) found += (*it)[1].str();
    return found;
  };
  struct Case {
    const char* name;
    int64_t caller;
    const char* element;
    const char* listed;  // the last digits of the listed references, in order
  };
  // Without a deleted attribute row 2 stays out, so the type pattern "te%" gives "13" although it
  // fits the three rows. The search by kind asks for deleted rows as well and still gives "13",
  // because row 2 is of kind r.
  const Case cases[] = {
      {"a plain user without uid: its own", kUserAnna, "<register-list/>", "1"},
      {"a plain user naming itself", kUserBob, "<register-list uid=\"6\"/>", "3"},
      {"an administrator without uid: everybody's", kUserAda, "<register-list/>", "13"},
      {"deleted true adds the deleted ones", kUserAda, "<register-list deleted=\"true\"/>", "123"},
      {"any other deleted value: only the deleted ones", kUserAda, "<register-list deleted=\"yes\"/>", "2"},
      {"by kind", kUserAda, "<register-list what=\"q\" deleted=\"true\"/>", "13"},
      {"by type pattern", kUserAda, "<register-list type=\"te%\"/>", "13"},
      {"by reference", kUserAda, "<register-list ref=\"a0000000000000000000000000000003\"/>", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = RunAs(c.caller, std::string("<r>") + c.element + "</r>");
    EXPECT_TRUE(answer.result);
    // Searching backwards from position 0 can match at the very start only, so this is a test for
    // a prefix. It also requires at least one listed row.
    EXPECT_EQ(answer.reply.rfind("<register-list status=\"ok\"><register ", 0), 0u) << answer.reply;
    // The closing tag is 16 characters long.
    EXPECT_EQ(answer.reply.substr(answer.reply.size() - 16), "</register-list>");
    EXPECT_EQ(refs(answer.reply), c.listed);
  }

  // Two refused listings and a deletion in one request: each refusal gets its own reply and the
  // deletion still runs.
  const Answer bad =
      RunAs(kUserAnna, std::string("<r><register-list uid=\"x\"/><register-list uid=\"6\"/>") + kFollowing + "</r>");
  EXPECT_EQ(bad.reply, std::string("<register-list status=\"error\" detail=\"Nespravne zadany parametr uid\"/>"
                                   "<register-list status=\"error\" detail=\"Nemate patricna opravneni\"/>") +
                           kFollowingReply);
  EXPECT_FALSE(bad.result);

  // A listing that fails answers the error opening and the messages, no row.
  SpoilSchema();
  // With the function gone the call fails in the database and not in the parameter checks. This
  // has to stay at the end of the test, since listings cannot work after it.
  Sql(u"ALTER FUNCTION prgetreg RENAME TO prgetreg_gone");
  const Answer failed = RunAs(kUserAda, std::string("<r><register-list/>") + kFollowing + "</r>");
  EXPECT_FALSE(failed.result);
  EXPECT_EQ(failed.reply.rfind("<register-list status=\"error\" detail=\"Pri provadeni pozadavku doslo k chybe\">"
                               "<error ",
                               0),
            0u)
      << failed.reply;
  // The blank after the name matters: "<register-list" and "<register-del" do not match, a listed
  // row would.
  EXPECT_EQ(failed.reply.find("<register "), std::string::npos);
  EXPECT_NE(failed.reply.find(std::string("</register-list>") + kFollowingReply), std::string::npos);
}

TEST_F(RegistrationActions, DeletionsByOwnerAndAdministrator) {
  if (IsSkipped()) return;
  Store("b0000000000000000000000000000001", kUserAnna, "q", "NULL");
  Store("b0000000000000000000000000000002", kUserBob, "q", "NULL");
  Store("b0000000000000000000000000000003", kUserBob, "q", "NULL");
  struct Case {
    int64_t caller;
    const char* element;
    const char* reply;
    const char* deleted;  // the refs marked deleted afterwards, by their last digit
  };
  // The cases build on each other, as the table is not emptied between them: anna's own deletion
  // gives "1", and the administrator's after it "13". An unknown reference answers ok, but another
  // user's reference is refused with the same text as a missing one.
  const Case cases[] = {
      {kUserAnna, "<register-del/>", "<register-del status=\"error\" detail=\"Nespravne zadany parametr ref\"/>", ""},
      {kUserAnna, "<register-del ref=\"b0000000000000000000000000000009\"/>", "<register-del status=\"ok\"/>", ""},
      {kUserAnna, "<register-del ref=\"b0000000000000000000000000000002\"/>",
       "<register-del status=\"error\" detail=\"Nespravne zadany parametr ref\"/>", ""},
      {kUserAnna, "<register-del ref=\"b0000000000000000000000000000001\"/>", "<register-del status=\"ok\"/>", "1"},
      {kUserAda, "<register-del ref=\"b0000000000000000000000000000003\"/>", "<register-del status=\"ok\"/>", "13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    const Answer answer = RunAs(c.caller, std::string("<r>") + c.element + "</r>");
    EXPECT_EQ(answer.reply, c.reply);
    // The expected result is read off the expected reply: a case whose reply contains "error" must
    // make the request false.
    EXPECT_EQ(answer.result, std::string(c.reply).find("error") == std::string::npos);
    // string_agg over no rows is NULL, so coalesce makes it the empty text that the first three
    // cases expect.
    EXPECT_EQ(Text("SELECT coalesce(string_agg(right(ref, 1), '' ORDER BY ref), '') FROM tblregister WHERE deldt "
                   "IS NOT NULL"),
              c.deleted);
  }
}

TEST_F(RegistrationActions, GetUserAnswersTheKeyItNames) {
  if (IsSkipped()) return;
  struct Case {
    const char* element;
    const char* head;  // how the reply begins
    bool result;
  };
  // Without attributes the caller is described. A login name is found whatever its case, as "ADA"
  // gives 8. When id is present it decides alone: id="x" fails even though userid names a user
  // that exists. A numeric id that nobody has is repeated in the reply, an unreadable one becomes
  // -1.
  const Case cases[] = {
      {"<get-user/>", "<user-details type=\"ok\" id=\"5\"", true},
      {"<get-user id=\"6\"/>", "<user-details type=\"ok\" id=\"6\"", true},
      {"<get-user userid=\"ADA\"/>", "<user-details type=\"ok\" id=\"8\"", true},
      {"<get-user userid=\"nobody\"/>", "<user-details type=\"error\" id=\"-1\" detail=\"Nerozpoznane id\"", false},
      {"<get-user id=\"x\" userid=\"ada\"/>", "<user-details type=\"error\" id=\"-1\" detail=\"Nerozpoznane id\"",
       false},
      {"<get-user id=\"77\"/>", "<user-details type=\"error\" id=\"77\" detail=\"Nenalezen\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    const Answer answer = RunAs(kUserAnna, std::string("<r>") + c.element + "</r>");
    EXPECT_EQ(answer.reply.rfind(c.head, 0), 0u) << answer.reply;
    EXPECT_EQ(answer.result, c.result);
  }
}

TEST_F(RegistrationActions, PerformingAnswersEveryOutcomeAndTakesAUseOnlyFromAValidOne) {
  if (IsSkipped()) return;
  // The rows differ in one point each: 1 is of a kind that cannot be performed, 2 has no request,
  // 3 runs well, 4 runs an action that fails, 5 is not well-formed XML, 6 belongs to the user who
  // cannot be bound, and 7 has no uses left. The others start with 2 uses, so a 1 afterwards means
  // that a single use was taken.
  Store("c0000000000000000000000000000001", kUserAnna, "r", "'<request/>'", "2");
  Store("c0000000000000000000000000000002", kUserAnna, "q", "NULL", "2");
  Store("c0000000000000000000000000000003", kUserAnna, "q", "'<request><register-del ref=\"x\"/></request>'", "2");
  Store("c0000000000000000000000000000004", kUserAnna, "q", "'<request><register-del/></request>'", "2");
  Store("c0000000000000000000000000000005", kUserAnna, "q", "'<request>'", "2");
  Store("c0000000000000000000000000000006", kUnbindable, "q", "'<request/>'", "2");
  Store("c0000000000000000000000000000007", kUserAnna, "q", "'<request/>'", "0");
  struct Case {
    const char* ref;  // the id attribute, or none
    const char* reply;
    const char* count;  // the uses left afterwards
  };
  // The use is taken by the look-up, before it is known whether the request can run, so 1, 2, 5
  // and 6 go from 2 to 1 although they are refused. Row 7 stays at 0 and does not go below it.
  const Case cases[] = {
      {nullptr, "<perform-register type=\"error\" detail=\"Chybi atribut id\"/>", nullptr},
      {"c0000000000000000000000000000009",
       "<perform-register type=\"error\" detail=\"Tato registrace jiz neni platna\"/>", nullptr},
      {"c0000000000000000000000000000007",
       "<perform-register type=\"error\" detail=\"Tato registrace jiz neni platna\"/>", "0"},
      {"c0000000000000000000000000000001",
       "<perform-register type=\"error\" detail=\"Registrace nenalezena nebo tento typ registrace nelze spustit\"/>",
       "1"},
      {"c0000000000000000000000000000002",
       "<perform-register type=\"error\" detail=\"Registrace nenalezena nebo tento typ registrace nelze spustit\"/>",
       "1"},
      {"c0000000000000000000000000000003",
       "<perform-register type=\"ok\"><register-del status=\"ok\"/></perform-register>", "1"},
      {"c0000000000000000000000000000004",
       "<perform-register type=\"error\" detail=\"Pri provadeni registrovaneho pozadavku doslo k chybe\">"
       "<register-del status=\"error\" detail=\"Nespravne zadany parametr ref\"/></perform-register>",
       "1"},
      {"c0000000000000000000000000000005",
       "<perform-register type=\"error\" detail=\"Pozadavek se nepodarilo nacist\"/>", "1"},
      {"c0000000000000000000000000000006",
       "<perform-register type=\"error\" detail=\"Prihlaseni povereneho uzivatele se nezdarilo\"/>", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref != nullptr ? c.ref : "no id");
    const std::string element =
        c.ref != nullptr ? std::string("<perform-register id=\"") + c.ref + "\"/>" : std::string("<perform-register/>");
    // Bob performs registrations that belong to others, so knowing the reference is enough and
    // ownership is not asked for.
    const Answer answer = RunAs(kUserBob, "<r>" + element + kFollowing + "</r>");
    EXPECT_EQ(answer.reply, std::string(c.reply) + kFollowingReply);
    EXPECT_EQ(answer.result, std::string(c.reply).find("error") == std::string::npos);
    // A null count marks the cases that have no row to look at.
    if (c.count != nullptr) {
      EXPECT_EQ(Text(std::string("SELECT cnt::text FROM tblregister WHERE ref = '") + c.ref + "'"), c.count);
    }
  }
}

TEST_F(RegistrationActions, ValuesFillThePlaceholdersAsText) {
  if (IsSkipped()) return;
  // The stored request echoes its values through the type of a registration
  // it makes; a value with markup must arrive as that text and run nothing.
  Store("d0000000000000000000000000000001", kUserAnna, "q",
        "'<request><register type=\"[a]-[b]-[c]\" what=\"q\"/></request>'", "NULL", "'[a],[b],[c]'");
  struct Case {
    const char* params;
    const char* type;  // as the inner reply writes it
  };
  // In the first case "A" fills [a] whatever its case, [b] has no value and becomes empty, and "c"
  // fills [c]: "[a]-[b]-[c]" turns into "x--z". In the last case the value would close the
  // attribute and add a save-document element if it were pasted in as markup; it arrives escaped,
  // and the param without a name is ignored.
  const Case cases[] = {
      {"<param name=\"A\" value=\"x\"/><param name=\"c\" value=\"z\"/>", "x--z"},
      {"", "--"},
      {"<param name=\"a\" value='\"/&gt;&lt;save-document dkey=\"1\"/&gt;&lt;x a=\"'/><param value=\"v\"/>",
       "&quot;/&gt;&lt;save-document dkey=&quot;1&quot;/&gt;&lt;x a=&quot;--"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const Answer answer = RunAs(kUserBob, std::string("<r><perform-register id=\"d0000000000000000000000000000001\">") +
                                              c.params + "</perform-register></r>");
    const std::regex ok(std::string("<perform-register type=\"ok\"><register status=\"ok\" ref=\"[0-9a-f]{32}\" "
                                    "register-type=\"") +
                        c.type + "\"/></perform-register>");
    EXPECT_TRUE(std::regex_match(answer.reply, ok)) << answer.reply;
    // The host's save-document handler would have written this element, so its absence shows that
    // the value did not become an action.
    EXPECT_EQ(answer.reply.find("<save-result"), std::string::npos);
  }
  // Bob performed the request, yet the new row carries anna's key. The other two cases leave rows
  // with other types, so the count is 1.
  EXPECT_EQ(Rows("uid = 5 AND typ = 'x--z'"), 1) << "the stored request ran as its registration's user";
}

TEST_F(RegistrationActions, ARequestRegisteredForAnotherUserRunsAsThatUserImpersonated) {
  if (IsSkipped()) return;
  // Ada, key 8, registers for anna, key 5, which records ada in the impersonate column of the row.
  const Answer registered =
      RunAs(kUserAda, "<r><register type=\"t\" what=\"q\" uid=\"5\"><request><get-user/></request></register></r>");
  const std::regex ok("<register status=\"ok\" ref=\"([0-9a-f]{32})\" register-type=\"t\"/>");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(registered.reply, match, ok)) << registered.reply;
  // Three users take part: bob performs, the stored get-user runs as anna and describes her first,
  // and ada's details follow as those of the impersonator.
  const Answer performed = RunAs(kUserBob, "<r><perform-register id=\"" + match[1].str() + "\"/></r>");
  EXPECT_TRUE(performed.result);
  EXPECT_EQ(performed.reply.rfind("<perform-register type=\"ok\"><user-details type=\"ok\" id=\"5\"", 0), 0u)
      << performed.reply;
  EXPECT_NE(performed.reply.find("<user-details type=\"ok\" id=\"8\""), std::string::npos)
      << "the administrator who registered it is the impersonator";
}

TEST_F(RegistrationActions, RegistrationsPerformingEachOtherStopAtTheDepthLimit) {
  if (IsSkipped()) return;
  // The two rows name each other and have no count, so neither runs out of uses and nothing but
  // the depth limit ends the chain.
  Store("e0000000000000000000000000000001", kUserAnna, "q",
        "'<request><perform-register id=\"e0000000000000000000000000000002\"/></request>'");
  Store("e0000000000000000000000000000002", kUserAnna, "q",
        "'<request><perform-register id=\"e0000000000000000000000000000001\"/></request>'");
  const Answer answer = RunAs(
      kUserBob, std::string("<r><perform-register id=\"e0000000000000000000000000000001\"/>") + kFollowing + "</r>");
  EXPECT_FALSE(answer.result);
  EXPECT_NE(answer.reply.find("<error type=\"Prilis mnoho rekurentnich volani\"/>"), std::string::npos);
  // Counts opening tags by the blank after the name, which the closing tags lack. The caller's own
  // element gives 1 and the stored requests 14, together 15.
  std::size_t opened = 0;
  for (std::size_t at = answer.reply.find("<perform-register "); at != std::string::npos;
       at = answer.reply.find("<perform-register ", at + 1)) {
    ++opened;
  }
  EXPECT_EQ(opened, 15u) << "the outer run and fourteen stored requests";
  // The limit ends the chain but not the outer request, whose next action still answers at the
  // very end.
  EXPECT_EQ(answer.reply.substr(answer.reply.size() - std::string(kFollowingReply).size()), kFollowingReply);
}

TEST_F(RegistrationActions, OneUseRunsOnceForTwoCallersAtOnce) {
  if (IsSkipped()) return;
  // How closely the two requests overlap is up to the scheduler, so the race is tried several
  // times.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Sql(u"DELETE FROM tblregister");
    // Stored anew in each round, because the round before has spent its single use.
    Store("f0000000000000000000000000000001", kUserAnna, "q", "'<request><register-del ref=\"x\"/></request>'", "1");
    // Holds the threads back until both have started, so that one is not finished before the other
    // begins.
    std::atomic<int> ready{0};
    std::vector<Answer> answers(2);
    std::vector<std::thread> threads;
    threads.reserve(2);
    for (int i = 0; i < 2; ++i) {
      // The index is captured by value because the loop changes it while the thread may still be
      // starting.
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        // Each thread writes its own element of a vector that already has its full size, and the
        // elements are read after the joins, so no lock is needed. The threads share the host and
        // the manager but have their own caller and connection slots.
        answers[static_cast<std::size_t>(i)] =
            RunAs(i == 0 ? kUserBob : kUserAda, "<r><perform-register id=\"f0000000000000000000000000000001\"/></r>");
      });
    }
    for (std::thread& thread : threads) thread.join();
    int ran = 0;
    for (const Answer& answer : answers) {
      if (answer.reply == "<perform-register type=\"ok\"><register-del status=\"ok\"/></perform-register>") {
        ++ran;
      } else {
        // The caller who comes second must get the plain refusal of a used-up registration, not
        // some database error.
        EXPECT_EQ(answer.reply, "<perform-register type=\"error\" detail=\"Tato registrace jiz neni platna\"/>");
      }
    }
    // Two would mean that both callers read the count before either had lowered it; none would
    // mean that the use was lost.
    EXPECT_EQ(ran, 1);
  }
}

// Adds a caller with a web session to the fixture, for registrations that log the caller in to
// another account.
class AccountSwitch : public RegistrationActions {
 protected:
  // Binds bob with a web session as the front does.
  void OpenBobsSession(NSquemot::RequestContext& caller) {
    ASSERT_TRUE(manager_->BindUser(caller, kUserBob));
    WebSession* session = host_->sessions().CreateSession(kUserBob, caller, nullptr, nullptr, nullptr);
    ASSERT_NE(session, nullptr);
    // The pointer, the id and the flag are set together, so that the context describes one and the
    // same session.
    caller.session = session;
    caller.session_id = session->id();
    caller.flags |= NSquemot::kContextHasSessionId;
  }
  bool SessionExists(int64_t user, uint64_t id) {
    // A session that is found comes back locked for reading, so the lock has to be released here.
    // Afterwards the pointer is just compared with null and no longer followed.
    WebSession* session = host_->sessions().FindSession(user, id);
    if (session != nullptr) session->UnlockRead();
    return session != nullptr;
  }
};

TEST_F(AccountSwitch, ALoginRegistrationSwitchesTheCallersSessionAndToken) {
  if (IsSkipped()) return;
  // The arguments after the kind are request, count, parameters and login: no request, no limit,
  // no parameters, and user 5 as the one to log in.
  Store("a1000000000000000000000000000001", kUserAda, "l", "NULL", "NULL", "NULL", "5");
  NSquemot::RequestContext caller(nullptr);
  OpenBobsSession(caller);
  // Kept aside because the switch puts the new session's id into the same context.
  const uint64_t old_session = caller.session_id;
  // The fake must know the token that the request's cookie brings, so that there is one to revoke.
  host_->tokens.records["old-token"] = LoginTokenUse{};
  CookieRequest http;
  http.token = "old-token";
  const Answer answer =
      RunIn(caller, kUserBob, "<r><perform-register id=\"a1000000000000000000000000000001\"/><get-user/></r>", &http);
  EXPECT_TRUE(answer.result);
  // The get-user after the switch already describes user 5: the rest of the request runs in the
  // new account.
  const std::regex switched(
      "<perform-register type=\"ok\" session=\"([0-9a-f]{16})\" login=\"5\"></perform-register>"
      "<user-details type=\"ok\" id=\"5\".*");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(answer.reply, match, switched)) << answer.reply;
  // The reply writes the session id as 16 hex digits, so it is read back in base 16 before it is
  // compared with the number in the context.
  EXPECT_EQ(std::stoull(match[1].str(), nullptr, 16), caller.session_id);
  EXPECT_FALSE(SessionExists(kUserBob, old_session)) << "the old session is closed";
  EXPECT_TRUE(SessionExists(kUserAnna, caller.session_id));
  EXPECT_EQ(host_->tokens.revoked, std::vector<std::string>{"old-token with its outside tokens"});
  EXPECT_EQ(host_->tokens.issued, std::vector<std::string>{"5 kind 4"});
  ASSERT_NE(caller.user_entry, nullptr);
  // The context holds its user through a more general type, so a cast is needed to reach the key.
  EXPECT_EQ(dynamic_cast<UserEntry*>(caller.user_entry)->key(), kUserAnna);
  EXPECT_EQ(Text("SELECT cnt::text FROM tblregister"), "<none>") << "no count: stays unlimited";
}

TEST_F(AccountSwitch, ALoginThatCannotBeBoundLeavesTheRequestUnfinished) {
  if (IsSkipped()) return;
  // Login 9 is the user whose role cannot be bound, so the switch fails after the registration
  // itself was found valid.
  Store("a2000000000000000000000000000001", kUserAda, "l", "NULL", "NULL", "NULL", "9");
  NSquemot::RequestContext caller(nullptr);
  OpenBobsSession(caller);
  CookieRequest http;
  const Answer answer =
      RunIn(caller, kUserBob, "<r><perform-register id=\"a2000000000000000000000000000001\"/><get-user/></r>", &http);
  EXPECT_FALSE(answer.result);
  // The get-user that follows is refused and does not fall back to bob: after a failed login the
  // request no longer acts for anyone.
  EXPECT_EQ(answer.reply,
            "<perform-register type=\"error\" detail=\"Prihlaseni k cilovemu uctu se nezdarilo\" login=\"9\">"
            "</perform-register><get-user status=\"error\" detail=\"Vase prihlaseni nebylo dokonceno\"/>");
  EXPECT_TRUE(host_->tokens.issued.empty());
}

TEST_F(AccountSwitch, ARequestWithoutHttpOrWithAnEncryptedSessionIsNotSwitched) {
  if (IsSkipped()) return;
  // Two uses, because the refusal comes after the use is taken: the first attempt leaves 1, and
  // the second still finds a valid registration.
  Store("a3000000000000000000000000000001", kUserAda, "l", "NULL", "2", "NULL", "5");
  // No HTTP request is passed. Unlike a failed login, this refusal leaves the caller as he was, so
  // get-user goes on to describe bob, key 6.
  const Answer job = RunAs(kUserBob, "<r><perform-register id=\"a3000000000000000000000000000001\"/><get-user/></r>");
  EXPECT_FALSE(job.result);
  EXPECT_EQ(job.reply.rfind("<perform-register type=\"error\" detail=\"Vase prihlaseni tuto funkci nepodporuje\">"
                            "</perform-register><user-details type=\"ok\" id=\"6\"",
                            0),
            0u)
      << job.reply;
  EXPECT_EQ(Text("SELECT cnt::text FROM tblregister"), "1") << "the use is taken";

  NSquemot::RequestContext caller(nullptr);
  OpenBobsSession(caller);
  // This caller has both a session and an HTTP request, so the flag is the one thing left that can
  // cause the refusal.
  caller.flags |= NSquemot::kContextEncryptedSession;
  CookieRequest http;
  const Answer encrypted =
      RunIn(caller, kUserBob, "<r><perform-register id=\"a3000000000000000000000000000001\"/></r>", &http);
  EXPECT_EQ(encrypted.reply,
            "<perform-register type=\"error\" detail=\"Vase prihlaseni tuto funkci nepodporuje\"></perform-register>");
  EXPECT_TRUE(host_->tokens.issued.empty());
}

TEST_F(AccountSwitch, APrescriptionLogsInAsTheOneUserItSaved) {
  if (IsSkipped()) return;
  struct Case {
    const char* request;  // the stored prescription
    const char* reply;
    const char* login;  // the login recorded afterwards
  };
  // The login is taken from the user documents the prescription saved, and there must be exactly
  // one. One saved key 5 logs in as 5 and is named as new-user; two saved keys, or none because
  // the action failed, are refused. The replies of the inner actions are kept inside the element
  // either way.
  const Case cases[] = {
      {"<request><save-document dkey=\"5\"/></request>",
       "<perform-register type=\"ok\" session=\"S\" login=\"5\" new-user=\"5\">"
       "<save-result type=\"ok\" doc-type=\"users\" dkey=\"5\"/></perform-register>",
       "5"},
      {"<request><save-document dkey=\"5\"/><save-document dkey=\"8\"/></request>",
       "<perform-register type=\"error\" detail=\"Prihlaseni k cilovemu uctu se nezdarilo\">"
       "<save-result type=\"ok\" doc-type=\"users\" dkey=\"5\"/><save-result type=\"ok\" doc-type=\"users\" "
       "dkey=\"8\"/></perform-register>",
       "<none>"},
      {"<request><register-del/></request>",
       "<perform-register type=\"error\" detail=\"Prihlaseni k cilovemu uctu se nezdarilo\">"
       "<register-del status=\"error\" detail=\"Nespravne zadany parametr ref\"/></perform-register>",
       "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // The query at the end of the loop reads the first row without naming a reference, so the
    // table may hold this case's row alone.
    Sql(u"DELETE FROM tblregister");
    Store("a4000000000000000000000000000001", kUserAda, "l", "'" + std::string(c.request) + "'");
    NSquemot::RequestContext caller(nullptr);
    OpenBobsSession(caller);
    CookieRequest http;
    const Answer answer =
        RunIn(caller, kUserBob, "<r><perform-register id=\"a4000000000000000000000000000001\"/></r>", &http);
    std::string reply = answer.reply;
    const std::size_t session = reply.find("session=\"");
    // The session id differs from run to run, so it is replaced by "S" before comparing. The 9
    // skips the characters of session=" and the 16 covers the hex digits. Refused replies have no
    // session attribute and stay as they are.
    if (session != std::string::npos) reply.replace(session + 9, 16, "S");
    EXPECT_EQ(reply, c.reply);
    // After a successful login the registration itself carries the user's key; after a refusal the
    // column is still NULL.
    EXPECT_EQ(Text("SELECT coalesce(login::text, '<none>') FROM tblregister"), c.login);
  }
}

}  // namespace
}  // namespace vantorel
