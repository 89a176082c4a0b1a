// What the database may still say about a save after its documents were
// applied and written, seen through save-document's replies on a prepared
// instance: a copy of the canonical definitions whose invoice root, invoice
// items and users root name trigger functions the test installs, a save
// procedure answering a status, and the run-action workers a committed save
// starts.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "actions/service_call.h"
#include "instance_preparation_live.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

bool HookReplyParses(const std::string& reply) {
  const std::string text = "<r>" + reply + "</r>";
  xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "reply.xml", "UTF-8",
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool read = document != nullptr;
  xmlFreeDoc(document);
  return read;
}

std::string DefinitionText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives the array that opens with `opening` in `text` the procedure `name`.
void NameTriggerProcedure(std::string& text, const std::string& opening, const std::string& name) {
  const std::size_t at = text.find(opening);
  ASSERT_NE(at, std::string::npos) << opening;
  text.insert(at + opening.size() - 1, " procedure=\"" + name + "\"");
}

// Every call the run-action workers make, as the service saw it.
class HookRecordingServices final : public ServiceCallExecutor {
 public:
  ServiceCallResult ExecuteServiceCall(HttpRequest& /*request*/, NSquemot::Buffer& /*output*/,
                                       const ServiceCallFrame& /*frame*/) override {
    return ServiceCallResult::kFailed;
  }
  ServiceCallResult ExecuteInProcessCall(std::u16string_view name, std::string_view body,
                                         NSquemot::RequestContext& /*caller*/, uint16_t /*role*/, uint8_t /*depth*/,
                                         std::string& /*reply*/) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    calls_.emplace_back(NSquemot::ToUtf8(name) + "|" + std::string(body));
    return ServiceCallResult::kDone;
  }
  std::vector<std::string> Calls() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class SaveDocumentHooks : public InstancePreparationLive {
 protected:
  void SetUp() override {
    InstancePreparationLive::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The canonical definitions with three arrays naming trigger functions.
    const std::filesystem::path source = VANTOREL_SOURCE_DIR "/data/definitions";
    std::filesystem::copy(source, definitions_copy_.path(), std::filesystem::copy_options::recursive);
    const std::filesystem::path master = definitions_copy_ / "R0000001/history.dad";
    std::string text = DefinitionText(master);
    NameTriggerProcedure(text, "<array id=\"800\" distance=\"0\" table=\"invoice\" basic=\"true\">", "vt_root");
    NameTriggerProcedure(text, "<array id=\"802\" previous=\"800\" table=\"invoice_items\" basic=\"true\">",
                         "vt_items");
    NameTriggerProcedure(text, "<array id=\"100\" distance=\"0\" table=\"users\" basic=\"true\">", "vt_users");
    if (HasFatalFailure()) return;
    (void)definitions_copy_.Write("R0000001/history.dad", text);
    definitions_dir_ = definitions_copy_.path() + "/";
  }

  // The trigger functions: each answers what vt_answers holds for it and
  // the key (a row without a key for every key), 0 when nothing, and
  // raises where the row says so. They must exist before the first save.
  static void InstallAnswers(Database& main) {
    static constexpr char16_t kAnswer[] =
        u"CREATE FUNCTION vt_answer(p text, k bigint) RETURNS integer LANGUAGE plpgsql SECURITY DEFINER AS "
        u"$$DECLARE r record; BEGIN SELECT answer, fail INTO r FROM vt_answers WHERE proc = p AND "
        u"(dkey = k OR dkey IS NULL) ORDER BY dkey NULLS LAST LIMIT 1; IF NOT FOUND THEN RETURN 0; END IF; "
        u"IF r.fail THEN RAISE EXCEPTION 'refused by %', p; END IF; RETURN r.answer; END$$";
    for (const char16_t* sql : {
             u"CREATE TABLE vt_answers (proc text, dkey bigint, answer integer, fail boolean DEFAULT false)",
             kAnswer,
             u"CREATE FUNCTION vt_root(k bigint) RETURNS integer LANGUAGE sql AS $$SELECT vt_answer('root', k)$$",
             u"CREATE FUNCTION vt_items(k bigint) RETURNS integer LANGUAGE sql AS $$SELECT vt_answer('items', k)$$",
             u"CREATE FUNCTION vt_users(k bigint) RETURNS integer LANGUAGE sql AS $$SELECT vt_answer('users', k)$$",
         }) {
      ASSERT_TRUE(main.ExecDirect(nullptr, sql)) << NSquemot::ToUtf8(sql);
      ASSERT_TRUE(main.ResetStatement(nullptr, false));
    }
  }

  static void Exec(Database& database, const std::u16string& sql) {
    test_support::CapturedLog log;
    ASSERT_TRUE(database.ExecDirect(&log, sql.c_str())) << NSquemot::ToUtf8(sql) << "\n" << Lines(log);
    ASSERT_TRUE(database.ResetStatement(nullptr, false));
  }

  test_support::TemporaryDirectory definitions_copy_;
};

TEST_F(SaveDocumentHooks, ATriggerThatAnswersOtherThanZeroRollsEveryDocumentBack) {
  test_support::InstanceWorld world{{"Alpha"}};
  bool ran = false;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    InstallAnswers(*main);
    ASSERT_FALSE(HasFatalFailure());
    const std::string a = SaveNewInvoice(context, *main, "a0");
    const std::string b = SaveNewInvoice(context, *main, "b0");
    ASSERT_FALSE(a.empty() || b.empty() || a == b);
    const auto stored = [&] {
      return QueryText(*main, u"SELECT string_agg(note, ',' ORDER BY pdk) FROM rt_invoice") + "/" +
             std::to_string(QueryInt(*main, u"SELECT count(*) FROM rt_invoice_items")) + "/" +
             std::to_string(QueryInt(*archive, u"SELECT count(*) FROM ht_invoice"));
    };
    const auto request = [&](const std::string& note) {
      return "<save-document transactional='true'><invoice dkey='" + a + "'><note changed='true'>" + note +
             "</note><items><item skey='#i'><description changed='true'>" + note +
             "</description></item></items></invoice><invoice dkey='" + b + "'><note changed='true'>" + note +
             "</note></invoice></save-document>";
    };
    const auto replies = [&](const std::string& tail) {
      return "<save-result type=\"" + std::string(tail.empty() ? "ok" : "error") + "\" doc-type=\"invoice\" dkey=\"" +
             a + "\" orig-dkey=\"" + a + "\"" + tail + "/><save-result type=\"" + (tail.empty() ? "ok" : "error") +
             "\" doc-type=\"invoice\" dkey=\"" + b + "\" orig-dkey=\"" + b + "\"" + tail + "/>";
    };
    const std::string rolled_back = " detail=\"Ulozeni dokumentu bylo odvolano z duvodu vraceni transakce.\"";
    const struct {
      const char* what;
      std::u16string answers;  // rows of vt_answers
      bool saved;
      std::string logged;  // how the 1000172 line ends, as a regular expression; empty: none
    } cases[] = {
        {"the root's function answers 5 for the second invoice", u"('root', " + NSquemot::ToUtf16(b) + u", 5, false)",
         false, "SELECT vt_root\\(\\?\\).* => \\(" + b + "\\)5"},
        {"NULL accepts", u"('root', NULL, NULL, false), ('items', NULL, NULL, false)", true, ""},
        {"0 accepts", u"('root', NULL, 0, false), ('items', NULL, 0, false)", true, ""},
        {"the second procedure vetoes", u"('root', NULL, 0, false), ('items', NULL, -3, false)", false,
         "SELECT vt_items\\(\\?\\).* => \\([0-9]+\\)-3"},
        {"the root's function raises", u"('root', NULL, 0, true)", false, "SELECT vt_root\\(\\?\\)"},
    };
    int round = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      Exec(*main, u"DELETE FROM vt_answers");
      Exec(*main, u"INSERT INTO vt_answers VALUES " + c.answers);
      const std::string before = stored();
      const std::size_t logged_before = world.log.captured.Texts(1000172).size();
      const std::string note = "r" + std::to_string(++round);
      std::string reply;
      EXPECT_EQ(RunDocumentRequest(context, 1, false, request(note), reply), c.saved) << reply;
      EXPECT_EQ(reply, replies(c.saved ? "" : rolled_back));
      EXPECT_TRUE(HookReplyParses(reply)) << reply;
      const std::vector<std::string> logged = world.log.captured.Texts(1000172);
      if (c.saved) {
        EXPECT_EQ(logged.size(), logged_before);
        std::string both = note;
        both.append(",").append(note);
        EXPECT_EQ(stored().substr(0, both.size()), both);
      } else {
        ASSERT_EQ(logged.size(), logged_before + 1);
        EXPECT_TRUE(std::regex_match(logged.back(), std::regex(c.logged))) << logged.back();
        EXPECT_EQ(stored(), before) << "nothing stored";
        std::string read;
        ASSERT_TRUE(RunDocumentRequest(
            context, 1, false, "<get-document><document dkey='" + b + "' type='invoice'/></get-document>", read));
        EXPECT_EQ(read.find("<note>" + note + "</note>"), std::string::npos) << "the cache dropped the change";
      }
    }
    ran = true;
  })) << Lines(world.log.captured);
  EXPECT_TRUE(ran);
}

TEST_F(SaveDocumentHooks, AVetoedUserSaveLeavesTheUsersAsTheDatabaseHoldsThem) {
  test_support::InstanceWorld world{{"Alpha"}};
  bool ran = false;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    InstallAnswers(*main);
    Exec(*main, u"INSERT INTO vt_answers VALUES ('users', 0, 5, false)");
    ASSERT_FALSE(HasFatalFailure());
    const auto stored_admin = [&] {
      return QueryInt(*main, u"SELECT count(*) FROM rt_users WHERE pdk = 0 AND p_admin") == 1;
    };
    const bool before = stored_admin();
    std::string reply;
    EXPECT_FALSE(RunDocumentRequest(context, 1, true,
                                    std::string("<save-document><users dkey='0'><rights><admin changed='true'>") +
                                        (before ? "false" : "true") + "</admin></rights></users></save-document>",
                                    reply));
    EXPECT_EQ(reply,
              "<save-result type=\"error\" doc-type=\"users\" dkey=\"0\" orig-dkey=\"0\" detail=\"Ulozeni dokumentu "
              "bylo odvolano z duvodu vraceni transakce.\"/>");
    EXPECT_EQ(stored_admin(), before);
    // The save mirrored the change into the cached user before the veto:
    // the request asked for the reload the idle pass serves, served here.
    UserManager& users = context.user_manager();
    EXPECT_TRUE(users.IsReloading());
    ASSERT_TRUE(users.Load(world.log, *main)) << Lines(world.log.captured);
    bool cached = false;
    {
      NSquemot::RequestContext bound(nullptr);
      ASSERT_TRUE(users.BindUser(bound, 0));
      cached = users.FindUserByKey(0)->HasRight(kRightAdmin);
    }
    EXPECT_EQ(cached, before);
    ran = true;
  })) << Lines(world.log.captured);
  EXPECT_TRUE(ran);
}

TEST_F(SaveDocumentHooks, ASaveProcedureAnsweringAStatusFailsItsDocumentAndRollsBackTheOthers) {
  test_support::InstanceWorld world{{"Alpha"}};
  bool ran = false;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    InstallAnswers(*main);
    ASSERT_FALSE(HasFatalFailure());
    std::string keys[3];
    for (int i = 0; i < 3; ++i) keys[i] = SaveNewInvoice(context, *main, "n" + std::to_string(i));
    ASSERT_FALSE(keys[0].empty() || keys[1].empty() || keys[2].empty());
    // The main database's save procedure of the invoice (its status first,
    // then the key) is copied under another name and replaced by a twin that
    // answers 5 for the middle invoice and hands every other call on.
    Exec(*main,
         u"DO $do$DECLARE args text; names text[]; passed text; real text; BEGIN "
         u"SELECT pg_get_function_identity_arguments(oid), proargnames, pg_get_functiondef(oid) "
         u"INTO args, names, real FROM pg_proc WHERE proname = 'ps_invoice'; "
         u"EXECUTE replace(real, 'ps_invoice', 'vt_ps_invoice'); "
         u"SELECT string_agg(quote_ident(name), ', ' ORDER BY i) INTO passed FROM unnest(names) WITH ORDINALITY "
         u"AS t(name, i); "
         u"EXECUTE format('CREATE OR REPLACE PROCEDURE ps_invoice(%s) LANGUAGE plpgsql AS $f$BEGIN IF %I = " +
             NSquemot::ToUtf16(keys[1]) +
             u" THEN %I := 5; RETURN; END IF; CALL vt_ps_invoice(%s); END$f$', args, names[2], names[1], passed); "
             u"END$do$");
    const auto stored = [&] {
      return QueryText(*main, u"SELECT string_agg(note, ',' ORDER BY pdk) FROM rt_invoice") + "/" +
             std::to_string(QueryInt(*archive, u"SELECT count(*) FROM ht_invoice"));
    };
    const std::string before = stored();
    // The request names them out of their lock order.
    std::string request = "<save-document transactional='true'>";
    for (const int i : {2, 0, 1}) request += "<invoice dkey='" + keys[i] + "'><note changed='true'>x</note></invoice>";
    request += "</save-document>";
    std::string reply;
    EXPECT_FALSE(RunDocumentRequest(context, 1, false, request, reply));
    const auto head = [&](int i) {
      return "<save-result type=\"error\" doc-type=\"invoice\" dkey=\"" + keys[i] + "\" orig-dkey=\"" + keys[i] +
             "\" detail=\"";
    };
    // The later one in lock order was applied only, the earlier one saved;
    // the failing one carries the messages its save collected.
    const std::string expected = head(2) + "Zmena dokumentu byla odvolana z duvodu vraceni transakce.\"/>" + head(0) +
                                 "Ulozeni dokumentu bylo odvolano z duvodu vraceni transakce.\"/>" + head(1) +
                                 "Pri ukladani doslo k chybe.\">(<error [^>]*/>)+</save-result>";
    EXPECT_TRUE(std::regex_match(reply, std::regex(expected))) << reply;
    EXPECT_NE(reply.find('5'), std::string::npos) << "the status is among the messages: " << reply;
    EXPECT_TRUE(HookReplyParses(reply)) << reply;
    EXPECT_EQ(stored(), before);
    ran = true;
  })) << Lines(world.log.captured);
  EXPECT_TRUE(ran);
}

TEST_F(SaveDocumentHooks, TwoInvoicesSavedInOneRequestStartOneWorkerListingBoth) {
  test_support::InstanceWorld world{{"Alpha"}};
  HookRecordingServices services;
  app_context_seams_ = [&] {
    AppContextSeams seams = StandInAppContextSeams();
    seams.service_calls = [&] { return static_cast<ServiceCallExecutor*>(&services); };
    return seams;
  };
  bool ran = false;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    InstallAnswers(*main);
    ASSERT_FALSE(HasFatalFailure());
    const std::string a = SaveNewInvoice(context, *main, "a");
    const std::string b = SaveNewInvoice(context, *main, "b");
    ASSERT_FALSE(a.empty() || b.empty());
    const std::string head =
        "run|<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:act=\"http://vantorel.org/actions/inner\">\n";
    const struct {
      const char* what;
      const char16_t* pass_documents;
      std::string envelope;
    } cases[] = {
        {"with the document list", u"true",
         head + "\t<env:Header/>\n\t<env:Body>\n\t\t<act:run-action name=\"run\">\n\t\t\t<act:pdk-list>\n" +
             "\t\t\t\t<act:item type=\"invoice\" vtype=\"\" pdk=\"" + a + "\"/>\n" +
             "\t\t\t\t<act:item type=\"invoice\" vtype=\"\" pdk=\"" + b + "\"/>\n" +
             "\t\t\t</act:pdk-list>\n\t\t</act:run-action>\n\t</env:Body>\n</env:Envelope>"},
        {"without it", u"false",
         head +
             "\t<env:Body>\n\t\t<act:run-action name=\"run\">\n\t\t</act:run-action>\n\t</env:Body>\n</env:Envelope>"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      Exec(*main, u"DELETE FROM rt_xactrgs");
      Exec(*main, std::u16string(
                      u"INSERT INTO rt_xactrgs (pdk, head_name, sttn_trnfld, mtch_envsrv, mtch_prndid, mtch_rqrpdk, "
                      u"sttn_unusid, sttn_unrlid, xc_auth, xc_del, xc_arch) VALUES (1, 'run', '', true, 800, ") +
                      c.pass_documents + u", NULL, NULL, 0, false, false)");
      const std::size_t calls_before = services.Calls().size();
      std::string reply;
      std::string request = "<save-document transactional='true'><invoice dkey='";
      request.append(a).append("'><note changed='true'>x</note></invoice><invoice dkey='");
      request.append(b).append("'><note changed='true'>y</note></invoice></save-document>");
      ASSERT_TRUE(RunDocumentRequest(context, 1, false, request, reply)) << reply;
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (services.Calls().size() == calls_before && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      while (!context.ReapActionThreads() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      const std::vector<std::string> calls = services.Calls();
      ASSERT_EQ(calls.size(), calls_before + 1);
      EXPECT_EQ(calls.back(), c.envelope);
    }
    ran = true;
  })) << Lines(world.log.captured);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vantorel
