// The draft actions over the draft routines on the private PostgreSQL
// cluster, run through the dispatcher: the replies, what is stored, the
// list read once until a change, and the failure replies.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "actions/action_dispatcher.h"
#include "actions/action_registry.h"
#include "actions/drafts/draft_actions.h"
#include "database/logon/logon_database.h"
#include "documents/document_context.h"
#include "documents/draft_cache.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/message_collector.h"
#include "statement_log.h"
#include "support/quiet_action_host.h"
#include "system_procedures/live_family_procedures.h"
#include "user_fakes.h"

namespace vantorel {
namespace {

// The draft cache needs a document context to be built, and the capacity is the one value supplied
// here: 1 << 20 is 1048576.
class DraftTestContext final : public DocumentContext {
 public:
  uint64_t QueryCacheCapacity() const override { return 1U << 20; }
};

// The main database is the test's connection; `broken` answers none, with
// the message a failed connection leaves.
class LiveDraftServices final : public DraftServices {
 public:
  explicit LiveDraftServices(Database& database) : database_(database) {}
  // Returns a borrowed pointer to the fixture's connection and leaves the holder empty, so the
  // request does not own or close it. On failure the message is logged before null is returned,
  // which gives the error reply its content.
  Database* MainDatabase(std::unique_ptr<ServerDatabase>* /*holder*/, NSquemot::GeneralLog& log) override {
    if (!broken) return &database_;
    (void)log.LogText(1000088, "");
    return nullptr;
  }
  // The same cache is handed out each time, so a list read by one request can serve the next one.
  DraftCache& Drafts() override { return cache_; }

  // Read on each call of MainDatabase, so a test can switch the failure on and off between
  // requests.
  bool broken = false;

 private:
  Database& database_;
  // Must stay above the cache, which is constructed from it.
  DraftTestContext context_;
  DraftCache cache_{context_};
};

class DraftHost final : public test_support::QuietActionHost {
 public:
  // The actions are registered in the body, when the registry member already exists. The services
  // are passed on by reference and must outlive the host.
  DraftHost(DefinitionContext& definitions, DraftServices& services) : definitions_(definitions) {
    EXPECT_TRUE(RegisterDraftActions(registry_, services));
  }
  const ActionRegistry& Actions() const override { return registry_; }
  DefinitionContext& ActionDefinitions() override { return definitions_; }

 private:
  DefinitionContext& definitions_;
  ActionRegistry registry_;
};

struct DraftReply {
  bool result = false;
  std::string text;
};

class LiveDraftActions : public test_support::LiveFamilyProcedures {
 protected:
  void SetUp() override {
    LiveFamilyProcedures::SetUp();
    // A skip or a fatal failure in the base set-up returns only from that function, so it has to
    // be checked here before the connection is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // The services come first because the host's constructor takes a reference to them. Declared
    // in the same order below, they are also destroyed after the host.
    services_ = std::make_unique<LiveDraftServices>(db_);
    host_ = std::make_unique<DraftHost>(test_.context(), *services_);
    // Keys 1 and 2 are the user values that show up in the replies. The second user is there to
    // show that drafts are kept apart by user.
    users_ = test_support::FillTable({test_support::HandRow(1, u"anna"), test_support::HandRow(2, u"bob")});
    users_->BuildEntries(4, {}, {});
  }

  // Runs `request` (the actions inside a root element) for user `user`.
  DraftReply Run(const std::string& request, int64_t user = 1) {
    QDomDocument document;
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns one.
    EXPECT_TRUE(document.setContent(QString::fromStdString(request))) << request;
    NSquemot::Buffer reply;
    // Each run has its own context, buffer and holders. What carries over from one request to the
    // next is the database and the draft cache.
    NSquemot::RequestContext caller(nullptr);
    UserEntry* entry = users_->FindByKey(user);
    entry->LockRead();
    caller.user_entry = entry;
    caller.flags |= NSquemot::kContextHoldsUser;
    std::unique_ptr<ServerDatabase> main;
    std::unique_ptr<LogonDatabase> query;
    std::unique_ptr<ServerDatabase> archive;
    // The collector gets the reply buffer itself, so collected messages end up inside the error
    // element that is being written.
    NSquemot::MessageCollector log(0, &reply);
    RequestFrame frame(*host_, document.documentElement(), reply, caller, &main, &query, &archive, log);
    DraftReply answer;
    answer.result = ExecuteActions(frame);
    reply.MoveToStdString(answer.text);
    return answer;
  }

  // Looking also uses up the statements seen so far, so each count covers only what was sent since
  // the previous call.
  long ListCalls(test_support::StatementLog& statements) {
    const std::vector<std::string> sent = statements.SinceLastLook();
    return std::count_if(sent.begin(), sent.end(),
                         [](const std::string& line) { return line.find("prgetdraftslist") != std::string::npos; });
  }

  std::unique_ptr<LiveDraftServices> services_;
  std::unique_ptr<DraftHost> host_;
  std::unique_ptr<UserTable> users_;
};

// Each action's replies in a row of one user's requests; the values of the
// request are escaped, the stored content comes back as it was serialised.
TEST_F(LiveDraftActions, EachActionAnswersItsReply) {
  // 26 letters, 10 digits and 4 more letters make 40 characters. The first 32 are the alphabet
  // followed by "012345".
  const std::string key40 = "abcdefghijklmnopqrstuvwxyz0123456789WXYZ";
  const std::string key32 = key40.substr(0, 32);
  struct Step {
    const char* name;
    std::string request;
    std::string reply;
  };
  // The steps depend on their order: reads find what earlier steps stored, and the last one
  // removes k2. An unknown key is answered with type="error", but the request itself still
  // succeeds.
  const Step steps[] = {
      {"a draft with children",
       "<r><save-draft dkey='k1' type='order' label='a&lt;b' type-label='t'><doc v='1'>x &amp; y</doc><i/>"
       "</save-draft></r>",
       "<save-draft type=\"ok\" user=\"1\" dkey=\"k1\"/>"},
      {"its content as serialised", "<r><get-draft dkey='k1'/></r>",
       "<get-draft type=\"ok\" user=\"1\" dkey=\"k1\"><doc v=\"1\">x &amp; y</doc><i/></get-draft>"},
      {"a draft without children", "<r><save-draft dkey='k2'/></r>",
       "<save-draft type=\"ok\" user=\"1\" dkey=\"k2\"/>"},
      {"no content", "<r><get-draft dkey='k2'/></r>", "<get-draft type=\"ok\" user=\"1\" dkey=\"k2\"></get-draft>"},
      {"a key of 40 characters is cut to 32", "<r><save-draft dkey='" + key40 + "'><a/></save-draft></r>",
       "<save-draft type=\"ok\" user=\"1\" dkey=\"" + key32 + "\"/>"},
      {"the cut key finds it", "<r><get-draft dkey='" + key32 + "'/></r>",
       "<get-draft type=\"ok\" user=\"1\" dkey=\"" + key32 + "\"><a/></get-draft>"},
      {"a key holding quote, less-than and ampersand",
       "<r><save-draft dkey='q\"&lt;&amp;'><b/></save-draft><get-draft dkey='q\"&lt;&amp;'/></r>",
       "<save-draft type=\"ok\" user=\"1\" dkey=\"q&quot;&lt;&amp;\"/>"
       "<get-draft type=\"ok\" user=\"1\" dkey=\"q&quot;&lt;&amp;\"><b/></get-draft>"},
      {"an unknown key", "<r><get-draft dkey='none'/></r>",
       "<get-draft type=\"error\" user=\"1\" dkey=\"none\" detail=\"Nenalezen\"></get-draft>"},
      {"another user's draft is not found", "<r><get-draft dkey='k1'/></r>",
       "<get-draft type=\"error\" user=\"1\" dkey=\"k1\" detail=\"Nenalezen\"></get-draft>"},
      {"removed, then gone", "<r><remove-draft dkey='k2'/><get-draft dkey='k2'/></r>",
       "<remove-draft type=\"ok\" user=\"1\" dkey=\"k2\"/>"
       "<get-draft type=\"error\" user=\"1\" dkey=\"k2\" detail=\"Nenalezen\"></get-draft>"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The foreign-user step runs as user 2.
    const int64_t user = std::string(step.name).find("another user") != std::string::npos ? 2 : 1;
    const DraftReply reply = Run(step.request, user);
    EXPECT_TRUE(reply.result);
    // The steps are written for user 1. For user 2 the first "1" with its quotes, three
    // characters, is replaced, and that is the user attribute. The key "k1" does not match because
    // its 1 has no quote before it.
    EXPECT_EQ(reply.text,
              user == 2 ? std::string(step.reply).replace(step.reply.find("\"1\""), 3, "\"2\"") : step.reply);
  }
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM drafts WHERE clxml IS NULL"), 0)
      << "the draft without children was removed";
  // The request carried a&lt;b, but the column holds a<b: the parsed value is stored, and escaping
  // belongs only to the XML.
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM drafts WHERE label = 'a<b' AND tplabel = 't'"), 1);
}

// The list is read from the database once, served from the cache to the
// next call, and read again after a save or a removal.
TEST_F(LiveDraftActions, TheListIsReadOnceUntilAChange) {
  ASSERT_TRUE(Run("<r><save-draft dkey='k1' label='one'><x/></save-draft></r>").result);
  test_support::StatementLog statements;
  // Watching starts after the first save, so the statements of that save are not in the log.
  statements.Watch(*cluster_, db_);
  const DraftReply first = Run("<r><get-draft-list/></r>");
  const DraftReply second = Run("<r><get-draft-list/></r>");
  EXPECT_TRUE(first.result && second.result);
  EXPECT_EQ(first.text, second.text);
  EXPECT_EQ(
      first.text.rfind("<get-draft-list-result type=\"ok\" user=\"1\"><row user=\"1\" dkey=\"k1\" label=\"one\"", 0),
      0U)
      << first.text;
  // Exactly one: zero would mean that the list did not come from the database, two that the second
  // request did not use the cache.
  EXPECT_EQ(ListCalls(statements), 1);
  // The same draft is saved and then removed, so both kinds of change are followed by a list call.
  for (const char* change : {"<r><save-draft dkey='k2'/></r>", "<r><remove-draft dkey='k2'/></r>"}) {
    SCOPED_TRACE(change);
    ASSERT_TRUE(Run(change).result);
    (void)ListCalls(statements);
    // Two list calls in one request after the change: the first has to read again, the second must
    // be served from the cache.
    const DraftReply after = Run("<r><get-draft-list/><get-draft-list/></r>");
    EXPECT_TRUE(after.result);
    EXPECT_EQ(ListCalls(statements), 1);
  }
  // User 1 still has k1 at this point, so an empty list for user 2 shows that lists are kept per
  // user.
  EXPECT_EQ(Run("<r><get-draft-list/></r>", 2).text,
            "<get-draft-list-result type=\"ok\" user=\"2\"></get-draft-list-result>");
}

// 500 drafts with labels of 256 characters: the list arrives whole.
TEST_F(LiveDraftActions, ALongListArrivesWhole) {
  const std::u16string label(256, u'L');
  // The rows go in through the stored routine and not through the save action, so the draft cache
  // does not learn of them. That works because no list has been read yet in this test.
  for (int i = 0; i < 500; ++i) {
    test_support::Arguments arguments;
    const std::u16string key = u"draft" + NSquemot::ToUtf16(std::to_string(i));
    arguments.BigInt(1).Text(u"order").Text(key).Text(label).Text(label).Text(u"<x/>");
    const test_support::Answer answer = Call(SaveDraftRoutine(), arguments);
    ASSERT_TRUE(answer.ok && answer.status == 0) << Joined(log_);
  }
  const DraftReply list = Run("<r><get-draft-list/></r>");
  ASSERT_TRUE(list.result);
  QDomDocument parsed;
  ASSERT_TRUE(parsed.setContent(QString::fromStdString(list.text))) << list.text.substr(0, 200);
  const QDomNodeList rows = parsed.documentElement().elementsByTagName(QStringLiteral("row"));
  // The count is asserted before the loop, so a shortened list stops here with a single failure.
  ASSERT_EQ(rows.size(), 500);
  for (int i = 0; i < rows.size(); ++i) {
    // Checks each row and not only the number of rows, so a label cut short anywhere in the list
    // is noticed.
    ASSERT_EQ(rows.at(i).toElement().attribute(QStringLiteral("label")).size(), 256) << i;
  }
}

// A handler that cannot reach the database: each branch's error element
// around the collected message, the request's result cleared, the next
// action still run.
TEST_F(LiveDraftActions, AFailedHandlerAnswersTheBranchError) {
  services_->broken = true;
  // Only the start of the error element is fixed. The attributes that follow the number are not
  // compared.
  const std::string error = "<error number=\"1000088\"";
  struct Case {
    const char* request;
    std::string head;
    std::string tail;
  };
  // Each branch has its own attribute order, and the removal says descr where the others say
  // detail. The texts are therefore spelled out one by one and not built from a pattern.
  const Case cases[] = {
      {"<r><get-draft dkey='k&lt;'/></r>",
       "<get-draft type=\"error\" dkey=\"k&lt;\" user=\"1\" detail=\"Pri provadeni doslo k chybe\">", "</get-draft>"},
      {"<r><save-draft dkey='k'><a/></save-draft></r>",
       "<save-draft type=\"error\" detail=\"Pri provadeni doslo k chybe\" dkey=\"k\" user=\"1\">", "</save-draft>"},
      {"<r><remove-draft dkey='k'/></r>",
       "<remove-draft type=\"error\" dkey=\"k\" user=\"1\" descr=\"Pri provadeni doslo k chybe\">", "</remove-draft>"},
      {"<r><get-draft-list/></r>",
       "<get-draft-list-result type=\"error\" user=\"1\" detail=\"Pri provadeni doslo k chybe\">",
       "</get-draft-list-result>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const DraftReply reply = Run(c.request);
    EXPECT_FALSE(reply.result);
    // rfind with position 0 can match only at the start, so this is a prefix test: the head must
    // be followed directly by the collected message.
    EXPECT_EQ(reply.text.rfind(c.head + error, 0), 0U) << reply.text;
    EXPECT_EQ(reply.text.substr(reply.text.size() - c.tail.size()), c.tail);
  }
  // A failed list leaves no entry behind: the next call reads the database.
  services_->broken = false;
  // The list is empty because the save made while the database was broken stored nothing. The
  // missing draft gives an error element but not a failed request, unlike the connection failures
  // above.
  const DraftReply after = Run("<r><get-draft-list/><get-draft dkey='k'/></r>");
  EXPECT_TRUE(after.result);
  EXPECT_EQ(after.text,
            "<get-draft-list-result type=\"ok\" user=\"1\"></get-draft-list-result>"
            "<get-draft type=\"error\" user=\"1\" dkey=\"k\" detail=\"Nenalezen\"></get-draft>");
}

}  // namespace
}  // namespace vantorel
