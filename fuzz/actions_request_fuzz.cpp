// Actions requests built from the fuzzer's bytes (the utility actions, the
// document actions with their children before handlers that answer a fixed
// reply, save-document's own handler over an in-memory document store with
// an invoice and a customer type and connections to a scripted driver that
// accepts every statement, or databases that cannot be opened, "target",
// "opt-roles", the history attributes, job and undo names, unknown and
// prefixed names, values holding markup, nested requests, set-metadata rows
// over a scripted connection, sql-query over a builder that checks its
// role, send-request over a recording host, the settings, lock and message
// actions over a scripted driver) through the
// dispatcher on a host of its own. The reply inside a response element is well-formed XML (libxml2
// reads it), the result is false exactly when a failing reply was written or
// the caller's pending login refused an action, and every branch stays within
// the size bounds.
#include <fuzzer/FuzzedDataProvider.h>
#include <libxml/parser.h>

#include <QDomDocument>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action_dispatcher.h"
#include "actions/action_host.h"
#include "actions/action_registry.h"
#include "actions/documents/document_action_runner.h"
#include "actions/documents/document_actions.h"
#include "actions/documents/document_save.h"
#include "actions/drafts/sql_query_action.h"
#include "actions/erase/erase_documents.h"
#include "actions/files/file_output_host.h"
#include "actions/locks/general_lock.h"
#include "actions/messages/message_actions.h"
#include "actions/metadata/set_metadata.h"
#include "actions/oauth/oauth_actions.h"
#include "actions/outbound/outbound_request_host.h"
#include "actions/outbound/send_request_action.h"
#include "actions/settings/settings_actions.h"
#include "actions/utility/utility_actions.h"
#include "change/change_fixture.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "definitions/attached_file_registration.h"
#include "fake_odbc_driver.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "fuzz_expect.h"
#include "support/key_model.h"
#include "support/quiet_action_host.h"
#include "support/quiet_file_output_host.h"
#include "user_fakes.h"
#include "users/message_cache.h"
#include "users/oauth_client_request.h"
#include "users/oauth_token_cache.h"
#include "users/user_table.h"
// login, logout and change-password, run after the request above.
#include "actions/login_sms.h"
#include "actions/users/change_password_action.h"
#include "actions/users/get_user_handlers.h"
#include "users/oauth_sources.h"
#include "users/sessions/web_session_table.h"
#include "web/actions/web_actions.h"

namespace {

using vantorel::ActionCall;

// 4 << 20 is 4194304 bytes. The bound applies to what one branch wrote, not to the whole reply;
// for a nested request that includes the replies of the actions inside it.
constexpr std::size_t kLargestBranchReply = std::size_t{4} << 20;

// Drops each message. It serves where the checks read the reply and the result flag and the log
// text does not matter.
class FuzzLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t /*id*/, const char* /*text*/) override { return 0; }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

// The whole text of a Buffer's segments after `from`.
std::string TextAfter(const NSquemot::BufferSegment* from) {
  std::string text;
  // Starts at the segment after `from`, so text added to `from` itself is not returned. Callers
  // take LastSegment() before a branch runs, and the reply must already hold a segment then,
  // because `from` is dereferenced.
  for (const NSquemot::BufferSegment* segment = from->next; segment != nullptr; segment = segment->next) {
    text.append(segment->read, segment->Unread());
  }
  return text;
}

bool WellFormed(const std::string& text) {
  // Parser messages are silenced because only the outcome counts, the network is barred, and
  // XML_PARSE_HUGE lifts libxml2's built-in size limits so that a long but correct reply is not
  // reported as malformed.
  xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "reply.xml", "UTF-8",
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  const bool read = document != nullptr;
  // xmlFreeDoc accepts null, so a failed parse needs no branch of its own.
  xmlFreeDoc(document);
  return read;
}

// Every branch wrapped: its own reply tells whether it failed, which must
// agree with the result flag; its size stays bounded.
class CheckedBranch final : public vantorel::ActionHandler {
 public:
  explicit CheckedBranch(vantorel::ActionFunction run) : run_(run) {}
  void Run(ActionCall& call) override {
    NSquemot::Buffer& reply = call.frame.reply;
    const NSquemot::BufferSegment* before = reply.LastSegment();
    // Once an earlier action has cleared the flag, it says nothing about this one, so the
    // comparison below is made only when it was still true.
    const bool before_result = call.result;
    // Read before the branch runs, because the branch may change the stored value. get-temp is
    // expected to fail exactly when there was nothing to fetch.
    const bool had_memory = call.caller != nullptr && call.caller->temporary_value != nullptr;
    run_(call);
    const std::string own = TextAfter(before);
    Expect(own.size() <= kLargestBranchReply, "a branch reply beyond its bound");
    bool fails = false;
    switch (call.id) {
      case vantorel::ActionId::kGetTemp:
        fails = !had_memory;
        break;
      case vantorel::ActionId::kGetKey:
      case vantorel::ActionId::kMaxKey:
        // Both key actions share these two refusal texts, so the check depends on their exact
        // wording and spacing: the first has no blanks around the equals sign, the second has. A
        // change of either text must be made here too.
        fails = own.find("detail=\"Nespravna identifikace klice\"") != std::string::npos ||
                own.find("detail = \"Neznamy dokument\"") != std::string::npos;
        break;
      case vantorel::ActionId::kSetTemp:
        // Without a caller there is nowhere to keep the value, so set-temp has to fail.
        fails = call.caller == nullptr;
        break;
      case vantorel::ActionId::kAction:
        // The reply of a nested request does not say plainly whether it failed, so the flag itself
        // is the source here and the comparison below holds by construction. What counts is that
        // the failure reaches failed_. If the flag was already false, the failure has been
        // recorded before.
        fails = !call.result && before_result;  // a nested request that failed
        break;
      default:
        // The remaining branches, such as rand, uuid and mimes, have no failing case: clearing the
        // flag in one of them breaks the expectation below.
        break;
    }
    if (before_result) Expect(call.result == !fails, "the result flag disagrees with the branch's reply");
    failed_ |= fails;
  }
  // Shared by the checking wrappers of the main request, whatever their class. The entry point
  // clears it before the request runs and compares it with the overall result afterwards, so a
  // wrapper that forgets to record a failure makes that last check fail.
  static inline bool failed_ = false;

 private:
  vantorel::ActionFunction run_;
};

// The document actions: whether one failed is the result flag they leave,
// and their reply stays within the bound.
class CheckedDocumentBranch final : public vantorel::ActionHandler {
 public:
  explicit CheckedDocumentBranch(vantorel::ActionHandler& inner) : inner_(inner) {}
  void Run(ActionCall& call) override {
    const NSquemot::BufferSegment* before = call.frame.reply.LastSegment();
    const bool before_result = call.result;
    inner_.Run(call);
    Expect(TextAfter(before).size() <= kLargestBranchReply, "a document action's reply beyond its bound");
    // Only the change from true to false is recorded. A flag that was false on entry belongs to an
    // earlier action, which has recorded it already.
    if (before_result && !call.result) CheckedBranch::failed_ = true;
  }

 private:
  vantorel::ActionHandler& inner_;
};

// erase-document and remove-document run for real against scripted
// SQL Server connections that record what they are sent: the routines of
// the "orders" type answer rows (the names in the reference list hold
// markup), and every call text and bound parameter is checked after the
// request.
class FuzzEraseServices final : public vantorel::EraseServices {
 public:
  explicit FuzzEraseServices(vantorel::DefinitionContext& definitions) : definitions_(definitions) {
    using vantorel::test_support::FakeResponse;
    using vantorel::test_support::FakeResultSet;
    // Both drivers start with the same answers; Script changes some of them for each input.
    for (vantorel::test_support::FakeOdbcDriver* driver : {&main_, &archive_}) {
      driver->responses[u"{call pf_orders(?)}"] = FakeResponse{.sets = {FakeResultSet{.columns = 5, .rows = {{}}}}};
      // The length is given explicitly because the text holds zero bytes, at which a plain C
      // string would end. Each character takes two bytes, so five characters make 10.
      driver->long_columns[2] = {.bytes = std::string("r\0t\0<\0&\0\"\0", 10)};
      driver->long_columns[3] = {.bytes = std::string("k\0", 2)};
      driver->long_columns[4] = {.bytes = std::string("\x2A\0\0\0\0\0\0\0", 8)};
      driver->long_columns[5] = {.bytes = std::string("\x07\0\0\0\0\0\0\0", 8)};
    }
    // Answers with two result sets of different width, four columns and then three, so the code
    // that reads the list has to move on to the next set. The main database's answer to the same
    // call is chosen in Script.
    archive_.responses[u"{call pa_orders(?)}"] =
        FakeResponse{.sets = {FakeResultSet{.columns = 4, .rows = {{u"1", u"5", u"7", u"x"}}},
                              FakeResultSet{.columns = 3, .rows = {{u"2", u"6", u"8"}, {u"2", u"7", u"9"}}}}};
  }
  const vantorel::DocumentType* FindDocumentType(std::u16string_view name) override {
    return definitions_.FindDocumentType(name);
  }
  // The two databases use separate drivers, so each has its own answers and its own record of what
  // it was sent.
  bool OpenMainDatabase(std::unique_ptr<vantorel::ServerDatabase>& holder, NSquemot::GeneralLog& /*log*/) override {
    return Open(holder, main_, u"main");
  }
  bool OpenArchiveDatabase(std::unique_ptr<vantorel::ServerDatabase>& holder, NSquemot::GeneralLog& /*log*/) override {
    return Open(holder, archive_, u"archive");
  }
  NSquemot::DigestType ValueDigest() const override { return NSquemot::DigestTypeFromName("SHA256"); }

  // The input's choices: whether main lists the document (and its deleted
  // mark), whether a reference is found, and a routine that fails.
  void Script(FuzzedDataProvider& input) {
    using vantorel::test_support::FakeResponse;
    using vantorel::test_support::FakeResultSet;
    // The drivers outlive an input, so the records and the failing routine of the previous one are
    // removed before new choices are made. One boolean is drawn for each driver, main first.
    for (vantorel::test_support::FakeOdbcDriver* driver : {&main_, &archive_}) {
      driver->executed.clear();
      driver->bound_parameters.clear();
      driver->long_columns[1] = {.bytes = std::string(1, input.ConsumeBool() ? '\1' : '\0')};
      driver->responses.erase(u"{? = call pe_orders(?)}");
    }
    main_.responses[u"{call pa_orders(?)}"] =
        input.ConsumeBool() ? FakeResponse{.sets = {FakeResultSet{.columns = 1, .rows = {{u"0"}}}}} : FakeResponse{};
    // Replaces just the rows and relies on the result set the constructor put at index 0. Zero to
    // two empty rows follow; their column values come from long_columns.
    main_.responses[u"{call pf_orders(?)}"].sets[0].rows.assign(input.ConsumeIntegralInRange<std::size_t>(0, 2), {});
    // One value in four makes the erase routine fail, on one of the two databases. Its message
    // holds markup, which has to be escaped on its way into the reply for that to stay
    // well-formed.
    if (input.ConsumeIntegralInRange<uint8_t>(0, 3) == 0) {
      (input.ConsumeBool() ? main_ : archive_).responses[u"{? = call pe_orders(?)}"] =
          FakeResponse{.code = SQL_ERROR, .diagnostics = {{u"42000", 1, u"<refused & \"x\">"}}};
    }
  }

  // No request text reaches a call text, and every number is bound as one.
  void CheckWhatWasSent() {
    for (const vantorel::test_support::FakeOdbcDriver* driver : {&main_, &archive_}) {
      for (const std::u16string& sql : driver->executed) {
        // Statements that set the database or steer a transaction are recognised by their text or
        // prefix. Everything else must be a call in braces without markup or quote characters:
        // {call pa_orders(?)} passes, the same call with a quoted value in place of the question
        // mark does not.
        const bool control = sql == u"USE main" || sql == u"USE archive" || sql.starts_with(u"BEGIN TRAN") ||
                             sql.starts_with(u"COMMIT TRAN") || sql.starts_with(u"ROLLBACK TRAN");
        Expect(control || (sql.starts_with(u"{") && sql.find_first_of(u"<&\"'") == std::u16string::npos),
               "a call text that is no routine's");
      }
      for (const vantorel::test_support::FakeBoundParameter& parameter : driver->bound_parameters) {
        // Looks at integer and bit parameters only. Their C type must be numeric as well, so a key
        // handed over as characters and left for the driver to convert is reported. Parameters of
        // other SQL types are passed over.
        const bool number =
            parameter.sql_type == SQL_BIGINT || parameter.sql_type == SQL_INTEGER || parameter.sql_type == SQL_BIT;
        Expect(!number || parameter.c_type == SQL_C_SBIGINT || parameter.c_type == SQL_C_SLONG ||
                   parameter.c_type == SQL_C_BIT,
               "a number bound from text");
      }
    }
  }

 private:
  bool Open(std::unique_ptr<vantorel::ServerDatabase>& holder, vantorel::test_support::FakeOdbcDriver& driver,
            const char16_t* name) {
    // A holder that is already filled is kept, so several erases in one request can share a
    // connection.
    if (holder) return true;
    holder = std::make_unique<vantorel::ServerDatabase>(params_, name, nullptr, nullptr, 0, nullptr, 0,
                                                        driver.environment());
    return holder->IsConnected();
  }
  vantorel::DefinitionContext& definitions_;
  // The connections made in Open use these drivers' environments, so the drivers must outlive the
  // holders passed in.
  vantorel::test_support::FakeOdbcDriver main_;
  vantorel::test_support::FakeOdbcDriver archive_;
  vantorel::DbConnectParams params_{0, u"mssql"};
};

// What save-document's handler needs of an instance: the document types of
// the change fixture, no file stores, trigger procedures that agree.
class FuzzSaveServices final : public vantorel::DocumentSaveServices {
 public:
  explicit FuzzSaveServices(vantorel::DefinitionContext& definitions) : definitions_(definitions) {}
  vantorel::DefinitionContext& Definitions() override { return definitions_; }
  // A default setup: the caller adds nothing to how a save runs its transaction.
  vantorel::SaveTransactionSetup TransactionSetup(NSquemot::RequestContext* /*caller*/) override { return {}; }
  vantorel::AttachedFileRegistrar& AttachedFiles() override { return files_; }
  // Reports success without running anything, so a save is not stopped by its triggers.
  bool RunTriggerProcedures(vantorel::Database& /*main*/, const vantorel::TriggerList& /*triggers*/,
                            NSquemot::GeneralLog* /*log*/) override {
    return true;
  }
  vantorel::UserManager* Users() override { return nullptr; }
  NSquemot::GeneralLog& InstanceLog() override { return log_; }
  uint8_t MessageLanguage() const override { return 0; }
  bool VirtualsInDb() const override { return false; }

 private:
  class NoFiles final : public vantorel::AttachedFileRegistrar {
   public:
    // Ignores the file, so a document with attachments can be saved without a file store behind
    // it.
    void RegisterAttachedFile(const QString& /*source*/, const QString& /*link*/,
                              const vantorel::AttachedFileRequest& /*request*/) override {}
  };
  vantorel::DefinitionContext& definitions_;
  NoFiles files_;
  FuzzLog log_;
};

// Handlers with fixed well-formed answers, save-document's own handler, and
// databases that open on the scripted driver or not at all.
class FuzzDocumentHandlers final : public vantorel::DocumentHandlers, public vantorel::DocumentActionContext {
 public:
  FuzzDocumentHandlers() {
    // Role 1 may save both types; role 2 neither.
    for (vantorel::DocumentType* type : {store_.type, store_.customer}) {
      // Two roles are set up and rights are counted from index 0, so role 1 is entry 0. Entry 1 is
      // left as Reset made it, which is what keeps role 2 out.
      type->rights.Reset(2);
      type->rights.Set(0, vantorel::kRightCurrentView);
    }
    // Taken before the next line moves the cache into the type. The move changes the owner but not
    // the object, so the pointer stays good for Reset.
    invoices_ = store_.cache.get();
    store_.type->documents = std::move(store_.cache);
  }
  // Whether the next request's databases open, and the documents of the
  // last one let go.
  void Reset(bool databases_open) {
    // Called at the start of each input. Documents left in either cache would otherwise let one
    // input see what an earlier one saved, and a finding could not be repeated from its input
    // alone.
    databases_open_ = databases_open;
    (void)invoices_->Clear();
    (void)store_.customer_cache->Clear();
    // The driver's record is guarded by the driver's own mutex, so it is held while the record is
    // emptied.
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    driver_.executed.clear();
  }
  bool TransactSave() const override { return false; }
  bool OpenMainDatabase(std::unique_ptr<vantorel::ServerDatabase>& holder, NSquemot::GeneralLog& log) override {
    if (!databases_open_) {
      (void)log.LogText(1000088, nullptr);
      // Opening the main database reports the failure to the log as well, whereas the archive
      // below just returns false.
      return false;
    }
    return Open(holder, u"main");
  }
  bool OpenArchiveDatabase(std::unique_ptr<vantorel::ServerDatabase>& holder, NSquemot::GeneralLog& /*log*/) override {
    return databases_open_ && Open(holder, u"archive");
  }
  vantorel::RowVisibility CountKeyRows(vantorel::RoleConnectionSlot& /*slot*/, const vantorel::UserEntry* /*caller*/,
                                       const vantorel::NodeDefinition& /*node*/, int64_t /*key*/, uint16_t /*role*/,
                                       NSquemot::GeneralLog* /*sink*/) override {
    // Every row is visible, so a document action is not turned away here because of a hidden key.
    return vantorel::RowVisibility::kVisible;
  }
  bool SaveDocument(const vantorel::SaveDocumentRequest& request) override {
    // Runs the real save code, with save_services_ supplying what it needs of an instance.
    return vantorel::SaveDocuments(request, save_services_);
  }
  bool EraseDocuments(const QDomElement& element, NSquemot::Buffer& reply, NSquemot::GeneralLog& log,
                      std::unique_ptr<vantorel::ServerDatabase>* /*main*/,
                      std::unique_ptr<vantorel::ServerDatabase>* /*archive*/, int64_t user_key) override {
    // The connections stay the erase's own: the other actions keep
    // databases that never open.
    return erase_ != nullptr && vantorel::EraseDocuments(element, reply, log, nullptr, nullptr, user_key, *erase_);
  }
  // Not owned. FuzzHost sets it in its constructor body, because the erase services are a later
  // member of that class; while it is null an erase reports failure.
  FuzzEraseServices* erase_ = nullptr;
  bool GetPseudoDocument(NSquemot::GeneralLog& /*log*/, std::unique_ptr<vantorel::LogonDatabase>* /*query*/,
                         NSquemot::Buffer& /*reply*/, NSquemot::RequestContext& /*caller*/, uint16_t /*role*/,
                         const QString& /*type*/, const QDomElement& /*node*/) override {
    // Succeeds without writing anything, so the element around it comes from the code that calls
    // it.
    return true;
  }
  bool SavePseudoDocument(NSquemot::GeneralLog& /*log*/, NSquemot::Buffer& work, vantorel::UserEntry* /*caller*/,
                          uint16_t /*role*/, const QString& name, const QDomElement& /*node*/) override {
    // A conversion that fails hands back its name as the failure text.
    if (name.startsWith(QLatin1Char('a'))) {
      (void)work.AppendText("<save-document><x/></save-document>");
      return true;
    }
    const QByteArray text = name.toUtf8();
    (void)work.AppendCopy(text.constData(), text.size());
    return false;
  }

 private:
  bool Open(std::unique_ptr<vantorel::ServerDatabase>& holder, const char16_t* name) {
    if (holder) return true;
    holder = std::make_unique<vantorel::ServerDatabase>(params_, name, nullptr, nullptr, 0, nullptr, 0,
                                                        driver_.environment());
    return holder->IsConnected();
  }

  // Declared before the other members so that it is destroyed after them.
  vantorel::test_support::FakeOdbcDriver driver_;
  vantorel::DbConnectParams params_{0, u"mssql"};
  vantorel::test_support::ChangeFixture store_;
  vantorel::DocumentCache* invoices_ = nullptr;
  // Initialised from store_, so it has to stay below it in the class.
  FuzzSaveServices save_services_{store_.test.context()};
  bool databases_open_ = false;
};

// send-request over a recording fake of its host: the exchange's outcome
// (sent or not, status, content type, body) comes from the input and no
// connection is made. Whatever the element says, the request reaches the
// host with the destination rule and without a line break in any header.
class FuzzOutboundHost final : public vantorel::OutboundRequestHost {
 public:
  vantorel::OutboundSettings OutboundRequestSettings() const override { return settings_; }
  // Notes no request; it checks the finished head fields and then plays the answer that Script
  // chose. Checking here, at the last step before a connection would be made, covers the values
  // whichever attribute they came from.
  bool SendAuthorizedRequest(vantorel::HttpClientMessage& message, vantorel::AuthorizedRequest request,
                             NSquemot::GeneralLog* /*log*/) override {
    Expect(request.destination != nullptr, "send-request sent without the destination rule");
    // True when the text holds neither a carriage return nor a line feed. Either one could end a
    // header line early and let the rest of a value pass as a header of its own.
    const auto clean = [](std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; };
    Expect(clean(request.url) && clean(request.user_or_profile) && clean(request.password_or_scope) &&
               (request.content_type == nullptr || clean(request.content_type)) &&
               (request.method == nullptr || clean(request.method)),
           "a line break reached the request head");
    for (const std::string& line : request.headers) Expect(clean(line), "a line break in a header line");
    // Status, content type and body are filled in even if the exchange is then reported as not
    // sent, so the action has to go by the result and not by what it finds in the message.
    message.status = status_;
    if (!content_type_.empty()) message.content_type = content_type_;
    message.body.AppendCopy(body_.data(), static_cast<int64_t>(body_.size()));
    // The trace is optional. It ends with the answer's body, so markup and control characters get
    // into it too and must be escaped where the trace is shown.
    if (request.trace != nullptr)
      *request.trace = "127.0.0.1 => 127.0.0.1\nGET / HTTP/1.1\r\nCookie: c\r\n\r\n" + body_;
    return sent_;
  }
  vantorel::FileOutputHost& AnswerFileOutputHost() override { return files_; }

  void Script(FuzzedDataProvider& input) {
    static const char* const kTypes[] = {"",         "text/xml",   "application/json",
                                         "text/csv", "text/plain", "application/octet-stream"};
    // The bodies match the output forms an element can ask for: good XML, good and broken JSON, a
    // table with even rows and one whose second row is shorter, and text with markup and a control
    // character.
    static const char* const kBodies[] = {"",           "<a>1</a>", "{\"k\":[1,2]}", "{bad",
                                          "a;b\n1;2\n", "a;b;c\nd", "\"<&\x01",      "Timeout reached on request to x"};
    // The order of these draws is part of the input format. Moving or adding one changes what the
    // stored inputs mean from that point on.
    sent_ = input.ConsumeBool();
    status_ = input.PickValueInArray<uint16_t>({0, 200, 201, 404, 500});
    content_type_ = input.PickValueInArray(kTypes);
    body_ = input.PickValueInArray(kBodies);
    settings_.cert_path = input.ConsumeBool() ? "/nonexistent/certs" : "";
  }

 private:
  vantorel::OutboundSettings settings_;
  bool sent_ = false;
  uint16_t status_ = 0;
  std::string content_type_;
  std::string body_;
  vantorel::test_support::QuietFileOutputHost files_;
};

// send-request fails exactly when it wrote a failing form: an exchange that
// failed ("/>" closes it) or a refusal carrying the collected messages. The
// conversion errors do not fail the request.
class CheckedOutboundBranch final : public vantorel::ActionHandler {
 public:
  explicit CheckedOutboundBranch(FuzzOutboundHost& host) : inner_(host) {}
  void Run(ActionCall& call) override {
    const NSquemot::BufferSegment* before = call.frame.reply.LastSegment();
    const bool before_result = call.result;
    inner_.Run(call);
    const std::string own = TextAfter(before);
    Expect(own.size() <= kLargestBranchReply, "a send-request reply beyond its bound");
    static const std::string kError = "<send-request type=\"error\" detail=\"";
    bool fails = false;
    // rfind with position 0 tests the beginning of the text alone, so the same words further on,
    // for example inside a quoted answer body, do not count.
    if (own.rfind(kError, 0) == 0) {
      // An error element closed at once with "/>" stands for an exchange that failed; one that has
      // content is judged by its detail text in the loop below.
      fails = own.size() >= 2 && own.compare(own.size() - 2, 2, "/>") == 0;
      // Compared right after the opening prefix. Each text includes its closing quote, so a longer
      // detail that merely begins with the same words does not match. An error form that fits
      // neither rule is a conversion error and leaves `fails` false.
      for (const char* refusal :
           {"Nerozpoznany parametr\"", "Behem ziskavani OAuth ticketu doslo k chybe\"",
            "Preddefinovany atribut ([]) lze pouzit pouze u pozadavku zadaneho z weboveho rozhrani\""}) {
        fails |= own.compare(kError.size(), std::strlen(refusal), refusal) == 0;
      }
    }
    if (before_result) Expect(call.result == !fails, "the result flag disagrees with send-request's reply");
    CheckedBranch::failed_ |= fails;
  }

 private:
  vantorel::SendRequestAction inner_;
};

// Whether `sql` is a text no request byte reached: a transaction statement, a
// fixed routine call, or set-metadata's UPDATE of the orders' names and
// markers. The request's main connection is shared, so each scripted driver
// sees the statements of every action that runs on it: a system routine's
// call ("pr…") and a document save's ("pn_…", "ps_…", whose names come from
// the definitions).
bool IsFixedStatement(std::u16string_view sql) {
  // Transaction statements are accepted by their prefix, since a name may follow them.
  if (sql == u"USE main" || sql.starts_with(u"BEGIN TRAN") || sql.starts_with(u"COMMIT TRAN") ||
      sql.starts_with(u"ROLLBACK TRAN")) {
    return true;
  }
  const bool routine = sql.starts_with(u"{call p") || sql.starts_with(u"{? = call p");
  // A text that is neither a routine call nor the one known UPDATE is refused before its
  // characters are looked at.
  if (!routine && !sql.starts_with(u"UPDATE dbo.rt_orders")) return false;
  // Each character must be an ASCII letter, a digit or one of a few signs. Braces and parentheses
  // are allowed in calls alone, the full stop in the UPDATE alone. So {call prlock(?,?,?,?)}
  // passes, while a quote, a markup character or a letter beyond ASCII anywhere in the text is
  // refused.
  return std::all_of(sql.begin(), sql.end(), [routine](char16_t unit) {
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9') ||
           std::u16string_view(routine ? u"_ ,=?{}()" : u"_ .,=?").find(unit) != std::u16string_view::npos;
  });
}

// The settings, lock and message actions over a scripted SQL Server driver:
// a stored setting holding markup read in pieces of unknown length, lock
// answers 1 to 4 and a holder with an end, and the users' message queues
// on the same driver. Each fails exactly when its reply says so, and no
// request text reaches a call text.
class FuzzStoredActions final : public vantorel::SettingsHost, public vantorel::LockHost {
 public:
  // The real actions are registered in inner_, out of the dispatcher's sight. The registry passed
  // in gets the checking wrapper under the same names, so a request reaches an action through its
  // check.
  explicit FuzzStoredActions(vantorel::ActionRegistry& registry) {
    using vantorel::test_support::FakeResponse;
    using vantorel::test_support::FakeResultSet;
    // The result set created here must stay: Script changes its rows in place.
    driver_.responses[u"{call prgetsetting(?,?,?)}"] = FakeResponse{.sets = {FakeResultSet{.rows = {{}}}}};
    // 28 bytes are given explicitly because of the zero bytes in the text. With no_total set the
    // driver does not tell the full length, so the reader has to go on fetching until the data
    // ends.
    driver_.long_columns[1] = {.bytes = std::string("<\0s\0 \0a\0=\0\"\0&\0a\0m\0p\0;\0\"\0/\0>\0", 28),
                               .no_total = true};
    driver_.responses[u"{call prlockstatus(?,?)}"] =
        FakeResponse{.sets = {FakeResultSet{.columns = 2, .rows = {{u"5", u"2025-03-05 09:07:03"}}}}};
    // Set before any action can run, because the context opens its database through this pointer.
    context_.owner = this;
    checked_ = std::make_shared<Checked>();
    (void)vantorel::RegisterSettingsActions(inner_, *this);
    (void)vantorel::RegisterLockActions(inner_, *this);
    (void)vantorel::RegisterMessageActions(inner_);
    checked_->inner = &inner_;
    // One wrapper serves all seven names. It finds the action to run by the id of the call, so
    // each name listed here needs its action in inner_.
    for (const char16_t* name : {u"get-settings", u"save-settings", u"general-lock", u"admin-unlock", u"send-message",
                                 u"get-messages", u"confirm-message"}) {
      (void)registry.Register(name, checked_);
    }
  }
  // Settings, locks and message queues all end in the private Open and share one driver, so one
  // record shows what all of them sent.
  bool OpenSettingsDatabase(std::unique_ptr<vantorel::ServerDatabase>& holder, NSquemot::GeneralLog& log) override {
    return Open(holder, log);
  }
  bool SettingsInUnicode() const override { return true; }
  bool OpenLockDatabase(std::unique_ptr<vantorel::ServerDatabase>& holder, NSquemot::GeneralLog& log) override {
    return Open(holder, log);
  }

  // The input's choices: whether the databases open, the answers of the
  // lock and save calls, whether the setting is there; fresh message queues
  // for the users, anna's with one message holding markup.
  void Script(FuzzedDataProvider& input, vantorel::UserTable& users) {
    using vantorel::test_support::FakeResponse;
    using vantorel::test_support::FakeResultSet;
    // One value in eight keeps the databases closed. The value drawn from exhausted input is the
    // lowest one, 0, so a very short input runs with closed databases as well.
    open_ = input.ConsumeIntegralInRange<uint8_t>(0, 7) != 0;
    // Held to the end of the function, so the answers and the records change together.
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    driver_.executed.clear();
    driver_.bound_parameters.clear();
    // The same number answers the lock, unlock and save-setting calls of this input. The range
    // starts at 0 to include an answer besides the four the lock knows.
    const int64_t answer = input.ConsumeIntegralInRange<int64_t>(0, 4);
    for (const char16_t* call :
         {u"{? = call prlock(?,?,?,?)}", u"{? = call prunlock(?,?,?)}", u"{? = call prsavesetting(?,?,?,?,?)}"}) {
      driver_.responses[call] = FakeResponse{.outputs = {{answer}}};
    }
    // Either no row, which means the setting is not there, or one row whose text comes from
    // long_columns.
    driver_.responses[u"{call prgetsetting(?,?,?)}"].sets[0].rows.assign(
        input.ConsumeIntegralInRange<std::size_t>(0, 1), {});
    users_ = &users;
    // Users outlive the input, so their queues are replaced; messages sent by an earlier request
    // would otherwise turn up in this one. Both keys must be in the table, as the result of
    // FindByKey is used without a check.
    for (const int64_t key : {int64_t{1}, int64_t{2}}) {
      users.FindByKey(key)->message_cache = std::make_unique<vantorel::MessageCache>(key, context_);
    }
    vantorel::UserMessage message;
    message.id = 9;
    // The message goes from user 1 to user 2. Its text looks like attributes and its data holds
    // the bytes 0x00 and 0xFF, so both need encoding before they can stand in a reply.
    message.sender = 1;
    message.text = u"doc-type=\"T\" d-key=\"<&>\"";
    message.data = std::vector<uint8_t>{0x00, 0xFF};
    users.FindByKey(2)->message_cache->Put(std::move(message));
  }
  // Null until the first Script call has set the table, and for a key the table does not hold.
  vantorel::UserEntry* FindUser(int64_t key) { return users_ != nullptr ? users_->FindByKey(key) : nullptr; }

  void CheckWhatWasSent() {
    // Script takes the same lock, so the record cannot be emptied while it is being read.
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    for (const std::u16string& sql : driver_.executed) {
      Expect(IsFixedStatement(sql), "a stored action's call text that is no routine's");
    }
  }

 private:
  // Whether the branch failed is in its own reply.
  class Checked final : public vantorel::ActionHandler {
   public:
    void Run(ActionCall& call) override {
      const NSquemot::BufferSegment* before = call.frame.reply.LastSegment();
      const bool before_result = call.result;
      // The lookup goes to the inner registry; the outer one would lead back to this wrapper.
      inner->Find(call.id)->Run(call);
      const std::string own = TextAfter(before);
      Expect(own.size() <= kLargestBranchReply, "a stored action's reply beyond its bound");
      // The general rule for the lock and settings actions; the switch below replaces it for the
      // actions that report failure in another form.
      bool fails = own.find("descr=\"Pri provadeni doslo k chybe\"") != std::string::npos;
      switch (call.id) {
        case vantorel::ActionId::kGetSettings:
          // Goes by the opening tag, because the stored setting's own text is part of a successful
          // reply and may contain anything.
          fails = own.starts_with("<get-settings type=\"error\"");
          break;
        case vantorel::ActionId::kSendMessage:
        case vantorel::ActionId::kConfirmMessage:
          // Searched for anywhere in the reply, so it does not matter which element carries the
          // error type.
          fails = own.find(" type=\"error\"") != std::string::npos;
          break;
        default:
          break;
      }
      if (before_result) Expect(call.result == !fails, "a stored action's result disagrees with its reply");
      CheckedBranch::failed_ |= fails;
    }
    vantorel::ActionRegistry* inner = nullptr;
  };
  // The users' side of the message queues: their calls go to the driver.
  class Context final : public vantorel::test_support::FakeUserContext {
   public:
    bool OpenMainDatabase(std::unique_ptr<vantorel::ServerDatabase>& holder, NSquemot::GeneralLog& log) override {
      // Lets the message queues share the driver, and with it the choice whether databases open at
      // all.
      return owner->Open(holder, log);
    }
    FuzzStoredActions* owner = nullptr;
  };

  bool Open(std::unique_ptr<vantorel::ServerDatabase>& holder, NSquemot::GeneralLog& log) {
    // The frame's holder may have been filled by another action of the same request. The
    // connection then belongs to that action's driver, which is why IsFixedStatement accepts the
    // statements of all of them.
    if (holder) return true;
    if (!open_) {
      (void)log.LogText(1000088, nullptr);
      return false;
    }
    holder = std::make_unique<vantorel::ServerDatabase>(params_, u"main", nullptr, nullptr, 0, nullptr, 0,
                                                        driver_.environment());
    return holder->IsConnected();
  }

  vantorel::test_support::FakeOdbcDriver driver_;
  vantorel::DbConnectParams params_{0, u"mssql"};
  Context context_;
  vantorel::ActionRegistry inner_;
  // Shared with the registry passed to the constructor, which keeps the wrapper under seven names.
  std::shared_ptr<Checked> checked_;
  vantorel::UserTable* users_ = nullptr;
  bool open_ = true;
};

// A nested request, as a service call runs one: the element's first child.
void FuzzNested(ActionCall& call) {
  call.frame.reply.AppendText("<action type=\"ok\">");
  // Copies the frame, so settings such as login_incomplete apply to the nested request too; just
  // the request element and the depth are replaced.
  vantorel::RequestFrame nested = call.frame;
  // FuzzActions puts the nested actions below an element named "inner" and makes that the first
  // child, so this is where they are found.
  nested.request = call.element.firstChildElement();
  // One deeper than the caller, which is how the nesting limit is reached. The sum is an int and
  // is narrowed back to the field's type.
  nested.depth = static_cast<uint8_t>(call.frame.depth + 1);
  // A failure inside marks this action as failed, which CheckedBranch reads from the flag. The
  // closing tag is still written, or the whole reply would stop being well-formed.
  if (!vantorel::ExecuteActions(nested)) call.Fail();
  call.frame.reply.AppendText("</action>");
}

// set-metadata over a scripted SQL Server connection that accepts every
// statement: after the request, every text it was sent is a transaction
// statement or an UPDATE made of names and markers only.
class FuzzMetadataServices final : public vantorel::MetadataServices {
 public:
  explicit FuzzMetadataServices(vantorel::DefinitionContext& definitions) : definitions_(definitions) {}
  const vantorel::DocumentType* FindDocumentType(std::u16string_view name) override {
    return definitions_.FindDocumentType(name);
  }
  // The same number of roles as in the definitions and in the user entries built by the entry
  // point; the three have to agree.
  uint16_t RoleCount() const override { return 8; }
  vantorel::Database* MainDatabase(std::unique_ptr<vantorel::ServerDatabase>* holder,
                                   NSquemot::GeneralLog& /*log*/) override {
    // Without a holder there is no place to keep a connection, so the action gets no database.
    // Otherwise the holder owns the connection and the returned pointer is valid as long as the
    // holder keeps it.
    if (holder == nullptr) return nullptr;
    if (!*holder) {
      *holder = std::make_unique<vantorel::ServerDatabase>(params_, u"main", nullptr, nullptr, 0, nullptr, 0,
                                                           driver_.environment());
    }
    return (*holder)->IsConnected() ? holder->get() : nullptr;
  }
  vantorel::RowVisibility CountKeyRows(vantorel::RoleConnectionSlot& /*slot*/, const vantorel::UserEntry* /*caller*/,
                                       const vantorel::NodeDefinition& /*node*/, int64_t key, uint16_t /*role*/,
                                       NSquemot::GeneralLog* /*log*/) override {
    // Hides some keys so that the refusal is exercised too: 4, 9 and 14 are hidden, 5 and 7 are
    // not. The remainder of a negative key is zero or negative, so negative keys are visible.
    return key % 5 == 4 ? vantorel::RowVisibility::kHidden : vantorel::RowVisibility::kVisible;
  }
  void ClearQueryResults() override {}
  NSquemot::GeneralLog& InstanceLog() override { return log_; }
  uint8_t MessageLanguage() const override { return 0; }

  // Empties the record after checking it, so the next input starts fresh without a separate reset.
  void CheckWhatWasSent() {
    for (const std::u16string& sql : driver_.executed) {
      Expect(IsFixedStatement(sql), "request bytes in a set-metadata statement");
    }
    driver_.executed.clear();
    driver_.bound_parameters.clear();
  }

 private:
  vantorel::DefinitionContext& definitions_;
  vantorel::test_support::FakeOdbcDriver driver_;
  vantorel::DbConnectParams params_{0, u"mssql"};
  FuzzLog log_;
};

// sql-query's builder: the role it is handed is the request's or one the
// caller holds, never one the request merely names.
class FuzzSqlQueryBuilder final : public vantorel::SqlQueryBuilder {
 public:
  bool BuildSqlQuery(NSquemot::GeneralLog& /*log*/, NSquemot::Buffer& reply, vantorel::RoleConnectionSlot* /*slot*/,
                     NSquemot::RequestContext& caller, const QDomElement& /*element*/, uint16_t role) override {
    // Null when nobody is logged in or the entry is of another type; the default role is then left
    // out of the comparison.
    const auto* entry = dynamic_cast<const vantorel::UserEntry*>(caller.user_entry);
    // Four sources are accepted: the role worked out for the request, the caller's current role, a
    // role in the caller's set and the user's default role.
    Expect(role == request_role || role == caller.current_role || caller.role_set.contains(role) ||
               (entry != nullptr && role == entry->DefaultRole()),
           "sql-query runs under a role the caller does not hold");
    reply.AppendText("<sql-query-result></sql-query-result>");
    return true;
  }
  // Must be set before the request runs; the entry point works it out from opt-roles in the same
  // way the request selects its role.
  uint16_t request_role = 0;
};

// oauth-test and refresh-bearer over a recording token request: each
// request's answer (granted or not, with or without a lifetime) and the
// captured exchange, arbitrary bytes, are drawn from the input when the
// request is made, so inputs without one read as before; a failing form
// must clear the result flag, and nothing else may.
class FuzzOAuthHost final : public vantorel::OAuthActionsHost {
 public:
  bool RequestTestToken(vantorel::OAuthToken& token, const vantorel::TokenRequest& request,
                        NSquemot::GeneralLog* log) override {
    // The profile and both capture slots are written or needed by every request, so a missing one
    // is reported before the slots are used.
    Expect(request.profile != nullptr && request.request_text != nullptr && request.reply != nullptr,
           "a token request without its profile or capture slots");
    // Draws a new answer for each token request. The values therefore depend on how many requests
    // came before, and an input without token requests spends no bytes here.
    if (input_ != nullptr) Script(*input_);
    *request.request_text = request_text_;
    *request.reply = response_text_;
    // The capture slots are filled by now, so a refused request still carries its exchange for the
    // reply. The log may be null.
    if (!granted_) {
      if (log != nullptr) (void)log->LogText(vantorel::kMsgTokenRequestFailed, "(x)");
      return false;
    }
    // Both tokens hold characters that need escaping in XML.
    token.access_token = "AT<&";
    token.refresh_token = refresh_ ? "RT\"'" : "";
    // Without a drawn lifetime the token's expiry stays as the caller passed it.
    if (lifetime_) token.expiry = *lifetime_;
    return true;
  }
  // Returns different counts for one profile and for all of them, so the reply shows which of the
  // two was asked for.
  std::size_t DropCachedTokens(std::optional<std::string_view> profile) override { return profile ? 1 : 3; }
  std::u16string OAuthPathPrefix() const override { return u"auth"; }
  // A fixed clock: the same input gives the same reply on any day.
  int64_t Now() const override { return 1'700'000'000; }

  // Borrowed. It must be taken back with null before the provider goes out of scope, because this
  // host outlives the input.
  void Use(FuzzedDataProvider* input) { input_ = input; }

 private:
  void Script(FuzzedDataProvider& input) {
    granted_ = input.ConsumeBool();
    refresh_ = input.ConsumeBool();
    // The host is kept between requests, so the lifetime of the previous token has to go before a
    // new one may be drawn.
    lifetime_.reset();
    // The range reaches from far before the fixed Now(), 1700000000, to far after it, so tokens
    // that have expired and tokens that are still valid both occur.
    if (input.ConsumeBool()) lifetime_ = input.ConsumeIntegralInRange<int64_t>(0, 10'000'000'000);
    // At most 64 bytes each, of any value, so the text may be invalid UTF-8 or hold characters
    // that XML forbids.
    request_text_ = input.ConsumeRandomLengthString(64);
    response_text_ = input.ConsumeRandomLengthString(64);
  }

  FuzzedDataProvider* input_ = nullptr;
  bool granted_ = false;
  bool refresh_ = false;
  std::optional<int64_t> lifetime_;
  std::string request_text_;
  std::string response_text_;
};

// Wraps one OAuth action and reads its failure from the opening tag of its reply. The two actions
// name their error attribute differently, type and status, so each has its own prefix.
class CheckedOAuthBranch final : public vantorel::ActionHandler {
 public:
  explicit CheckedOAuthBranch(vantorel::ActionHandler& inner) : inner_(inner) {}
  void Run(ActionCall& call) override {
    const NSquemot::BufferSegment* before = call.frame.reply.LastSegment();
    const bool before_result = call.result;
    inner_.Run(call);
    const std::string own = TextAfter(before);
    const bool fails =
        own.starts_with("<oauth-test type=\"error\"") || own.starts_with("<refresh-bearer status=\"error\"");
    if (before_result) Expect(call.result == !fails, "an OAuth action's result disagrees with its reply");
    CheckedBranch::failed_ |= fails;
  }

 private:
  vantorel::ActionHandler& inner_;
};

// The host the dispatcher runs against. One instance serves all inputs: the constructor wires each
// action name to a checking wrapper around the real action, and Reset, ScriptErase and the Script
// calls of the members reachable through the accessors set the state for one input. State added
// here has to be cleared in one of those, or inputs influence each other.
class FuzzHost final : public vantorel::test_support::QuietActionHost {
 public:
  FuzzHost() : definitions_(8) {
    model_ = vantorel::test_support::BuildKeyModel(definitions_);
    // "orders" erases its title by hash and its lines purely.
    model_.type->type_flags |= vantorel::kTypeHasEraseProcedure | vantorel::kTypeHasReferenceProcedure;
    // The mode is shifted to its place in the flags and added with OR, which leaves the other bits
    // as the model set them.
    model_.title->field_flags |= vantorel::erase_mode::kHash << vantorel::field_flag::kEraseModeShift;
    model_.line->field_flags |= vantorel::erase_mode::kPure << vantorel::field_flag::kEraseModeShift;
    // Joined here and not in an initialiser, since erase_ is constructed after document_handlers_.
    document_handlers_.erase_ = &erase_;
    const std::pair<const char16_t*, vantorel::ActionFunction> kBranches[] = {
        {u"rand", &vantorel::RunRandAction},        {u"uuid", &vantorel::RunUuidAction},
        {u"get-key", &vantorel::RunGetKeyAction},   {u"max-key", &vantorel::RunMaxKeyAction},
        {u"get-temp", &vantorel::RunGetTempAction}, {u"set-temp", &vantorel::RunSetTempAction},
        {u"mimes", &vantorel::RunMimesAction},      {u"action", &FuzzNested}};
    // Each of these gets a wrapper of its own, because CheckedBranch holds the one function it
    // runs.
    for (const auto& [name, run] : kBranches) (void)registry_.Register(name, std::make_shared<CheckedBranch>(run));
    // One wrapper for all document actions: the runner behind it tells them apart by the call.
    const auto documents = std::make_shared<CheckedDocumentBranch>(document_runner_);
    for (const char16_t* name : {u"get-document", u"get-history", u"save-document", u"erase-document",
                                 u"remove-document", u"get-pseudo-document", u"save-pseudo-document"}) {
      (void)registry_.Register(name, documents);
    }
    // Without the meta flag and the right for the first role, set-metadata would have no field it
    // may change, and its UPDATE statement would not be reached.
    model_.title->system_flags |= vantorel::system_flag::kMeta;
    model_.title->rights.Set(0, vantorel::kRightThird);
    (void)vantorel::RegisterSetMetadataAction(metadata_registry_, metadata_);
    (void)vantorel::RegisterSqlQueryAction(metadata_registry_, sql_queries_);
    // The order matters: set-metadata becomes entry 0 and sql-query entry 1, as the registrations
    // below expect. The real actions stay in metadata_registry_, which must live as long as the
    // wrappers that refer to them.
    for (const vantorel::ActionId id : {vantorel::ActionId::kSetMetadata, vantorel::ActionId::kSqlQuery}) {
      checked_metadata_.push_back(std::make_shared<CheckedDocumentBranch>(*metadata_registry_.Find(id)));
    }
    (void)registry_.Register(u"set-metadata", checked_metadata_[0]);
    (void)registry_.Register(u"sql-query", checked_metadata_[1]);
    (void)registry_.Register(u"send-request", std::make_shared<CheckedOutboundBranch>(outbound_));
    (void)registry_.Register(u"oauth-test", std::make_shared<CheckedOAuthBranch>(oauth_test_));
    (void)registry_.Register(u"refresh-bearer", std::make_shared<CheckedOAuthBranch>(refresh_bearer_));
  }
  const vantorel::ActionRegistry& Actions() const override { return registry_; }
  vantorel::DefinitionContext& ActionDefinitions() override { return definitions_.context(); }
  bool AddMimeType(std::unique_ptr<vantorel::ServerDatabase>& /*main*/, NSquemot::GeneralLog& /*log*/,
                   std::string_view type, std::u16string_view extension, bool /*replace*/) override {
    // Keeps at most eight entries, so repeated additions cannot make the mimes reply grow without
    // end. Further ones report success but are not stored. The type is copied into a string of its
    // own.
    if (mimes_.size() < 8) mimes_.emplace_back(extension, std::make_shared<const std::string>(type));
    return true;
  }
  bool DeleteMimeType(std::unique_ptr<vantorel::ServerDatabase>& /*main*/, NSquemot::GeneralLog& /*log*/,
                      std::u16string_view /*extension*/) override {
    // Removes the newest entry whatever extension was named, and succeeds on an empty list too.
    if (!mimes_.empty()) mimes_.pop_back();
    return true;
  }
  std::vector<vantorel::MimeEntry> MimeEntries() const override { return mimes_; }

  // Runs before the request is built; the scripted parts are set later, because their bytes are
  // drawn after it.
  void Reset(bool databases_open) {
    mimes_.clear();
    document_handlers_.Reset(databases_open);
  }
  // The type's removal kind and trash bit, and the erase's scripted
  // connections, from the input.
  void ScriptErase(FuzzedDataProvider& input) {
    // Clears the removal kind and the trash bit, then puts in a kind from 0 to 3 and perhaps the
    // bit. The procedure flags set in the constructor lie outside the cleared mask and are kept,
    // and the result is narrowed to the field's eight bits.
    model_.type->type_flags =
        static_cast<uint8_t>((model_.type->type_flags & ~(vantorel::kTypeRemovalModeMask | vantorel::kTypeTrashOnly)) |
                             (input.ConsumeIntegralInRange<uint8_t>(0, 3) << vantorel::kTypeRemovalModeShift) |
                             (input.ConsumeBool() ? vantorel::kTypeTrashOnly : 0));
    erase_.Script(input);
  }
  FuzzEraseServices& erase() { return erase_; }
  FuzzMetadataServices& metadata() { return metadata_; }
  FuzzSqlQueryBuilder& sql_queries() { return sql_queries_; }
  FuzzOutboundHost& outbound() { return outbound_; }
  FuzzStoredActions& stored() { return stored_; }
  FuzzOAuthHost& oauth() { return oauth_; }
  // The users are known to stored_ since its Script call, so an action can find the addressee of a
  // message there.
  vantorel::UserEntry* FindActionUser(int64_t user_key) override { return stored_.FindUser(user_key); }

 private:
  // First of the members, because the erase and metadata services take its context in their
  // initialisers, and last to be destroyed for the same reason.
  vantorel::test_support::TestContext definitions_;
  vantorel::test_support::KeyModel model_;
  vantorel::ActionRegistry registry_;
  FuzzDocumentHandlers document_handlers_;
  FuzzEraseServices erase_{definitions_.context()};
  vantorel::DocumentActionRunner document_runner_{document_handlers_, document_handlers_};
  std::vector<vantorel::MimeEntry> mimes_;
  FuzzMetadataServices metadata_{definitions_.context()};
  FuzzSqlQueryBuilder sql_queries_;
  vantorel::ActionRegistry metadata_registry_;
  std::vector<std::shared_ptr<CheckedDocumentBranch>> checked_metadata_;
  FuzzOutboundHost outbound_;
  // Its constructor registers names in registry_, so it must stay below it.
  FuzzStoredActions stored_{registry_};
  FuzzOAuthHost oauth_;
  // Both OAuth actions refer to oauth_, so it is declared above them; the wrappers in registry_
  // refer to the actions in turn.
  vantorel::OAuthTestAction oauth_test_{oauth_};
  vantorel::RefreshBearerAction refresh_bearer_{oauth_};
};

// Registered names stand beside ones the dispatcher has to turn away or treat specially, such as
// "Login" in the wrong case, a prefixed name and an unknown one. The input picks by position, so
// adding or moving an entry changes what stored inputs mean; the same goes for the tables below.
const char* const kNames[] = {"rand",
                              "uuid",
                              "get-key",
                              "max-key",
                              "get-temp",
                              "set-temp",
                              "mimes",
                              "action",
                              "live",
                              "login",
                              "logout",
                              "do-import",
                              "do-nothing",
                              "undo",
                              "undone",
                              "Login",
                              "x:rand",
                              "frobnicate",
                              "get-document",
                              "get-history",
                              "save-document",
                              "erase-document",
                              "remove-document",
                              "get-pseudo-document",
                              "save-pseudo-document",
                              "set-metadata",
                              "sql-query",
                              "get-settings",
                              "save-settings",
                              "general-lock",
                              "admin-unlock",
                              "send-message",
                              "get-messages",
                              "confirm-message",
                              "oauth-test",
                              "refresh-bearer"};
// Children of the document actions.
const char* const kDocumentChildren[] = {"document", "list",    "orders",  "Orders",   "item",     "a1",
                                         "b",        "invoice", "INVOICE", "customer", "i:invoice"};
// "dkey" is here as well, so a key set before from kKeys may be replaced by an arbitrary value.
const char* const kDocumentAttributes[] = {"dkey",         "id",         "type",        "opt-roles",
                                           "pdk",          "hist-label", "hist-key",    "hist-optionA",
                                           "hist-optionB", "hist-date",  "hist-recurse"};
// Forms with a number sign, with and without a number, plain numbers, a text that is no number,
// and an empty key.
const char16_t* const kKeys[] = {u"#1", u"#2", u"#", u"1", u"7", u"x", u""};
// Change XML below a document: the invoice's fields, its items and its
// attached customer.
const char* const kChangeElements[] = {"title", "fixed", "when", "fdk1", "code", "doc", "items", "customer", "x"};
// One pool for all actions, so an element often carries attributes that belong to another action
// and have to be ignored.
const char* const kAttributes[] = {
    "target", "output",        "from",  "to",         "repeat", "unique", "size", "version", "string",  "count",
    "doc",    "field",         "xdsid", "opt-roles",  "delete", "ext",    "mime", "replace", "type",    "envelope",
    "id",     "transactional", "test",  "test-where", "note",   "tb-id",  "user", "lock",    "timeout", "doc-type",
    "msg",    "data",          "wait",  "avoid-wait", "already"};
// Holds the edges of number ranges beside the keywords: 65535 is the largest unsigned 16-bit
// value, 9223372036854775807 the largest signed 64-bit one, and the next entry is one beyond it.
const char* const kValues[] = {"memory",
                               "both",
                               "Memory",
                               "true",
                               "TRUE",
                               "orders",
                               "number",
                               "line",
                               "pdk",
                               "hex",
                               "base64",
                               "short",
                               "ulong",
                               "1,2,3",
                               "",
                               "-1",
                               "0",
                               "3",
                               "5",
                               "101",
                               "103",
                               "65535",
                               "9223372036854775807",
                               "9223372036854775808",
                               "-9223372036854775808",
                               "1025",
                               "only",
                               "history",
                               "Actual",
                               "#1",
                               "#",
                               "12x",
                               "2026-03-01T10:20:30"};
// Characters values are made of: markup, quotes, Czech letters, a character
// beyond the basic plane.
const char* const kPieces[] = {"<", ">", "&", "\"", "'", "a", "1", " ", "ž", "Ř", "\xF0\x9F\x98\x80", "]]>", "&amp;"};

QString FuzzValue(FuzzedDataProvider& input) {
  // Half of the values are whole words an action may know; the others are put together from zero
  // to six pieces and are mostly markup and unusual characters.
  if (input.ConsumeBool()) return QString::fromUtf8(input.PickValueInArray(kValues));
  std::string text;
  const std::size_t pieces = input.ConsumeIntegralInRange<std::size_t>(0, 6);
  // A piece such as "&amp;" is plain text here, not an entity. The DOM holds it as written, so a
  // reply that echoes it must escape the ampersand once more.
  for (std::size_t i = 0; i < pieces; ++i) text += input.PickValueInArray(kPieces);
  return QString::fromUtf8(text.c_str());
}

// Rows of set-metadata below `parent`: documents (or segments) with keys,
// types and roles from the input, meta elements naming the orders' fields
// with values holding markup, and nested segments.
void FuzzMetadataRows(FuzzedDataProvider& input, QDomDocument& document, QDomElement& parent, const QString& name,
                      int depth) {
  const char* const kRowAttributes[] = {"dkey", "type", "opt-roles", "array", "skey"};
  const char* const kMetaNames[] = {"title", "number", "pdk", "nope", ""};
  const std::size_t rows = input.ConsumeIntegralInRange<std::size_t>(0, 3);
  for (std::size_t r = 0; r < rows; ++r) {
    QDomElement row = document.createElement(name);
    const std::size_t attributes = input.ConsumeIntegralInRange<std::size_t>(0, 4);
    for (std::size_t a = 0; a < attributes; ++a) {
      // The same name may be drawn twice; setAttribute then replaces the first value, so a row can
      // end up with fewer attributes than were drawn.
      row.setAttribute(QString::fromUtf8(input.PickValueInArray(kRowAttributes)), FuzzValue(input));
    }
    const std::size_t metas = input.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t m = 0; m < metas; ++m) {
      QDomElement meta = document.createElement(QStringLiteral("meta"));
      meta.setAttribute(QStringLiteral("name"), QString::fromUtf8(input.PickValueInArray(kMetaNames)));
      // The value may be missing, which is a different case from an empty one.
      if (input.ConsumeBool()) meta.setAttribute(QStringLiteral("value"), FuzzValue(input));
      row.appendChild(meta);
    }
    // Documents are at depth 0 and segments at depths 1 and 2. At depth 2 the first condition is
    // false and no boolean is drawn, which ends the recursion.
    if (depth < 2 && input.ConsumeBool()) FuzzMetadataRows(input, document, row, QStringLiteral("segment"), depth + 1);
    parent.appendChild(row);
  }
}

const char* const kSendAttributes[] = {
    "url",          "post",           "output",      "timeout",          "size-limit",  "accepted-state",
    "debug",        "source",         "http-method", "url-translate",    "http-header", "http-header-2",
    "content-type", "authentication", "profile",     "bearer",           "user-name",   "password",
    "cert-chain",   "cert-key",       "id",          "preserve-headers", "curlsh"};
// Keywords for the attributes above, mixed with troublesome ones: a path that climbs out of its
// folder, a method with a blank and a text that spells a line break as character references, which
// ties in with the header check in FuzzOutboundHost.
const char* const kSendValues[] = {"http://192.0.2.1/x?q=a b",
                                   "hex",
                                   "base64",
                                   "xml",
                                   "json",
                                   "XML",
                                   "xml-replace",
                                   "file",
                                   "temp",
                                   "csv",
                                   "txt",
                                   "raw",
                                   "true",
                                   "fn",
                                   "plus",
                                   "server",
                                   "client",
                                   "oauth",
                                   "bearer",
                                   "[ip]",
                                   "[hostname]",
                                   "10s",
                                   "201",
                                   "c.pem",
                                   "../k.pem",
                                   "PUT",
                                   "G T",
                                   "&amp;#13;&amp;#10;X: 1"};

// Appends send-request elements with attributes and a body from the input.
void AppendSendRequests(FuzzedDataProvider& input, QDomDocument& document, QDomElement& request) {
  // At least one element is asked for, but the loop stops when the input is used up, so none may
  // be added.
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(1, 3);
  for (std::size_t i = 0; i < count && input.remaining_bytes() > 0; ++i) {
    QDomElement element = document.createElement(QStringLiteral("send-request"));
    const std::size_t attributes = input.ConsumeIntegralInRange<std::size_t>(0, 6);
    for (std::size_t a = 0; a < attributes; ++a) {
      // Drawn in a statement of its own, so the bytes of the value come before those of the
      // attribute's name.
      const QString value =
          input.ConsumeBool() ? QString::fromUtf8(input.PickValueInArray(kSendValues)) : FuzzValue(input);
      element.setAttribute(QString::fromUtf8(input.PickValueInArray(kSendAttributes)), value);
    }
    // Three shapes of body: a child element with a type and text, bare text, or nothing. The
    // second boolean is drawn only when the first is false.
    if (input.ConsumeBool()) {
      QDomElement child = document.createElement(QStringLiteral("j"));
      child.setAttribute(QStringLiteral("type"), input.ConsumeBool() ? QStringLiteral("object") : FuzzValue(input));
      child.appendChild(document.createTextNode(FuzzValue(input)));
      element.appendChild(child);
    } else if (input.ConsumeBool()) {
      element.appendChild(document.createTextNode(FuzzValue(input)));
    }
    request.appendChild(element);
  }
}

// The OAuth actions' own attributes, beside the common ones.
void AddOAuthAttributes(FuzzedDataProvider& input, QDomElement& element) {
  static const char* const kOAuthAttributes[] = {
      "type",     "head-type",     "scope",  "url",      "client-id", "head-uid", "head-pwd",     "body-uid",
      "body-pwd", "client-secret", "source", "head-dmn", "code",      "refresh",  "redirect-uri", "profile"};
  // These come after the common attributes, so a name in both lists, such as "type", takes the
  // later value.
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 4);
  for (std::size_t a = 0; a < count; ++a) {
    element.setAttribute(QString::fromUtf8(input.PickValueInArray(kOAuthAttributes)), FuzzValue(input));
  }
}

// Builds up to six actions below `parent` and calls itself for nested requests. How many bytes an
// action takes depends on its name, so the order of the conditions below is part of the input
// format too.
void FuzzActions(FuzzedDataProvider& input, QDomDocument& document, QDomElement& parent, int depth) {
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 6);
  // Stops at the end of the input; without that check the remaining actions would all be the same
  // default choice.
  for (std::size_t i = 0; i < count && input.remaining_bytes() > 0; ++i) {
    const char* name = input.PickValueInArray(kNames);
    // A prefixed name needs a namespace to be created with. The dispatcher then sees "x:rand" as
    // the node name, not "rand".
    QDomElement element = std::string_view(name).find(':') != std::string_view::npos
                              ? document.createElementNS(QStringLiteral("urn:x"), QString::fromUtf8(name))
                              : document.createElement(QString::fromUtf8(name));
    const std::size_t attributes = input.ConsumeIntegralInRange<std::size_t>(0, 4);
    for (std::size_t a = 0; a < attributes; ++a) {
      element.setAttribute(QString::fromUtf8(input.PickValueInArray(kAttributes)), FuzzValue(input));
    }
    const std::string_view kind(name);
    if (kind == "oauth-test" || kind == "refresh-bearer") AddOAuthAttributes(input, element);
    // The search matches the names that contain "-document", the pseudo-document actions included.
    // The boolean is drawn for these and get-history alone; when it is false, the element goes on
    // to the later branches and may get text instead.
    if ((kind.find("-document") != std::string_view::npos || kind == "get-history") && input.ConsumeBool()) {
      const std::size_t children = input.ConsumeIntegralInRange<std::size_t>(0, 3);
      for (std::size_t c = 0; c < children; ++c) {
        const QString child_name = QString::fromUtf8(input.PickValueInArray(kDocumentChildren));
        QDomElement child = document.createElement(child_name);
        // Keys of new documents, of documents the store does not hold, and
        // keys that are none.
        if (input.ConsumeBool())
          child.setAttribute(QStringLiteral("dkey"), QString::fromUtf16(input.PickValueInArray(kKeys)));
        // Up to three more attributes, among them the history options, which are picked whatever
        // the action is.
        const std::size_t child_attributes = input.ConsumeIntegralInRange<std::size_t>(0, 3);
        for (std::size_t a = 0; a < child_attributes; ++a) {
          child.setAttribute(QString::fromUtf8(input.PickValueInArray(kDocumentAttributes)), FuzzValue(input));
        }
        const std::size_t changes = input.ConsumeIntegralInRange<std::size_t>(0, 2);
        for (std::size_t f = 0; f < changes; ++f) {
          QDomElement change = document.createElement(QString::fromUtf8(input.PickValueInArray(kChangeElements)));
          // A change may come without its mark, so the save code meets fields that are present but
          // not declared as changed.
          if (input.ConsumeBool()) change.setAttribute(QStringLiteral("changed"), QStringLiteral("true"));
          change.appendChild(document.createTextNode(FuzzValue(input)));
          child.appendChild(change);
        }
        element.appendChild(child);
      }
    } else if (kind == "set-metadata" && input.ConsumeBool()) {
      FuzzMetadataRows(input, document, element, QStringLiteral("document"), 0);
    } else if (std::string_view(name) == "action" && depth < 3) {
      // The extra element is what FuzzNested hands on as the nested request. With `depth` below 3,
      // actions can lie at depths 0 to 3; an action at depth 3 gets no inner request and runs an
      // empty one.
      QDomElement inner = document.createElement(QStringLiteral("inner"));
      FuzzActions(input, document, inner, depth + 1);
      element.appendChild(inner);
    } else if (input.ConsumeBool()) {
      // Text inside an action that may not expect any.
      element.appendChild(document.createTextNode(FuzzValue(input)));
    }
    parent.appendChild(element);
  }
}

// login, logout and change-password in a request of their own, built from
// the bytes the request above left: the caller's session comes and goes
// with the input, the SMS service answers as the input says, and the
// password change meets definitions without a users document. Each reply
// is well-formed and an action fails exactly when its reply is an error.
class LoginFuzzSite final : public vantorel::WebActionSite, public vantorel::LoginSmsService {
 public:
  vantorel::WebSessionTable* ActionSessions() override { return &sessions; }
  vantorel::LoginTokenSeams* ActionLoginTokens() override { return nullptr; }
  // The site is its own SMS service. Null stands for an installation without one, which a login by
  // SMS code has to cope with.
  vantorel::LoginSmsService* ActionLoginSms() override { return with_sms ? this : nullptr; }
  bool Faulty() override { return faulty; }
  bool AnyTransportOpen() override { return open; }
  bool Send(std::string_view /*recipient*/, std::string_view /*text*/) override { return accepts; }

  // Lives as long as the static host, so a session created for one input must be closed before the
  // next.
  vantorel::WebSessionTable sessions{nullptr, vantorel::WebSessionSettings{}, vantorel::OAuthSources::System()};
  // This flag and the three below are set again for each request by FuzzLoginActions.
  bool with_sms = false;
  bool faulty = false;
  bool open = false;
  bool accepts = false;
};

// Gives change-password a host that has no connection, no known user and no database to open, so
// the action has to end in a proper error reply and not use a null pointer.
class LoginFuzzPasswords final : public vantorel::PasswordChangeHost, public vantorel::UserDetailsHost {
 public:
  vantorel::Database* Connection(std::unique_ptr<vantorel::ServerDatabase>& /*holder*/, bool /*archive*/,
                                 NSquemot::GeneralLog* /*log*/) override {
    return nullptr;
  }
  bool RunTriggerProcedures(vantorel::Database& /*main*/, const vantorel::TriggerList& /*triggers*/,
                            NSquemot::GeneralLog* /*log*/) override {
    return true;
  }
  vantorel::UserDetailsHost& PasswordUserKeys() override { return *this; }
  vantorel::LoginTokenSeams* PasswordLoginTokens() override { return nullptr; }
  vantorel::UserEntry* FindDetailsUser(int64_t /*user_key*/) override { return nullptr; }
  vantorel::UserWebServer* DetailsWebServer() override { return nullptr; }
  bool OpenDetailsDatabase(std::unique_ptr<vantorel::ServerDatabase>& /*holder*/,
                           NSquemot::GeneralLog& /*log*/) override {
    return false;
  }
  bool UsersKeepDocumentKeys() const override { return false; }
  vantorel::StoredTextRooms DetailsTextRooms() const override { return {}; }
};

// Checks the text of a single branch as a document of its own, so each reply must have exactly one
// root element. Failures are not recorded in CheckedBranch::failed_, as the overall result of this
// request is not compared.
class CheckedLoginBranch final : public vantorel::ActionHandler {
 public:
  explicit CheckedLoginBranch(vantorel::ActionHandler& inner) : inner_(inner) {}
  void Run(ActionCall& call) override {
    const NSquemot::BufferSegment* before = call.frame.reply.LastSegment();
    const bool before_result = call.result;
    inner_.Run(call);
    const std::string own = TextAfter(before);
    Expect(WellFormed(own), "a login action's reply is not well-formed XML");
    // Looks for any attribute with the value "error", whatever its name, because the login actions
    // do not share one form.
    const bool error = own.find("=\"error\"") != std::string::npos;
    if (before_result) Expect(call.result == !error, "a login action's result disagrees with its reply");
  }

 private:
  vantorel::ActionHandler& inner_;
};

// A second, smaller host, so that the login actions do not touch the registry or the state of the
// main request. The real actions sit in inner_ and the wrappers in registry_.
class LoginFuzzHost final : public vantorel::test_support::QuietActionHost {
 public:
  LoginFuzzHost() : definitions_(8) {
    (void)vantorel::RegisterWebActions(inner_, site);
    (void)vantorel::RegisterPasswordActions(inner_, passwords_);
    const std::pair<const char16_t*, vantorel::ActionId> kActions[] = {
        {u"login", vantorel::ActionId::kLogin},
        {u"logout", vantorel::ActionId::kLogout},
        {u"change-password", vantorel::ActionId::kChangePassword}};
    // The lookup result is dereferenced at once, so the two registrations above must have provided
    // all three ids.
    for (const auto& [name, id] : kActions) {
      (void)registry_.Register(name, std::make_shared<CheckedLoginBranch>(*inner_.Find(id)));
    }
  }
  const vantorel::ActionRegistry& Actions() const override { return registry_; }
  vantorel::DefinitionContext& ActionDefinitions() override { return definitions_.context(); }

  LoginFuzzSite site;

 private:
  vantorel::test_support::TestContext definitions_;
  LoginFuzzPasswords passwords_;
  vantorel::ActionRegistry inner_;
  vantorel::ActionRegistry registry_;
};

const char* const kLoginNames[] = {"login", "logout", "change-password"};
const char* const kLoginAttributes[] = {"partially", "id", "old", "new", "hash"};

// Runs after the main request on the bytes that are left. `user` may be null, in which case the
// actions run for a caller who is not logged in and no session is made.
void FuzzLoginActions(FuzzedDataProvider& input, vantorel::UserEntry* user) {
  static LoginFuzzHost host;
  LoginFuzzSite& site = host.site;
  // Set before the request runs, in a fixed order; with no input left all four are false.
  site.with_sms = input.ConsumeBool();
  site.faulty = input.ConsumeBool();
  site.open = input.ConsumeBool();
  site.accepts = input.ConsumeBool();
  QDomDocument document;
  QDomElement request = document.createElement(QStringLiteral("request"));
  // With the input used up the count is 0, so an old input runs an empty request here.
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 4);
  for (std::size_t i = 0; i < count; ++i) {
    QDomElement element = document.createElement(QString::fromUtf8(input.PickValueInArray(kLoginNames)));
    const std::size_t attributes = input.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t a = 0; a < attributes; ++a) {
      element.setAttribute(QString::fromUtf8(input.PickValueInArray(kLoginAttributes)), FuzzValue(input));
    }
    request.appendChild(element);
  }
  document.appendChild(request);

  NSquemot::RequestContext caller(nullptr);
  vantorel::WebSession* session = nullptr;
  if (user != nullptr) {
    // The flag set two lines below tells the context that this read lock is held, so the two
    // belong together.
    user->LockRead();
    caller.user_entry = user;
    caller.flags |= NSquemot::kContextHoldsUser;
    if (input.ConsumeBool()) {
      // The session is made for the caller's own key, and the context gets the pointer, the id and
      // the flag together; any one without the others would describe a state that does not occur
      // here.
      session = site.sessions.CreateSession(user->key(), caller, nullptr, nullptr, nullptr);
      // Some sessions are marked as waiting for a code sent by SMS, so a login can also be tried
      // in its second step.
      if (input.ConsumeBool()) session->SetFlags(vantorel::kSessionCodeBySms);
      caller.session = session;
      caller.session_id = session->id();
      caller.flags |= NSquemot::kContextHasSessionId;
    }
  }
  NSquemot::Buffer reply;
  reply.AppendText("<response>");  // each branch's own reply follows a segment
  std::unique_ptr<vantorel::ServerDatabase> main;
  std::unique_ptr<vantorel::LogonDatabase> query;
  std::unique_ptr<vantorel::ServerDatabase> archive;
  FuzzLog log;
  // The element is not closed, because the reply is checked branch by branch and not as a whole.
  vantorel::RequestFrame frame(host, request, reply, caller, &main, &query, &archive, log);
  (void)vantorel::ExecuteActions(frame);
  if (session != nullptr) {
    (void)site.sessions.CloseSession(user->key(), session->id());
    // The session is taken out of the table first, while its id can still be read, and its read
    // lock is released after that. From here on the pointer must not be used, so the context's
    // copy is cleared as well.
    session->UnlockRead();
    caller.session = nullptr;
  }
}

}  // namespace

// Runs one input in a fixed order: choose the caller and the limits, build the request, script the
// hosts, execute, then compare the reply, the recorded statements and the result. The draws follow
// the same order, so a new one belongs after the existing ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzHost host;
  // Built once, because the entries are the same for all inputs; whatever a request leaves in them
  // is reset further down.
  static const std::unique_ptr<vantorel::UserTable> users = [] {
    auto table = vantorel::test_support::FillTable(
        {vantorel::test_support::HandRow(1, u"admin", 1), vantorel::test_support::HandRow(2, u"anna", 2)});
    // Gives the first row, the administrator, the admin right. It is written before BuildEntries,
    // which makes the entries from the columns.
    table->columns().rights[vantorel::kRightAdmin][0] = 1;
    table->BuildEntries(8, {}, {});
    return table;
  }();
  FuzzedDataProvider input(data, size);
  host.Reset(input.ConsumeBool());
  vantorel::UserEntry* user = nullptr;
  // 0 is a request without a user, 1 the administrator and 2 anna; the numbers are the keys of the
  // rows above.
  const uint8_t who = input.ConsumeIntegralInRange<uint8_t>(0, 2);
  if (who > 0) user = users->FindByKey(who);
  // The stored value lives in the user's entry and would otherwise pass from one input to the
  // next, where get-temp would find it.
  if (user != nullptr) user->temporary_value.reset();
  // One value in eight stands for a login that is not finished yet.
  const bool login_incomplete = input.ConsumeIntegralInRange<uint8_t>(0, 7) == 0;
  // Starts deep, so that a few nested requests are enough to cross the nesting limit, and some
  // inputs may begin beyond it.
  const uint8_t depth = input.ConsumeIntegralInRange<uint8_t>(10, 16);

  QDomDocument document;
  QDomElement request = document.createElement(QStringLiteral("request"));
  if (input.ConsumeBool()) request.setAttribute(QStringLiteral("opt-roles"), FuzzValue(input));
  FuzzActions(input, document, request, 0);
  document.appendChild(request);
  // Drawn after the request, so that a seed without these choices reads as
  // it did before erase-document ran for real.
  host.ScriptErase(input);
  // send-request elements and their exchange, drawn last for the same reason.
  host.outbound().Script(input);
  // The elements are added at the end of a request that is already in the document, so they run
  // after the other actions.
  if (input.ConsumeBool()) AppendSendRequests(input, document, request);
  host.stored().Script(input, *users);
  // From here on each token request draws its own answer from what is left of the input.
  host.oauth().Use(&input);

  NSquemot::Buffer reply;
  // Written before any action runs, so LastSegment() gives the wrappers a segment to start from.
  reply.AppendText("<response>");
  NSquemot::RequestContext caller(nullptr);
  if (user != nullptr) {
    user->LockRead();
    // Filled in before the role is worked out below, because SelectRole is asked of this context.
    caller.user_entry = user;
    caller.flags |= NSquemot::kContextHoldsUser;
  }
  std::unique_ptr<vantorel::ServerDatabase> main;
  std::unique_ptr<vantorel::LogonDatabase> query;
  std::unique_ptr<vantorel::ServerDatabase> archive;
  FuzzLog log;
  vantorel::RequestFrame frame(host, request, reply, caller, &main, &query, &archive, log);
  frame.login_incomplete = login_incomplete;
  frame.depth = depth;
  // Static and therefore still set from the previous input; it must be cleared before the first
  // wrapper runs.
  CheckedBranch::failed_ = false;
  // A non-empty opt-roles selects the role through the caller. An empty or missing one means the
  // user's default role, or 0 without a user.
  host.sql_queries().request_role =
      request.hasAttribute(QStringLiteral("opt-roles")) && !request.attribute(QStringLiteral("opt-roles")).isEmpty()
          ? caller.SelectRole(request.attribute(QStringLiteral("opt-roles")))
          : (user != nullptr ? user->DefaultRole() : 0);
  const bool result = vantorel::ExecuteActions(frame);
  // Closes the element opened before the request ran, so the text can be parsed as one document.
  reply.AppendText("</response>");
  std::string text;
  reply.MoveToStdString(text);
  Expect(WellFormed(text), "the reply is not well-formed XML");
  // Comes after the run, because the scripted connections record the statements and do not judge
  // them.
  host.erase().CheckWhatWasSent();
  host.metadata().CheckWhatWasSent();
  host.stored().CheckWhatWasSent();

  // A request that starts beyond the limit is refused as a whole. One that crosses it further down
  // shows up as a failed "action" element, which CheckedBranch has recorded.
  bool refused = depth > vantorel::kDeepestActionNesting;
  if (!refused && login_incomplete) {
    // With an unfinished login, one direct child other than login or logout is enough for a
    // refusal. The comparison is exact, so "Login" counts as another action, and an empty request
    // is not refused. Nested actions need no look, since the "action" element around them is
    // refused itself.
    for (QDomElement element = request.firstChildElement(); !element.isNull(); element = element.nextSiblingElement()) {
      if (element.nodeName() != QStringLiteral("login") && element.nodeName() != QStringLiteral("logout")) {
        refused = true;
      }
    }
  }
  // Works in both directions: a failure without a failing reply and a failing reply without a
  // failure are both reported.
  Expect(result == !(refused || CheckedBranch::failed_), "the result disagrees with the replies");
  FuzzLoginActions(input, user);
  // Must come before the return: the host is static and would keep a pointer to the local
  // provider.
  host.oauth().Use(nullptr);
  return 0;
}
