// The perform-register branch: the look-up, the run of the stored request
// under a context of its own, the user a login prescription created, and
// the switch of the caller's account.
#include "actions/registrations/registration_perform.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "actions/action_dispatcher.h"
#include "actions/action_frame.h"
#include "actions/action_registry.h"
#include "actions/registrations/registration_actions.h"
#include "actions/registrations/registration_new_user.h"
#include "actions/registrations/registration_routines.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "foundation/buffer/buffer.h"
#include "foundation/encoding/plain_xml_reader.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/message_collector.h"
#include "foundation/text/named_params.h"
#include "server_core/settings/server_settings.h"
#include "users/login_token_seams.h"
#include "users/sessions/web_session.h"
#include "users/sessions/web_session_table.h"
#include "users/user_entry.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

// The authentication kind of a login that a registration made.
constexpr uint8_t kRegistrationLoginKind = 4;

// What a performance produced for the reply.
struct Performance {
  NSquemot::Buffer output;  // the stored request's reply and messages
  bool ran = false;         // the stored request ran
  bool succeeded = false;   // ... and every action of it succeeded
  std::optional<int64_t> login;
  bool created_user = false;
};

void FailWith(ActionCall& call, const char* element) {
  (void)call.frame.reply.AppendText(element);
  call.Fail();
}

// The values of the placeholders: each "param" child with a name gives
// "[name]" and its value.
NSquemot::FormTextMap ParamValues(const QDomElement& element) {
  NSquemot::FormTextMap values;
  for (QDomElement param = element.firstChildElement(QStringLiteral("param")); !param.isNull();
       param = param.nextSiblingElement(QStringLiteral("param"))) {
    if (!param.hasAttribute(QStringLiteral("name"))) continue;
    std::u16string name = u"[" + param.attribute(QStringLiteral("name")).toStdU16String() + u"]";
    values.emplace(std::move(name), param.attribute(QStringLiteral("value")).toStdU16String());
  }
  return values;
}

enum class RunOutcome : uint8_t { kRan, kNotBound, kNotXml };

// Runs the stored request of `found` as its user into `performance`; the
// context and the query connection of the run are gone when this returns.
RunOutcome RunStoredRequest(RegistrationHost& host, ActionCall& call, FoundRegistration& found,
                            Performance& performance) {
  RequestFrame& outer = call.frame;
  UserManager* users = host.RegistrationUsers();
  NSquemot::RequestContext performer(outer.caller.user_manager);
  if (users == nullptr || !users->BindUser(performer, found.uid)) return RunOutcome::kNotBound;
  if (found.impersonate != kNoRegistrationValue) {
    performer.impersonator_id = static_cast<uint64_t>(found.impersonate);
    performer.flags2 |= NSquemot::kContextImpersonating;
  }
  std::u16string text = std::move(*found.request);
  // Values go in as character data: they cannot add elements or attributes
  // to a request that runs as somebody else.
  if (!found.parameters.empty()) {
    NSquemot::ReplaceNamedParams(found.parameters, ParamValues(call.element), text,
                                 NSquemot::PlaceholderEscaping::kMarkup);
  }
  const QByteArray bytes = QString::fromStdU16String(text).toUtf8();
  QDomDocument document;
  if (!NSquemot::IsPlainXml(bytes, kStoredRequestDepthLimit) || !document.setContent(bytes)) {
    return RunOutcome::kNotXml;
  }

  NSquemot::MessageCollector collector(host.RegistrationMessageLanguage(), &performance.output);
  RoleConnectionSlot query;
  RequestFrame frame(outer.host, document.documentElement(), performance.output, performer, outer.main_database, &query,
                     outer.archive_database, collector);
  frame.live_connection = outer.live_connection;
  frame.http_request = outer.http_request;
  frame.connection = outer.connection;
  frame.host_name = outer.host_name;
  uint16_t role = 0;
  if (!found.opt_roles.empty()) {
    role = performer.SelectRole(QString::fromStdU16String(found.opt_roles));
    frame.caller_role = &role;
  }
  frame.registration_chain = static_cast<uint8_t>(outer.registration_chain + 1);
  performance.ran = true;
  performance.succeeded = ExecuteActions(frame);
  // Messages no branch wrote go into the output too.
  (void)collector.Flush();
  return RunOutcome::kRan;
}

// The user the prescription of a login registration created: the one
// successful save of a user in its reply, recorded as the login user.
void TakeCreatedUser(RegistrationHost& host, ActionCall& call, std::string_view ref, Database& main,
                     Performance& performance) {
  std::unique_ptr<char[]> replied;
  const uint64_t length = performance.output.CopyToCharArray(&replied, false);
  const std::optional<int64_t> key =
      ReadNewUserKey(std::string_view(replied.get(), static_cast<std::size_t>(length)), host.RegistrationUsersType());
  if (!key || !LoginRegistration(main, &call.frame.log, ref, *key)) return;
  performance.login = key;
  performance.created_user = true;
}

// " login="K"" and " new-user="K"" as the reply of a switch writes them.
void AppendLoginAttributes(NSquemot::Buffer& reply, const Performance& performance, bool with_login) {
  std::array<char, 64> text{};
  if (with_login && performance.login) {
    const int length = std::snprintf(text.data(), text.size(), " login=\"%" PRId64 "\"", *performance.login);
    (void)reply.AppendCopy(text.data(), length);
  }
  if (performance.created_user) {
    const int length = std::snprintf(text.data(), text.size(), " new-user=\"%" PRId64 "\"", *performance.login);
    (void)reply.AppendCopy(text.data(), length);
  }
}

void CloseWithOutput(ActionCall& call, Performance& performance) {
  (void)call.frame.reply.AppendText(">");
  call.frame.reply.AppendBuffer(performance.output);
  (void)call.frame.reply.AppendText("</perform-register>");
}

// The caller's web session as the front bound it; null for a caller
// without one.
WebSession* CallerWebSession(const NSquemot::RequestContext& context) {
  if ((context.flags & NSquemot::kContextHasSessionId) == 0) return nullptr;
  return static_cast<WebSession*>(context.session);
}

// Step 7: the caller leaves its session and login token and continues as
// the login user in a new session.
void SwitchAccount(RegistrationHost& host, ActionCall& call, Performance& performance) {
  RequestFrame& frame = call.frame;
  NSquemot::RequestContext& caller = frame.caller;
  NSquemot::Buffer& reply = frame.reply;
  WebSessionTable* sessions = host.RegistrationSessions();
  UserManager* users = host.RegistrationUsers();
  const WebSession* session = CallerWebSession(caller);
  const bool encrypted =
      (session != nullptr && session->encrypted()) || (caller.flags & NSquemot::kContextEncryptedSession) != 0;
  // A job or a service call has no session to switch.
  if (encrypted || frame.http_request == nullptr || sessions == nullptr || users == nullptr) {
    (void)reply.AppendText("<perform-register type=\"error\" detail=\"Vase prihlaseni tuto funkci nepodporuje\"");
    AppendLoginAttributes(reply, performance, false);
    CloseWithOutput(call, performance);
    call.Fail();
    return;
  }

  ActionHttpRequest& http = *frame.http_request;
  const std::string_view token = http.RequestCookie("rauth");
  if (LoginTokenSeams* tokens = host.RegistrationLoginTokens(); tokens != nullptr && !token.empty()) {
    (void)tokens->RevokeLoginToken(token, true);
  }
  if (session != nullptr && call.caller != nullptr) (void)sessions->CloseSession(call.caller->key(), caller.session_id);
  caller.Reset();
  // A user the prescription saved is bound once the users are read again,
  // which waits for every binding: the caller's went above.
  for (int step = 0; step < kUserReloadWaitSteps && users->IsReloading(); ++step) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const bool bound = performance.login && !users->IsReloading() && users->BindUser(caller, *performance.login);
  if (!bound) {
    (void)reply.AppendText("<perform-register type=\"error\" detail=\"Prihlaseni k cilovemu uctu se nezdarilo\"");
    AppendLoginAttributes(reply, performance, true);
    CloseWithOutput(call, performance);
    frame.login_incomplete = true;
    call.Fail();
    return;
  }

  caller.authentication_kind = kRegistrationLoginKind;
  WebSession* created = sessions->CreateSession(*performance.login, caller, frame.connection, &http, nullptr);
  if (created != nullptr) {
    caller.session = created;
    caller.session_id = created->id();
    caller.flags |= NSquemot::kContextHasSessionId;
  }
  if (LoginTokenSeams* tokens = host.RegistrationLoginTokens()) {
    const bool single = (sessions->settings().authentication & kAuthenticationSingle) != 0;
    tokens->IssueLoginToken(kRegistrationLoginKind, caller, static_cast<uint64_t>(*performance.login), &http, single);
  }
  std::array<char, 64> head{};
  const int length = std::snprintf(head.data(), head.size(), "<perform-register type=\"ok\" session=\"%016" PRIx64 "\"",
                                   caller.session_id);
  (void)reply.AppendCopy(head.data(), length);
  AppendLoginAttributes(reply, performance, true);
  CloseWithOutput(call, performance);
}

}  // namespace

void RunPerformRegister(RegistrationHost& host, ActionCall& call) {
  RequestFrame& frame = call.frame;
  if (!call.element.hasAttribute(QStringLiteral("id"))) {
    FailWith(call, "<perform-register type=\"error\" detail=\"Chybi atribut id\"/>");
    return;
  }
  const std::string ref = call.element.attribute(QStringLiteral("id")).toStdString();
  std::unique_ptr<ServerDatabase>* slot = frame.main_database;
  FoundRegistration found;
  if (slot == nullptr || !host.OpenRegistrationDatabase(*slot, frame.log) ||
      !FindRegistration(**slot, &frame.log, ref, found)) {
    (void)frame.reply.AppendText("<perform-register type=\"error\" detail=\"Pri nacitani registrace doslo k chybe\">");
    (void)frame.log.Flush();
    (void)frame.reply.AppendText("</perform-register>");
    call.Fail();
    return;
  }
  if (!found.found || !found.valid) {
    FailWith(call, "<perform-register type=\"error\" detail=\"Tato registrace jiz neni platna\"/>");
    return;
  }

  const bool login_kind = found.what == u'l';
  const bool administrator = call.caller != nullptr && call.caller->HasRight(kRightAdmin);
  const bool runs = found.request.has_value() &&
                    (found.what == u'q' || (login_kind && (found.login == kNoRegistrationValue || administrator)));
  if (!runs && !login_kind) {
    FailWith(call,
             "<perform-register type=\"error\" detail=\"Registrace nenalezena nebo tento typ registrace nelze "
             "spustit\"/>");
    return;
  }

  Performance performance;
  if (found.login != kNoRegistrationValue) performance.login = found.login;
  if (runs) {
    switch (RunStoredRequest(host, call, found, performance)) {
      case RunOutcome::kNotBound:
        FailWith(call, "<perform-register type=\"error\" detail=\"Prihlaseni povereneho uzivatele se nezdarilo\"/>");
        return;
      case RunOutcome::kNotXml:
        FailWith(call, "<perform-register type=\"error\" detail=\"Pozadavek se nepodarilo nacist\"/>");
        return;
      case RunOutcome::kRan:
        break;
    }
  }
  if (!login_kind) {
    if (performance.succeeded) {
      (void)frame.reply.AppendText("<perform-register type=\"ok\"");
    } else {
      (void)frame.reply.AppendText(
          "<perform-register type=\"error\" detail=\"Pri provadeni registrovaneho pozadavku doslo k chybe\"");
      call.Fail();
    }
    CloseWithOutput(call, performance);
    return;
  }
  if (runs && found.login == kNoRegistrationValue && *slot != nullptr) {
    TakeCreatedUser(host, call, ref, **slot, performance);
  }
  SwitchAccount(host, call, performance);
}

}  // namespace vantorel
