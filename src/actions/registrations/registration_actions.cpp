// The get-user, register, register-list and register-del branches: the
// attributes read and checked in order, the handlers called, every outcome
// answered with its reply.
#include "actions/registrations/registration_actions.h"

#include <QDomElement>
#include <QDomNamedNodeMap>
#include <QString>
#include <QTextStream>
#include <optional>
#include <string>

#include "actions/action_frame.h"
#include "actions/action_refusal.h"
#include "actions/action_registry.h"
#include "actions/attribute_values.h"
#include "actions/erase/erase_pass.h"
#include "actions/registrations/registration_perform.h"
#include "actions/registrations/registration_routines.h"
#include "actions/reply_text.h"
#include "actions/users/get_user_handlers.h"
#include "database/server_database.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "foundation/time/date_time_fields.h"
#include "users/login_name.h"
#include "users/user_entry.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

// The view points into the QString's own buffer, so it is valid only while that string lives
// unchanged.
std::u16string_view LoginNameView(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// The caller's own key; -1 for a caller without an account.
int64_t OwnKey(const ActionCall& call) { return call.caller != nullptr ? call.caller->key() : -1; }

// A caller without an account counts as no administrator.
bool IsAdministrator(const ActionCall& call) { return call.caller != nullptr && call.caller->HasRight(kRightAdmin); }

// Writes a whole reply element and clears the result flag.
void AnswerRefusal(ActionCall& call, const char* element) {
  (void)call.frame.reply.AppendText(element);
  call.Fail();
}

void RefuseRight(ActionCall& call, const char* name) {
  const QString element_name = QString::fromLatin1(name);
  WriteActionRefusal(kRefusalNoRight, call.frame.reply, &element_name);
  call.Fail();
}

// The handler-failed reply: the opening, the collected messages, the end.
void WriteHandlerFailure(ActionCall& call, const char* opening, const char* closing) {
  (void)call.frame.reply.AppendText(opening);
  (void)call.frame.log.Flush();
  (void)call.frame.reply.AppendText(closing);
  call.Fail();
}

// The request's main database, opened into its slot; null when it cannot be.
Database* RegistrationDatabase(RegistrationHost& host, ActionCall& call) {
  // The slot owns the connection; callers get a borrowed pointer that is good only while the slot
  // keeps it. Without a slot there is nowhere to open one, which counts as a failure to open.
  std::unique_ptr<ServerDatabase>* slot = call.frame.main_database;
  if (slot == nullptr || !host.OpenRegistrationDatabase(*slot, call.frame.log)) return nullptr;
  return slot->get();
}

// Keeps a missing attribute apart from an empty one: ref="" gives an empty string, no ref at all
// gives no value.
std::optional<std::u16string> OptionalText(const QDomElement& element, const QString& name) {
  if (!element.hasAttribute(name)) return std::nullopt;
  return element.attribute(name).toStdU16String();
}

// ---------------------------------------------------------------- get-user

void RunGetUser(UserDetailsHost& details, RegistrationHost& host, ActionCall& call) {
  // "id" wins over "userid" when both are given; with neither, the caller asks for their own
  // details.
  const QDomElement& element = call.element;
  int64_t key = -1;
  std::optional<int64_t> impersonator;
  if (element.hasAttribute(QStringLiteral("id"))) {
    // A value that does not read as a number is not refused here but becomes -1, the same key that
    // stands for a caller without an account.
    key = ReadNumberAttribute<int64_t>(element, QStringLiteral("id")).value_or(-1);
  } else if (element.hasAttribute(QStringLiteral("userid"))) {
    const QString login = element.attribute(QStringLiteral("userid"));
    UserManager* users = host.RegistrationUsers();
    // The table files the names folded, as the web server folds the name a
    // login brings. The caller's binding keeps the table in place; the
    // entry's own hold keeps its key while it is read.
    const std::u16string folded = FoldedLoginName(LoginNameView(login));
    // When there is no user manager or the name is unknown, the key stays -1 and WriteUserDetails
    // still runs and shapes the answer.
    if (UserEntry* found = users != nullptr ? users->FindByLoginName(folded) : nullptr) {
      found->LockRead();
      key = found->key();
      found->UnlockRead();
    }
  } else {
    key = OwnKey(call);
    // The impersonator is passed on only for the caller's own details, not when a user was named
    // by id or login.
    if (const uint64_t* id = call.frame.caller.ImpersonatorIdIfAny()) impersonator = static_cast<int64_t>(*id);
  }
  bool error_form = false;
  // There are two kinds of failure. A false result means the details could not be written, and the
  // log's messages are wrapped in an error element. A true result with error_form set means the
  // reply is already written in its error form, so only the result flag remains to be cleared.
  if (!WriteUserDetails(details, call.frame.log, call.frame.reply, key, call.caller, call.role,
                        call.frame.main_database, impersonator, &error_form)) {
    WriteHandlerFailure(call, "<user-details type=\"error\" detail=\"Pri provadeni doslo k chybe\">",
                        "</user-details>");
    return;
  }
  if (error_form) call.Fail();
}

// ---------------------------------------------------------------- register

// The element to store: a first child element named "request", else the
// whole register element when it has a child element, else none. The
// namespace declarations of the enclosing actions request go along, so
// that the stored request reads the same on its own.
std::optional<std::u16string> StoredRequestOf(const QDomElement& element, const QDomElement& request) {
  const QDomElement first = element.firstChildElement();
  if (first.isNull()) return std::nullopt;
  // The deep clone takes the namespace attributes added below, so the request being handled is not
  // changed. For example, a register element whose first child is "request" stores just that
  // child, while one whose first child is "get-user" stores the register element itself with its
  // attributes.
  QDomElement stored = (first.tagName() == QStringLiteral("request") ? first : element).cloneNode(true).toElement();
  const QDomNamedNodeMap attributes = request.attributes();
  for (int i = 0; i < attributes.count(); ++i) {
    const QDomAttr attribute = attributes.item(i).toAttr();
    // The prefix test takes in the default declaration "xmlns" as well as named ones such as
    // "xmlns:a"; the request's other attributes stay behind.
    if (attribute.name().startsWith(QStringLiteral("xmlns"), Qt::CaseInsensitive)) {
      stored.setAttribute(attribute.name(), attribute.value());
    }
  }
  QString text;
  QTextStream stream(&text);
  stored.save(stream, -1);
  stream.flush();
  if (text.isEmpty()) return std::nullopt;
  return text.toStdU16String();
}

// The checks of register in their order; the refusal's reply, or null when
// `registration` is complete.
const char* CheckRegistration(const ActionCall& call, NewRegistration& registration, bool& right_missing) {
  const QDomElement& element = call.element;
  // Null alone does not mean success: a missing right also returns null, with this flag set,
  // because its reply is written by RefuseRight and not from a fixed text. The caller has to test
  // the flag before using `registration`, which is filled as the checks go and is only partly set
  // after a refusal.
  right_missing = false;
  if (!element.hasAttribute(QStringLiteral("type"))) {
    return "<register status=\"error\" detail=\"Nebyl zadan povinny parametr type\"/>";
  }
  registration.type = element.attribute(QStringLiteral("type")).toStdU16String();
  const QString what = element.attribute(QStringLiteral("what"), QStringLiteral("r"));
  registration.response = OptionalText(element, QStringLiteral("response"));
  registration.deny_response = OptionalText(element, QStringLiteral("deny-resp"));

  if (element.hasAttribute(QStringLiteral("count"))) {
    const std::optional<int64_t> count = ReadNumberAttribute<int64_t>(element, QStringLiteral("count"));
    if (!count) return "<register status=\"error\" detail=\"Nespravne zadany parametr count\"/>";
    // A count of zero is left unset, so count="0" registers the same as no count at all, while
    // count="3" is kept as 3. Only a value that does not read as a number is refused.
    if (*count != 0) registration.count = count;
  }
  registration.redirect_response = IsTrueAttribute(element, QStringLiteral("redirect-resp"));
  registration.redirect_deny = IsTrueAttribute(element, QStringLiteral("redirect-deny"));

  if (element.hasAttribute(QStringLiteral("till"))) {
    const std::u16string till = element.attribute(QStringLiteral("till")).toStdU16String();
    NSquemot::DateTimeFields fields{};
    if (!NSquemot::ParseIsoTimestampW(till.c_str(), fields)) {
      return "<register status=\"error\" detail=\"Nespravne zadany parametr till\"/>";
    }
    // The parsed fields go over unchanged into the ODBC structure, whose fraction is counted in
    // billionths of a second.
    SQL_TIMESTAMP_STRUCT stamp{};
    stamp.year = fields.year;
    stamp.month = fields.month;
    stamp.day = fields.day;
    stamp.hour = fields.hour;
    stamp.minute = fields.minute;
    stamp.second = fields.second;
    stamp.fraction = fields.fraction;
    registration.till = stamp;
  }

  const int64_t own = OwnKey(call);
  // The registration belongs to the caller unless a permitted uid replaces this below.
  registration.uid = own;
  if (element.hasAttribute(QStringLiteral("uid"))) {
    const std::optional<int64_t> uid = ReadNumberAttribute<int64_t>(element, QStringLiteral("uid"));
    if (!uid) return "<register status=\"error\" detail=\"Nespravne zadany parametr uid\"/>";
    // Naming oneself is open to everyone; another account needs an administrator who is not
    // impersonating. For a caller with key 7, uid="7" passes and uid="9" needs the right, and an
    // administrator acting as someone else is refused for 9 too.
    if (*uid != own && (!IsAdministrator(call) || call.frame.caller.IsImpersonating())) {
      right_missing = true;
      return nullptr;
    }
    registration.uid = *uid;
  }

  // Read before the kind is looked at, because kind "l" below depends on whether a request is
  // there. For "q" and "r" a missing request is no error.
  registration.request = StoredRequestOf(element, call.frame.request);

  // Only the first character decides, so what="login" means the same as what="l". A missing
  // attribute has already become "r" above, but an empty one gives zero here and ends in the
  // unknown-type reply.
  const char16_t kind = what.isEmpty() ? u'\0' : what.at(0).unicode();
  if (kind == u'l') {
    if (!IsAdministrator(call)) {
      right_missing = true;
      return nullptr;
    }
    if (element.hasAttribute(QStringLiteral("login"))) {
      registration.login = ReadNumberAttribute<int64_t>(element, QStringLiteral("login"));
      if (!registration.login) return "<register status=\"error\" detail=\"Nespravne zadany parametr login\"/>";
    }
    // Together with the next test this demands exactly one of the two: an existing login or a
    // request that creates the user. Both at once and neither are refused, each with its own text.
    if (registration.login && registration.request) {
      return "<register status=\"error\" detail=\"Byl zadan uzivatel pro prihlaseni a zaroven predpis pro jeho "
             "vytvoreni\"/>";
    }
    if (!registration.login && !registration.request) {
      return "<register status=\"error\" detail=\"Nebyl zadan uzivatel pro prihlaseni ani predpis pro jeho "
             "vytvoreni\"/>";
    }
    // While impersonating, a login may be registered only for the caller's own key. An unset login
    // compares unequal to any key, so a registration that carries a creating request is refused
    // here as well.
    if (call.frame.caller.IsImpersonating() && registration.login != own) {
      right_missing = true;
      return nullptr;
    }
  } else if (kind != u'q' && kind != u'r') {
    return "<register status=\"error\" detail=\"Neznamy typ registrace\"/>";
  }
  registration.what = kind;

  const QString roles = element.attribute(QStringLiteral("opt-roles"));
  // An empty list of roles is treated like a missing attribute and stays unset.
  if (!roles.isEmpty()) registration.opt_roles = roles.toStdU16String();
  std::optional<uint64_t> impersonator;
  if (const uint64_t* id = call.frame.caller.ImpersonatorIdIfAny()) impersonator = *id;
  // Worked out last because it needs the final uid and login, which the checks above may still
  // have changed or refused.
  registration.impersonate = RegistrationImpersonator(own, impersonator, registration.uid, registration.login);
  return nullptr;
}

void RunRegister(RegistrationHost& host, ActionCall& call) {
  NewRegistration registration;
  bool right_missing = false;
  // A non-null text is the complete reply. The flag is tested only after it, since the two
  // refusals are written in different ways.
  if (const char* refusal = CheckRegistration(call, registration, right_missing)) {
    AnswerRefusal(call, refusal);
    return;
  }
  if (right_missing) {
    RefuseRight(call, "register");
    return;
  }
  RegistrationRef ref{};
  // The database is opened only after every check has passed, so a refused request does not open
  // one. If it cannot be opened, the null test keeps AddRegistration from running and the reply is
  // the same as for a failed insert.
  Database* main = RegistrationDatabase(host, call);
  if (main == nullptr || !AddRegistration(*main, &call.frame.log, registration, ref)) {
    WriteHandlerFailure(call, "<register status=\"error\" detail=\"Pri provadeni pozadavku doslo k chybe\">",
                        "</register>");
    return;
  }
  // The reference is written by its fixed length, not up to a terminating zero. The type is the
  // caller's own text and has to be escaped before it goes into the attribute.
  NSquemot::Buffer& reply = call.frame.reply;
  (void)reply.AppendText("<register status=\"ok\" ref=\"");
  (void)reply.AppendCopy(ref.data(), kRegistrationRefLength);
  (void)reply.AppendText("\" register-type=\"");
  AppendEscaped(reply, registration.type);
  (void)reply.AppendText("\"/>");
}

// ----------------------------------------------------------- register-list

void RunRegisterList(RegistrationHost& host, ActionCall& call) {
  const QDomElement& element = call.element;
  RegistrationFilter filter;
  const int64_t own = OwnKey(call);
  if (element.hasAttribute(QStringLiteral("uid"))) {
    filter.uid = ReadNumberAttribute<int64_t>(element, QStringLiteral("uid"));
    // An unreadable uid must be refused here: left unset, it would look like a filter without a
    // uid.
    if (!filter.uid) {
      AnswerRefusal(call, "<register-list status=\"error\" detail=\"Nespravne zadany parametr uid\"/>");
      return;
    }
    if (*filter.uid != own && !IsAdministrator(call)) {
      RefuseRight(call, "register-list");
      return;
    }
  } else if (!IsAdministrator(call)) {
    // Without a uid, a caller who is no administrator is limited to their own registrations; an
    // administrator's filter stays without one.
    filter.uid = own;
  }
  filter.type = OptionalText(element, QStringLiteral("type"));
  filter.ref = OptionalText(element, QStringLiteral("ref"));
  const QString what = element.attribute(QStringLiteral("what"));
  // As in register, only the first character counts; an empty or missing attribute leaves this
  // part of the filter unset.
  if (!what.isEmpty()) filter.what = what.at(0).unicode();
  filter.full = IsTrueAttribute(element, QStringLiteral("full"));
  if (element.hasAttribute(QStringLiteral("deleted"))) {
    // The filter has three states: a missing attribute leaves it unset, exactly "true" sets it to
    // true, and any other value, "1" and "TRUE" included, sets it to false.
    filter.deleted = element.attribute(QStringLiteral("deleted")) == QStringLiteral("true");
  }

  NSquemot::Buffer& reply = call.frame.reply;
  // The rows are written straight into the reply, but whether the opening tag says ok or error is
  // known only after the last one. The mark keeps the place for that tag and is filled once the
  // listing has succeeded.
  NSquemot::BufferSegment* mark = reply.AppendMark();
  Database* main = RegistrationDatabase(host, call);
  if (main != nullptr && ListRegistrations(*main, &call.frame.log, filter, reply)) {
    FillMark(*mark, "<register-list status=\"ok\">");
    (void)reply.AppendText("</register-list>");
    return;
  }
  // Rows written before the failure have to go first, or they would stand in the reply ahead of
  // the error element.
  reply.RollbackToMark();
  WriteHandlerFailure(call, "<register-list status=\"error\" detail=\"Pri provadeni pozadavku doslo k chybe\">",
                      "</register-list>");
}

// ------------------------------------------------------------ register-del

void RunRegisterDel(RegistrationHost& host, ActionCall& call) {
  if (!call.element.hasAttribute(QStringLiteral("ref"))) {
    AnswerRefusal(call, "<register-del status=\"error\" detail=\"Nespravne zadany parametr ref\"/>");
    return;
  }
  const std::string ref = call.element.attribute(QStringLiteral("ref")).toStdString();
  Database* main = RegistrationDatabase(host, call);
  // From here on `done` carries the outcome through the steps, and the first failure skips those
  // that follow and leads to the one failure reply.
  bool done = main != nullptr;
  // Administrators skip the ownership test and may delete any registration.
  if (done && !IsAdministrator(call)) {
    std::optional<int64_t> owner;
    done = TestRegistration(*main, &call.frame.log, ref, owner);
    // Someone else's registration is answered with the same text as a missing ref attribute, and
    // nothing is deleted.
    if (done && owner && *owner != OwnKey(call)) {
      AnswerRefusal(call, "<register-del status=\"error\" detail=\"Nespravne zadany parametr ref\"/>");
      return;
    }
    // An unknown reference has nothing to delete.
    if (done && !owner) {
      (void)call.frame.reply.AppendText("<register-del status=\"ok\"/>");
      return;
    }
  }
  // Still true here only for an administrator or for the owner of the registration; the other
  // cases have returned or failed above.
  if (done) done = DeleteRegistration(*main, &call.frame.log, ref);
  // Covers a database that could not be opened, a failed ownership test and a failed deletion
  // alike.
  if (!done) {
    WriteHandlerFailure(call, "<register-del status=\"error\" detail=\"Pri provadeni pozadavku doslo k chybe\">",
                        "</register-del>");
    return;
  }
  (void)call.frame.reply.AppendText("<register-del status=\"ok\"/>");
}

// This branch has a class of its own because it needs the details host too, which the shared
// Branch signature does not carry.
class GetUserAction final : public ActionHandler {
 public:
  GetUserAction(UserDetailsHost& details, RegistrationHost& host) : details_(details), host_(host) {}
  void Run(ActionCall& call) override { RunGetUser(details_, host_, call); }

 private:
  // Both hosts are borrowed and must outlive the handler, which is shared with the registry.
  UserDetailsHost& details_;
  RegistrationHost& host_;
};

// One handler class for the four registration branches, each a function
// over the host.
class RegistrationAction final : public ActionHandler {
 public:
  using Branch = void (*)(RegistrationHost& host, ActionCall& call);
  RegistrationAction(RegistrationHost& host, Branch branch) : host_(host), branch_(branch) {}
  void Run(ActionCall& call) override { branch_(host_, call); }

 private:
  // Borrowed like the hosts of the get-user handler, so it must outlive every branch registered
  // over it.
  RegistrationHost& host_;
  Branch branch_;
};

}  // namespace

bool RegisterUserAndRegistrationActions(ActionRegistry& registry, UserDetailsHost& details, RegistrationHost& host) {
  bool registered = registry.Register(u"get-user", std::make_shared<GetUserAction>(details, host));
  // Register stands to the left of && on purpose: it is called even when an earlier name failed,
  // so one failure does not keep the later branches from being registered. With the operands
  // swapped, the first false would skip all the rest.
  registered = registry.Register(u"register", std::make_shared<RegistrationAction>(host, &RunRegister)) && registered;
  registered =
      registry.Register(u"register-list", std::make_shared<RegistrationAction>(host, &RunRegisterList)) && registered;
  registered =
      registry.Register(u"register-del", std::make_shared<RegistrationAction>(host, &RunRegisterDel)) && registered;
  // The last call follows the same order, so the result is true only when all five names were
  // registered.
  return registry.Register(u"perform-register", std::make_shared<RegistrationAction>(host, &RunPerformRegister)) &&
         registered;
}

}  // namespace vantorel
