// The seven document actions against recording handlers: what each writes
// around the handlers, where the collected messages are flushed, whether
// the request fails, and what the handlers were asked (element, single
// document flag, role).
#include "actions/documents/document_actions.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "actions/action_dispatcher.h"
#include "actions/request_state.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "definitions/rights/rights_bitmap.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_loader.h"
#include "fake_odbc_driver.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "local_time_zone.h"
#include "support/action_fixture.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

// The request's message log: a flush writes "{flush:ids}" where it happens.
class FlushMarkingLog final : public NSquemot::GeneralLog {
 public:
  // The log must get the same buffer the request frame writes its reply to. Only then does a flush
  // mark land between the pieces of reply text written before and after it.
  explicit FlushMarkingLog(NSquemot::Buffer& reply) : reply_(reply) {}
  // Keeps the id and drops the text, so a case compares which messages were collected and not how
  // they are worded.
  uint32_t LogText(uint32_t id, const char* /*text*/) override {
    pending_.push_back(id);
    return 0;
  }
  // Pending ids 1 and 2 give "{flush:1,2}". With nothing pending the mark is still written, as
  // "{flush:}", so a reply expected without any mark also proves that no flush took place there.
  uint32_t Flush() override {
    std::string mark = "{flush:";
    for (std::size_t i = 0; i < pending_.size(); ++i) mark += (i == 0 ? "" : ",") + std::to_string(pending_[i]);
    mark += "}";
    (void)reply_.AppendCopy(mark.data(), static_cast<int64_t>(mark.size()));
    // The count is taken before the list is cleared, because it is the return value. After the
    // clear a second flush does not repeat the same ids.
    const auto flushed = static_cast<uint32_t>(pending_.size());
    pending_.clear();
    return flushed;
  }
  size_t PendingCount() override { return pending_.size(); }

 private:
  NSquemot::Buffer& reply_;
  std::vector<uint32_t> pending_;
};

// Logged by Open when the database is scripted as unreachable. The expected reply of the
// unreachable save case shows it as "{flush:1000088}".
constexpr uint32_t kDocumentTestOpenFailed = 1000088;

// Every handler call and row count, one line each; scripted answers.
class RecordingDocumentHandlers final : public DocumentHandlers, public DocumentActionContext {
 public:
  bool TransactSave() const override { return transact_save; }
  // Follows main_reachable, which a case's script may turn off. The archive below has no such
  // switch and opens whatever the script says.
  bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) override {
    return Open(holder, log, main_reachable);
  }
  bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) override {
    return Open(holder, log, true);
  }
  // Answers visible for any key, so no case here covers a hidden row. What the cases check is
  // whether the count was asked for at all and with which role, for example "count 7 role 1".
  RowVisibility CountKeyRows(RoleConnectionSlot& /*slot*/, const UserEntry* /*caller*/, const NodeDefinition& /*node*/,
                             int64_t key, uint16_t role, NSquemot::GeneralLog* /*sink*/) override {
    calls.push_back("count " + std::to_string(key) + " role " + std::to_string(role));
    return RowVisibility::kVisible;
  }

  // The recorded line tells the two ways of saving apart: "save save-document role 1" when the
  // whole action element is handed over, "save invoice single role 1" when one child is.
  bool SaveDocument(const SaveDocumentRequest& request) override {
    calls.push_back("save " + request.element.tagName().toStdString() + (request.single_document ? " single" : "") +
                    " role " + std::to_string(request.role));
    // The scripted reply is written before the answer is picked, so a save that fails can leave
    // text in the reply buffer too.
    if (!save_reply.empty()) (void)request.reply.AppendCopy(save_reply.data(), static_cast<int64_t>(save_reply.size()));
    // An empty script means success. The check also guards Next, which reads the first element and
    // needs at least one.
    return save_answers.empty() ? true : Next(save_answers);
  }
  // The user key goes into the recorded line so that a case can check on whose behalf the handler
  // was called. The "{erased}" mark is written even when erase_answer is false, which shows that
  // handler output stays in the reply of a failed request.
  bool EraseDocuments(const QDomElement& element, NSquemot::Buffer& reply, NSquemot::GeneralLog& /*log*/,
                      std::unique_ptr<ServerDatabase>* /*main*/, std::unique_ptr<ServerDatabase>* /*archive*/,
                      int64_t user_key) override {
    calls.push_back("erase " + element.tagName().toStdString() + " by " + std::to_string(user_key));
    (void)reply.AppendText("{erased}");
    return erase_answer;
  }
  // Records the type exactly as received, so "../x" shows up unchanged in the calls. The mark is
  // written before the scripted answer, also when that answer is a failure.
  bool GetPseudoDocument(NSquemot::GeneralLog& /*log*/, std::unique_ptr<LogonDatabase>* /*query*/,
                         NSquemot::Buffer& reply, NSquemot::RequestContext& /*caller*/, uint16_t role,
                         const QString& type, const QDomElement& /*node*/) override {
    calls.push_back("pseudo " + type.toStdString() + " role " + std::to_string(role));
    (void)reply.AppendText("{pseudo}");
    return pseudo_answer;
  }
  // Uses up one scripted conversion for each call. "FAIL:abc" writes "abc" to the work buffer,
  // logs a message and returns false, while plain "abc" writes the same text and returns true.
  bool SavePseudoDocument(NSquemot::GeneralLog& log, NSquemot::Buffer& work, UserEntry* /*caller*/, uint16_t role,
                          const QString& name, const QDomElement& /*node*/) override {
    calls.push_back("convert " + name.toStdString() + " role " + std::to_string(role));
    // With no conversion left the text is empty: nothing useful is written and the call succeeds.
    const std::string text = conversions.empty() ? std::string() : conversions.front();
    if (!conversions.empty()) conversions.erase(conversions.begin());
    const bool failed = text.rfind("FAIL:", 0) == 0;
    // The prefix "FAIL:" is five characters long, hence substr(5). Change the two together.
    const std::string written = failed ? text.substr(5) : text;
    (void)work.AppendCopy(written.data(), static_cast<int64_t>(written.size()));
    if (failed) (void)log.LogText(2000001, nullptr);
    return !failed;
  }

  // One handler object serves all cases of a test, so each scripted value and the recorded calls
  // must go back to their defaults between cases. A new scripted member has to be added here as
  // well, or it leaks into the next case.
  void Reset() {
    transact_save = true;
    main_reachable = true;
    save_reply.clear();
    save_answers.clear();
    erase_answer = true;
    pseudo_answer = true;
    conversions.clear();
    calls.clear();
  }

  bool transact_save = true;
  bool main_reachable = true;
  std::string save_reply;
  // One answer for each save, in order, with the last one repeated. Empty means that the saves
  // succeed.
  std::vector<bool> save_answers;
  bool erase_answer = true;
  bool pseudo_answer = true;
  std::vector<std::string> conversions;  // "FAIL:" first: a failing conversion writing the rest
  std::vector<std::string> calls;
  test_support::FakeOdbcDriver driver;

 private:
  // The last answer is kept and not erased, so it serves all further calls: {false, true} answers
  // false, true, true and so on, and {false} keeps failing. The list must not be empty.
  static bool Next(std::vector<bool>& answers) {
    const bool answer = answers.front();
    if (answers.size() > 1) answers.erase(answers.begin());
    return answer;
  }
  bool Open(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log, bool reachable) {
    // A holder that is already filled is reused, and this comes before the reachability check. A
    // connection opened earlier in the request therefore still counts as open.
    if (holder != nullptr) return true;
    if (!reachable) {
      (void)log.LogText(kDocumentTestOpenFailed, nullptr);
      return false;
    }
    DbConnectParams params{0, u"mssql"};
    // The new object goes into the caller's holder, which owns it from here on. The fake driver's
    // environment stands behind it, so no real server is contacted.
    holder = std::make_unique<ServerDatabase>(params, u"main", nullptr, nullptr, 0, nullptr, 0, driver.environment());
    return true;
  }
};

// Documents whose current version is never found, with one history version
// each, which reads as an empty record.
class OneVersionLoader final : public DocumentLoader {
 public:
  explicit OneVersionLoader(Database& connection) : connection_(connection) {}
  // The same connection is returned for main and archive reads, and the holder is left untouched.
  // Loading documents therefore does not go through the handlers and adds nothing to the recorded
  // calls.
  Database* ReadConnection(std::unique_ptr<ServerDatabase>* /*holder*/, bool /*archive*/,
                           NSquemot::GeneralLog* /*sink*/) override {
    return &connection_;
  }
  bool ReadVersions(Document& document, Database& /*connection*/, NSquemot::GeneralLog* /*sink*/) override {
    // The key 3 ties the cases together: a request with id='3' names this version, while id='4'
    // names one that is not in the list.
    VersionEntry& entry = document.versions()[3];
    entry.version_key = 3;
    // The time is 03:04:05 here, but the replies expect 04:04:05, because the fixture's zone is
    // Europe/Prague, one hour ahead of UTC in January. The date stays 2026-01-02.
    entry.history_time = {2026, 1, 2, 3, 4, 5, 0};
    entry.details.author = 1;
    return true;
  }
  // Found depends only on whether a point in time is given. A read of the current version passes
  // none and finds nothing, which makes get-document answer an empty set, while a history read
  // succeeds and leaves the item as it was.
  bool ReadTree(DocumentItem& /*item*/, std::int64_t /*dkey*/, Database& /*connection*/, bool& found,
                NSquemot::GeneralLog* /*sink*/, const NSquemot::DateTimeFields* at) override {
    found = at != nullptr;
    return true;
  }
  bool ResolveNewKeys(DocumentItem& /*item*/, NSquemot::GeneralLog* /*sink*/) override { return true; }
  void ReportError(Database& /*connection*/, NSquemot::GeneralLog& /*sink*/) override {}
  NSquemot::GeneralLog* InstanceLog() override { return nullptr; }

 private:
  Database& connection_;
};

// The cases fill this by position. The trailing members have defaults and can be left out, but a
// case that sets query_connection must write nullptr for the script first, and one that sets
// sorted_attributes must also write query_connection.
struct DocumentActionCase {
  const char* name;
  int64_t user;
  const char* request;  // the actions element's children
  // Compared as a whole with the reply, flush marks included. The pointer is not a copy, so text
  // taken from a std::string must outlive the case table.
  const char* reply;
  bool result;
  // The handler calls in the exact order expected. An empty list is a check too: it demands that
  // no recording handler was called.
  std::vector<std::string> calls;
  // Runs after the handlers are reset and before the request, so it needs to set only what differs
  // from the defaults.
  std::function<void(RecordingDocumentHandlers&)> script = nullptr;
  bool query_connection = false;  // the request has a role connection slot (the admin filter)
  // The reply holds document XML, whose attributes come in the DOM's order:
  // compared with each element's attributes sorted by name.
  bool sorted_attributes = false;
};

// Writes the children of the node and not the node itself, which lets the caller drop its wrapper
// element. Text and attribute values come out decoded and are not escaped again, so an expected
// text for this form has to be written the same way.
void AppendSortedDocumentXml(const QDomNode& node, std::string& out) {
  for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
    if (!child.isElement()) {
      out += child.nodeValue().toStdString();
      continue;
    }
    const QDomElement element = child.toElement();
    // The map does the sorting by its key order: version, id, author is written back as author,
    // id, version.
    std::map<std::string, std::string> attributes;
    const QDomNamedNodeMap map = element.attributes();
    for (int i = 0; i < map.count(); ++i) {
      attributes[map.item(i).nodeName().toStdString()] = map.item(i).nodeValue().toStdString();
    }
    out += "<" + element.tagName().toStdString();
    for (const auto& [name, value] : attributes) out.append(" ").append(name).append("=\"").append(value).append("\"");
    // An element without children comes out in the short form, so "<a></a>" in a reply is compared
    // as "<a/>".
    if (!element.hasChildNodes()) {
      out += "/>";
      continue;
    }
    out += ">";
    AppendSortedDocumentXml(element, out);
    out.append("</").append(element.tagName().toStdString()).append(">");
  }
}

// A reply can hold several elements side by side, which is not a document by itself, so it is
// wrapped in one root before parsing. Text that does not parse comes back with a prefix, which
// makes the comparison fail and shows the offending reply.
std::string SortedDocumentXml(const std::string& text) {
  QDomDocument document;
  if (!document.setContent(QString::fromStdString("<r>" + text + "</r>"))) return "not XML: " + text;
  std::string out;
  AppendSortedDocumentXml(document.documentElement(), out);
  return out;
}

class DocumentActionsTest : public ::testing::Test {
 protected:
  // The builder needs the host's definitions, and the loader needs the connection, which in turn
  // needs the driver. Members are constructed in the order of their declaration, so that order at
  // the end of the class must be kept.
  DocumentActionsTest() : users_(test_support::ActionUsers()), builder_(host_.definitions(), u"invoice") {
    host_.users = users_.get();
    // The recording object is passed twice because it plays both parts, the handlers and the
    // context that supplies databases, row counts and the save setting.
    EXPECT_TRUE(RegisterDocumentActions(host_.registry, handlers_, handlers_));
    ArrayDefinition& root = builder_.Root(10, u"rt_invoice");
    DataFieldDefinition& pdk = builder_.Field(root, 100, u"pdk");
    pdk.data_type = data_type::kNumKey;
    pdk.key_flags = key_flag::kPrimaryKey;
    root.key_field = &pdk;
    DocumentType& type = builder_.Register();
    type.rights.Reset(8);
    // All indexes from 0 to 7 get the same right, so no case here covers a history view that is
    // refused.
    for (uint16_t index = 0; index < 8; ++index) type.rights.Set(index, kRightHistoryView);
    auto cache = std::make_unique<DocumentCache>(type);
    // The loader is set while the local pointer still owns the cache. The move below leaves that
    // pointer null.
    cache->set_loader(&loader_);
    type.documents = std::move(cache);
  }

  // Runs `children` inside an actions element as `user`, with the current
  // role 1 and role 3 switchable.
  void Check(const DocumentActionCase& c) {
    // The cases share one test body, so a failure report needs the case name to show which of them
    // went wrong.
    SCOPED_TRACE(c.name);
    RecordingDocumentHandlers& handlers = handlers_;
    // The order matters: the reset clears what the previous case left, and only then may the
    // script set its own answers.
    handlers.Reset();
    if (c.script) c.script(handlers);
    NSquemot::Buffer reply;
    FlushMarkingLog log(reply);
    NSquemot::RequestContext context(nullptr);
    UserEntry* user = users_->FindByKey(c.user);
    // The entry is locked for reading before the context gets it and is flagged as holding the
    // user.
    user->LockRead();
    context.user_entry = user;
    context.flags |= NSquemot::kContextHoldsUser;
    // The opt-roles values in the requests, 1 and 3, are both in this set. A request without
    // opt-roles is expected to run with role 1.
    context.role_set = {1, 3};
    context.current_role = 1;
    // The holders start empty and live outside the frame, which gets only their addresses. The
    // main one is filled by Open when a handler needs a connection.
    std::unique_ptr<ServerDatabase> main;
    std::unique_ptr<LogonDatabase> query;
    std::unique_ptr<ServerDatabase> archive;
    // The slot starts empty: the count opens its connection when a role's
    // filter needs one.
    RequestFrame frame(host_, {}, reply, context, &main, c.query_connection ? &query : nullptr, &archive, log);
    // The frame points at the context's own role field and not at a copy, so both see the same
    // value.
    frame.caller_role = &context.current_role;
    QDomDocument document;
    const QString text = QStringLiteral("<actions>") + QString::fromUtf8(c.request) + QStringLiteral("</actions>");
    // A failed assertion here leaves only this call of Check. The loop in the test goes on with
    // the next case.
    ASSERT_TRUE(document.setContent(text)) << c.request;
    // The frame was built with an empty element and gets the parsed one here, before the actions
    // run.
    frame.request = document.documentElement();
    const bool result = ExecuteActions(frame);
    std::string out;
    reply.MoveToStdString(out);
    // Only the actual reply is brought into sorted form. The expected text of such a case must
    // already be written with its attributes in name order.
    EXPECT_EQ(c.sorted_attributes ? SortedDocumentXml(out) : out, c.reply);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(handlers.calls, c.calls);
    context.Reset();
  }

  test_support::RecordingActionHost host_;
  std::unique_ptr<UserTable> users_;
  test_support::ModelBuilder builder_;
  NSquemot::LocalTimeZone zone_{"Europe/Prague"};
  test_support::FakeOdbcDriver driver_;
  Database read_connection_{driver_.environment()};
  OneVersionLoader loader_{read_connection_};
  RecordingDocumentHandlers handlers_;
};

// The history list is compared as raw text, since its cases leave sorted_attributes off. The
// attribute order here is thus part of what is checked.
constexpr char kInvoiceVersion[] =
    "<history-list><invoice dkey=\"7\" id=\"3\" date=\"2026-01-02\" time=\"04:04:05\" author=\"1\" "
    "version=\"\"/></history-list>";

// The two readers treat bad input differently. get-document skips a bad entry and still succeeds,
// while get-history answers one error element for each bad list and fails the request. The value
// 9223372036854775808 is 2^63, one more than a signed 64-bit key can hold.
TEST_F(DocumentActionsTest, ReadingActions) {
  using test_support::kAdminUser;
  // The cases keep pointers into this string, so it has to live as long as the table.
  const std::string version = kInvoiceVersion;
  // In the admin filter case the child's opt-roles='1' wins over the action's '3', hence "count 7
  // role 1". Without a query connection the same list is answered with no count. Stray text and an
  // unknown child in get-history add nothing to the reply.
  const DocumentActionCase cases[] = {
      {"get-document without children", kAdminUser, "<get-document/>", "<document-set></document-set>", true, {}},
      {"get-document echoes its type escaped",
       kAdminUser,
       "<get-document type='a&quot;&lt;b'/>",
       "<document-set type=\"a&quot;&lt;b\"></document-set>",
       true,
       {}},
      {"get-document skips a bad dkey, a dkey past 2^63 and an unknown or differently cased type",
       kAdminUser,
       "<get-document><document dkey='x' type='invoice'/><document dkey='9223372036854775808' type='invoice'/>"
       "<document dkey='7' type='Invoice'/><document dkey='7' type='nope'/></get-document>",
       "<document-set></document-set>",
       true,
       {}},
      {"get-document of a missing invoice",
       kAdminUser,
       "<get-document><document dkey='7' type='invoice'/></get-document>",
       "<document-set></document-set>",
       true,
       {}},
      {"get-document with a query connection: a missing invoice is not counted",
       kAdminUser,
       "<get-document opt-roles='3'><document dkey='-2' type='invoice'/></get-document>",
       "<document-set></document-set>",
       true,
       {},
       nullptr,
       true},
      {"get-history lists",
       kAdminUser,
       "<get-history><list dkey='7' type='invoice'/></get-history>",
       version.c_str(),
       true,
       {}},
      {"get-history through the admin filter, opt-roles on the child",
       kAdminUser,
       "<get-history opt-roles='3'><list dkey='7' type='invoice' opt-roles='1'/></get-history>",
       version.c_str(),
       true,
       {"count 7 role 1"},
       nullptr,
       true},
      {"get-history with an unknown type, a bad dkey and one past 2^63",
       kAdminUser,
       "<get-history><list dkey='7' type='nope'/><list dkey='x' type='invoice'/>"
       "<list dkey='9223372036854775808' type='invoice'/>text<other/></get-history>",
       "<history-list type=\"error\" detail=\"Neplatny typ dokumentu nebo dkey\"/>"
       "<history-list type=\"error\" detail=\"Neplatny typ dokumentu nebo dkey\"/>"
       "<history-list type=\"error\" detail=\"Neplatny typ dokumentu nebo dkey\"/>",
       false,
       {}},
      {"get-history document without id",
       kAdminUser,
       "<get-history><document dkey='7' type='invoice'/></get-history>",
       "<history-doc></history-doc>",
       false,
       {}},
      {"get-history document of a listed version: its XML with the version's attributes",
       kAdminUser,
       "<get-history><document dkey='7' id='3' type='invoice'/></get-history>",
       "<history-doc><invoice author=\"1\" date=\"2026-01-02\" id=\"3\" time=\"04:04:05\" version=\"\"/>"
       "</history-doc>",
       true,
       {},
       nullptr,
       false,
       true},
      {"get-history document of a version not in the list",
       kAdminUser,
       "<get-history><document dkey='7' id='4' type='invoice'/></get-history>",
       "<history-doc></history-doc>",
       true,
       {}},
  };
  // Only the handlers are reset between cases. The document cache belongs to the fixture and stays
  // in place for the whole table.
  for (const DocumentActionCase& c : cases) Check(c);
}

TEST_F(DocumentActionsTest, SavingActions) {
  using test_support::kAdminUser;
  using test_support::kPlainUser;
  const auto unreachable = [](RecordingDocumentHandlers& h) { h.main_reachable = false; };
  const auto not_transactional = [](RecordingDocumentHandlers& h) { h.transact_save = false; };
  // The transactional attribute beats the setting, and only the exact text "true" counts as true:
  // 'TRUE' gives one call per child although the setting is on. With the main database unreachable
  // no save is recorded, and the tag Invoice is reported as doc-type "invoice". A clerk is refused
  // before the erase handler is called.
  const DocumentActionCase cases[] = {
      {"transactional by the setting: one call",
       kAdminUser,
       "<save-document><invoice dkey='1'/><invoice dkey=''/></save-document>",
       "",
       true,
       {"save save-document role 1"}},
      {"not transactional by the setting: one call per child",
       kAdminUser,
       "<save-document><invoice dkey='1'/><invoice dkey=''/></save-document>",
       "",
       true,
       {"save invoice single role 1", "save invoice single role 1"},
       not_transactional},
      {"\"true\" overrides the setting",
       kAdminUser,
       "<save-document transactional='true'><invoice/></save-document>",
       "",
       true,
       {"save save-document role 1"},
       not_transactional},
      {"\"TRUE\" is not true",
       kAdminUser,
       "<save-document transactional='TRUE'><invoice/></save-document>",
       "",
       true,
       {"save invoice single role 1"}},
      {"a failed document fails the request, the others still go",
       kAdminUser,
       "<save-document transactional='false' opt-roles='3'><invoice/><invoice/></save-document>",
       "",
       false,
       {"save invoice single role 3", "save invoice single role 3"},
       [](RecordingDocumentHandlers& h) {
         // The first save fails and the second succeeds. Two recorded calls with a false result
         // show that a later success does not cover up the earlier failure.
         h.save_answers = {false, true};
       }},
      {"the envelope with an id holding a quote and <",
       kAdminUser,
       "<save-document envelope='true' id='7&quot;&lt;'><invoice/></save-document>",
       "<save-document id=\"7&quot;&lt;\">{ok}</save-document>",
       true,
       {"save save-document role 1"},
       [](RecordingDocumentHandlers& h) { h.save_reply = "{ok}"; }},
      {"the envelope without an id",
       kAdminUser,
       "<save-document envelope='true'/>",
       "<save-document></save-document>",
       true,
       {"save save-document role 1"}},
      {"the main database unreachable: one error per child, messages in the first",
       kAdminUser,
       "<save-document envelope='true'><Invoice dkey='5&quot;'/><order dkey='x'/></save-document>",
       "<save-document><save-result type=\"error\" doc-type=\"invoice\" dkey=\"5&quot;\" orig-dkey=\"5&quot;\" "
       "detail=\"Chyba spojeni s databazi\">{flush:1000088}</save-result>"
       "<save-result type=\"error\" doc-type=\"order\" dkey=\"x\" orig-dkey=\"x\" "
       "detail=\"Chyba spojeni s databazi\"></save-result></save-document>",
       false,
       {},
       unreachable},
      {"erase by an administrator",
       kAdminUser,
       "<erase-document note='n'><item type='invoice' pdk='1'/></erase-document>",
       "{erased}",
       true,
       {"erase erase-document by 1"}},
      {"remove by an administrator, the handler failing",
       kAdminUser,
       "<remove-document test='true'/>",
       "{erased}",
       false,
       {"erase remove-document by 1"},
       [](RecordingDocumentHandlers& h) { h.erase_answer = false; }},
      {"erase by a clerk",
       kPlainUser,
       "<erase-document/>",
       "<erase-document status=\"error\" detail=\"Nemate patricna opravneni\"/>",
       false,
       {}},
      {"remove by a clerk",
       kPlainUser,
       "<remove-document/>",
       "<remove-document status=\"error\" detail=\"Nemate patricna opravneni\"/>",
       false,
       {}},
  };
  for (const DocumentActionCase& c : cases) Check(c);
}

TEST_F(DocumentActionsTest, PseudoDocumentActions) {
  using test_support::kAdminUser;
  // The conversions run first and their texts are joined, then one save is made for all of them. A
  // problem at any of these stages gives one error result per child, with the explanation in the
  // first. Converted text that cannot be used is quoted escaped, while the reply of a failed save
  // goes in as markup.
  const DocumentActionCase cases[] = {
      {"get-pseudo-document: every document child, type echoed escaped",
       kAdminUser,
       "<get-pseudo-document type='&lt;t' opt-roles='3'><document type='../x'/><other/>"
       "<document type='p' opt-roles='1'/></get-pseudo-document>",
       "<document-set type=\"&lt;t\">{pseudo}{pseudo}</document-set>",
       true,
       {"pseudo ../x role 3", "pseudo p role 1"}},
      {"get-pseudo-document failing",
       kAdminUser,
       "<get-pseudo-document><document type='p'/></get-pseudo-document>",
       "<document-set>{pseudo}</document-set>",
       false,
       {"pseudo p role 1"},
       [](RecordingDocumentHandlers& h) { h.pseudo_answer = false; }},
      {"save-pseudo-document without children",
       kAdminUser,
       "<save-pseudo-document/>",
       "<save-pseudo-document></save-pseudo-document>",
       false,
       {}},
      {"two conversions saved in one call",
       kAdminUser,
       "<save-pseudo-document><a/><b/></save-pseudo-document>",
       "<save-pseudo-document><save-result type=\"ok\"/><save-result type=\"ok\"/></save-pseudo-document>",
       true,
       {"convert a role 1", "convert b role 1", "save save-document role 1"},
       [](RecordingDocumentHandlers& h) {
         // Each conversion yields a whole save-document with one child. The expected calls show
         // them merged: two conversions, then a single save of one save-document element, answered
         // by two ok results.
         h.conversions = {"<save-document><x dkey=''/></save-document>", "<save-document><y dkey=''/></save-document>"};
       }},
      {"a failing conversion: its text escaped in the first of n",
       kAdminUser,
       "<save-pseudo-document opt-roles='3'><a/><b/><c/></save-pseudo-document>",
       "<save-pseudo-document>"
       "<save-result type=\"error\" detail=\"Transakce byla vracena\"><error>&lt;save-document/&gt;"
       "Pri provadeni transformace doslo k chybe.(&lt;bad&gt;)</error></save-result>"
       "<save-result type=\"error\" detail=\"Transakce byla vracena\"><error></error></save-result>"
       "<save-result type=\"error\" detail=\"Transakce byla vracena\"><error></error></save-result>"
       "</save-pseudo-document>",
       false,
       {"convert a role 3", "convert b role 3"},
       [](RecordingDocumentHandlers& h) {
         // The second of three conversions fails, so c is not converted, yet three results are
         // answered. The first holds both texts in the order written, "<save-document/>" and then
         // the failure text without its prefix.
         h.conversions = {"<save-document/>", "FAIL:Pri provadeni transformace doslo k chybe.(<bad>)"};
       }},
      {"the save failing: its reply goes in as XML",
       kAdminUser,
       "<save-pseudo-document><a/></save-pseudo-document>",
       "<save-pseudo-document><save-result type=\"error\" detail=\"Transakce byla vracena\"><error>"
       "<save-result type=\"error\"/></error></save-result></save-pseudo-document>",
       false,
       {"convert a role 1", "save save-document role 1"},
       [](RecordingDocumentHandlers& h) {
         h.conversions = {"<save-document><x/></save-document>"};
         h.save_reply = "<save-result type=\"error\"/>";
         // A single false is enough, because the joined documents are saved in one call.
         h.save_answers = {false};
       }},
      {"a joined text with a document type declaration is refused, nothing saved",
       kAdminUser,
       "<save-pseudo-document><a/></save-pseudo-document>",
       "<save-pseudo-document><save-result type=\"error\" detail=\"Transakce byla vracena\"><error>"
       "&lt;!DOCTYPE x [&lt;!ENTITY e &quot;boom&quot;&gt;]&gt;&lt;x&gt;&amp;e;&lt;/x&gt;</error></save-result>"
       "</save-pseudo-document>",
       false,
       {"convert a role 1"},
       [](RecordingDocumentHandlers& h) { h.conversions = {"<!DOCTYPE x [<!ENTITY e \"boom\">]><x>&e;</x>"}; }},
      {"no database: the connection text",
       kAdminUser,
       "<save-pseudo-document><a/></save-pseudo-document>",
       "<save-pseudo-document><save-result type=\"error\" detail=\"Transakce byla vracena\"><error>"
       "Pripojeni k databazi se nezdarilo.</error></save-result></save-pseudo-document>",
       false,
       {"convert a role 1"},
       [](RecordingDocumentHandlers& h) {
         h.conversions = {"<save-document><x/></save-document>"};
         // The conversion is still recorded, which shows that the database is opened only after
         // the conversions have run.
         h.main_reachable = false;
       }},
  };
  for (const DocumentActionCase& c : cases) Check(c);
}

}  // namespace
}  // namespace vantorel
