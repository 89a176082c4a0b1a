/*
 * Sets up and tears down one page run. The constructor sizes the slots and fills them from the
 * request and the user record; the destructor gives back the locks and then hands the output over.
 * In between, ResolveOperand maps operands to slots, to the shared session and application values
 * or to a scratch value. Page-long levels are tracked as bits in flags_ and counted levels in two
 * counters. The lock methods must keep these in step with the real locks, because ReleaseAtEnd
 * works out from them how often to unlock.
 */
#include "script/environment/script_context.h"

#include <algorithm>
#include <ctime>
#include <string_view>

#include "foundation/text/utf.h"
#include "script/environment/request_pairs.h"
#include "server_core/settings/server_settings.h"
#include "users/user_entry.h"
#include "web/request/form_body.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

// Compares only the first 13 characters, lowering A to Z by hand so that the locale plays no part.
// Longer names that begin with the word match too.
bool StartsWithAuthorization(std::string_view name) {
  constexpr std::string_view kWord = "authorization";
  if (name.size() < kWord.size()) return false;
  for (std::size_t i = 0; i < kWord.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWord[i]) return false;
  }
  return true;
}

// The text members of "user", each when the record has it, in member order
// between the fixed ones.
struct UserTextMember {
  const char16_t* name;
  UserText column;
};

// FillUser walks this table after "intid" and before "lang", so the order of the rows is the order
// of the members.
constexpr UserTextMember kUserTextsAfterIds[] = {
    {u"firstname", UserText::kFirstName}, {u"lastname", UserText::kLastName},     {u"title", UserText::kTitle},
    {u"degree", UserText::kDegree},       {u"intstr", UserText::kInternalString}, {u"assistant", UserText::kAssistant},
    {u"phone", UserText::kPhone},         {u"mobile", UserText::kMobile},         {u"address", UserText::kAddress},
    {u"notes", UserText::kNotes},
};

// The right flags in member order, by their position in the user's list.
constexpr std::pair<const char16_t*, std::size_t> kUserRightMembers[] = {
    {u"r_admin", 0},   {u"r_power", 1},     {u"r_db", 2},           {u"r_stat", 3},     {u"r_guest", 4},
    {u"r_import", 5},  {u"r_export", 6},    {u"r_unlock", 7},       {u"r_live", 8},     {u"r_manage", 9},
    {u"r_efiles", 10}, {u"r_pubsaves", 11}, {u"r_publoads", 16},    {u"r_fimport", 12}, {u"r_request", 13},
    {u"r_action", 14}, {u"r_repeat", 15},   {u"r_impersonate", 17},
};

// An empty text creates no member at all, so a page finds the name missing rather than an empty
// string.
void SetUserText(VariantValue& user, const char16_t* member, std::u16string_view text) {
  if (!text.empty()) user.Member(member).SetString(text);
}

}  // namespace

ScriptOperand::~ScriptOperand() {
  kind = kOperandConstant;
  constant.Clear();
}

// The old constant is dropped because the value now comes from the run's slot; only the index is
// kept here.
void ScriptOperand::SetLocal(int64_t local_slot) {
  constant.Clear();
  slot = local_slot;
  kind = kOperandLocal;
}

void ScriptOperand::SetKind(uint8_t new_kind) {
  constant.Clear();
  kind = new_kind;
}

// Only the constant is moved out: the other operand keeps its kind and slot.
ScriptOperand& ScriptOperand::MoveAssign(ScriptOperand& other) {
  kind = other.kind;
  slot = other.slot;
  constant.MoveAssign(other.constant);
  return *this;
}

// An unknown name is inserted with an empty value, so the caller can write through the result
// either way. Looking it up first keeps each name in the map once.
VariantValue& ScriptVariableMap::Variable(std::u16string_view name) {
  const std::u16string key(name);
  if (VariantValue* found = variables_.Find(key)) return *found;
  return variables_.Insert(key, std::make_unique<VariantValue>());
}

ScriptSite ScriptSiteOf(WebServer& server) {
  ScriptSite site;
  site.application = &ApplicationRecordOf(server);
  // Without settings both flags keep their default of false: authorization headers are held back
  // and a division by zero does not stop the run.
  if (const ServerSettings* settings = server.host().Settings()) {
    site.pass_authorization = settings->Flag(flag::shtml_auth);
    site.stop_on_zero_division = settings->Flag(flag::shtml_stop_on_zerodiv);
  }
  site.user_web = server.UsersSeam();
  return site;
}

ScriptContext::ScriptContext(const ScriptSite& site, UserEntry* user, const HttpRequest& request,
                             std::string* output_text, int64_t* output_length, bool prelock, bool besafe,
                             int64_t slot_count, uint8_t page_scopes)
    : site_(site), user_(user), output_text_(output_text), output_length_(output_length), page_scopes_(page_scopes) {
  if (prelock) flags_ |= kRunPrelock;
  if (besafe) flags_ |= kRunBeSafe;
  if (site.stop_on_zero_division) flags_ |= kRunStopOnZeroDivision;
  // Sized once, to at least the request slots: a page count of 5 still gives 11, a count of 20
  // gives 20 with 11 in use and 9 left for GrowSlots. Resizing later could move the values and
  // break references into them. This must come before the first use of Slot below.
  slots_.resize(static_cast<std::size_t>(slot_count > kRequestSlotCount ? slot_count : kRequestSlotCount));
  slots_in_use_ = kRequestSlotCount;
  // The pseudo-random numbers of a run come from the thread's own
  // generator, seeded from the kernel, so the clock is not used as a seed.
  start_time_ = static_cast<int64_t>(std::time(nullptr));

  std::u16string url = u"/";
  url += request.path;
  Slot(kSlotUrl).SetString(url);
  if (!request.raw_query.empty()) Slot(kSlotQmark).SetString(NSquemot::ToUtf16(request.raw_query));
  if (request.body && request.content_length > 0) {
    Slot(kSlotBody).SetBinary(reinterpret_cast<const uint8_t*>(request.body.get()), request.content_length);
  }
  FillUser();
  for (const HeaderField& header : request.headers) {
    // Leaves the header out of the hash entirely, so a page cannot see that it was sent.
    if (!site_.pass_authorization && StartsWithAuthorization(header.name)) continue;
    AddNameValue(header.name, header.value, Slot(kSlotHeaders));
  }
  for (const auto& [name, value] : request.request_cookies) AddNameValue(name, value, Slot(kSlotCookies));
  FillGet(request);
  if (request.body && request.content_length > 0) ParseFormBody(request, &Slot(kSlotPost), nullptr, {});
  FillInter(request);
}

void ScriptContext::FillUser() {
  if (user_ == nullptr) return;
  VariantValue& user = Slot(kSlotUser);
  const UserEntry& entry = *user_;
  SetUserText(user, u"name", entry.Text(UserText::kDisplayName));
  user.Member(u"id").SetInt(entry.key());
  user.Member(u"role").SetInt(entry.role());
  SetUserText(user, u"userid", entry.login_name());
  SetUserText(user, u"email", entry.Text(UserText::kEmail));
  SetUserText(user, u"folder", entry.Text(UserText::kFolder));
  SetUserText(user, u"team", entry.Text(UserText::kTeam));
  SetUserText(user, u"function", entry.Text(UserText::kFunction));
  user.Member(u"division").SetInt(entry.division());
  user.Member(u"intid").SetInt(entry.internal_id());
  for (const UserTextMember& member : kUserTextsAfterIds) SetUserText(user, member.name, entry.Text(member.column));
  SetUserText(user, u"lang", entry.Text(UserText::kLanguage));
  SetUserText(user, u"impersonate", entry.Text(UserText::kImpersonationList));
  if (entry.mail_profile() != kNoMailProfile) user.Member(u"mailprof").SetInt(entry.mail_profile());
  // Each flag is written even when it is false, unlike the texts, so a page can rely on the member
  // being there.
  for (const auto& [member, right] : kUserRightMembers) user.Member(member).SetBool(entry.HasRight(right));
  if (!entry.additional_roles.empty()) {
    // The entry keeps them as a set; ascending order makes the array the
    // same on every run.
    std::vector<uint16_t> roles(entry.additional_roles.begin(), entry.additional_roles.end());
    std::sort(roles.begin(), roles.end());
    VariantValue& array = user.Member(u"add-roles");
    // With the roles 7 and 3 the array holds 3 at index 0 and 7 at index 1.
    int64_t i = 0;
    for (const uint16_t role : roles) array.Element(i++).SetInt(role);
  }
}

void ScriptContext::FillGet(const HttpRequest& request) {
  if (request.raw_query.empty()) return;
  // The query string reads as an URL-encoded body does; a repeated name
  // makes an array of its values.
  class QuerySink final : public FormBodySink {
   public:
    explicit QuerySink(VariantValue& get) : get_(get) {}
    void AddPair(std::u16string_view name, std::u16string_view value) override { AddRepeatedName(get_, name, value); }
    void AddPartEntry(std::u16string_view /*key*/, std::u16string_view /*value*/) override {}

   private:
    VariantValue& get_;
  };
  QuerySink sink(Slot(kSlotGet));
  // The raw query goes in still encoded. For a=1&a=2 the sink is handed the name twice and "a"
  // becomes an array of two values.
  ScanUrlEncoded(request.raw_query, sink);
}

void ScriptContext::FillInter(const HttpRequest& request) {
  // The cast gives null both when the request carries no variables and when they are of another
  // type; "inter" then stays empty.
  const auto* variables = dynamic_cast<const ScriptVariableMap*>(request.script_variables.get());
  if (variables == nullptr) return;
  for (const auto& entry : variables->variables()) {
    VariantValue& source = *entry.value;
    AddRepeatedName(Slot(kSlotInter), entry.key, [&source](VariantValue& slot) { slot.CopyAssign(source); });
  }
}

ScriptContext::~ScriptContext() {
  // The locks go first, so other threads need not wait while the output is moved. The length is
  // read after the move and counts the bytes of the final text. Without an output text the output
  // is dropped and no length is written.
  ReleaseAtEnd();
  if (output_text_ != nullptr) {
    output_text_->clear();
    output_.MoveToStdString(*output_text_);
    if (output_length_ != nullptr) *output_length_ = static_cast<int64_t>(output_text_->size());
  }
}

void ScriptContext::ReleaseAtEnd() {
  NSquemot::RecursiveSpinLock* application = site_.application != nullptr ? &site_.application->lock : nullptr;
  NSquemot::RecursiveSpinLock* session = session_ != nullptr ? &session_->lock : nullptr;
  if ((flags_ & kRunBeSafe) != 0) {
    // Every level the thread holds, whoever took it.
    if (application != nullptr) (void)application->UnlockAll();
    if (session != nullptr) (void)session->UnlockAll();
  } else {
    // Every level this run took: its page-long levels and its counted ones.
    if (application != nullptr) {
      // Two counted levels and a page-long one make three calls of Unlock. The loop ends early
      // when Unlock answers false, which keeps a count that is too high from looping on.
      uint32_t levels = application_lock_count_ + ((flags_ & kRunApplicationPageLock) != 0 ? 1 : 0);
      while (levels-- > 0 && application->Unlock()) {
      }
    }
    if (session != nullptr) {
      uint32_t levels = session_lock_count_ + ((flags_ & kRunSessionPageLock) != 0 ? 1 : 0);
      while (levels-- > 0 && session->Unlock()) {
      }
    }
  }
  application_lock_count_ = 0;
  session_lock_count_ = 0;
  flags_ &= static_cast<uint8_t>(~(kRunApplicationPageLock | kRunSessionPageLock));
}

// The record is looked up once and then kept in session_. Callers that use the result directly
// check user_ first, since that is the one case that gives null.
NSquemot::RecursiveSpinLock* ScriptContext::SessionLock() {
  if (user_ == nullptr) return nullptr;
  if (session_ == nullptr) session_ = &SessionRecordOf(*user_, site_.user_web, site_.user_mail);
  return &session_->lock;
}

VariantValue& ScriptContext::ResolveOperand(ScriptOperand& operand) {
  switch (operand.kind) {
    case kOperandConstant:
      return operand.constant;
    case kOperandLocal:
      // Tested against the slots in use, not the reserved ones: with 11 in use, slot 11 falls
      // through to the scratch value even if the page reserved 20.
      if (operand.slot >= 0 && operand.slot < SlotCount()) return Slot(operand.slot);
      break;
    case kOperandSession:
      if (user_ == nullptr) break;
      // True when prelock is on and the page-long session level is not yet held. All scopes of the
      // page are taken here, not just this one, so that a later use of the application object
      // cannot reverse the lock order. Without prelock nothing is locked, and the SessionLock call
      // that follows is there to set session_ before it is read.
      if ((flags_ & (kRunPrelock | kRunSessionPageLock)) == kRunPrelock) (void)LockScopes(page_scopes_, true);
      (void)SessionLock();
      return session_->value;
    case kOperandApplication:
      if (site_.application == nullptr) break;
      if ((flags_ & (kRunPrelock | kRunApplicationPageLock)) == kRunPrelock) (void)LockScopes(page_scopes_, true);
      return site_.application->value;
    default:
      break;
  }
  // Cleared on each miss, so nothing written to an earlier one shows up again. Misses share this
  // one object, so a reference to it holds its value only until the next miss.
  scratch_.Clear();
  return scratch_;
}

uint32_t ScriptContext::LockScopes(uint8_t which, bool page_long) {
  uint32_t result = 0;
  const bool application = (which & kScopeApplication) != 0 && site_.application != nullptr;
  const bool session = (which & kScopeSession) != 0 && user_ != nullptr;
  // The flag bits make this idempotent: asking for both scopes answers 3 the first time and 0 the
  // next. A scope without its object or user was already filtered out above.
  if (page_long) {
    if (session && (flags_ & kRunSessionPageLock) == 0) {
      flags_ |= kRunSessionPageLock;
      (void)SessionLock()->Lock();
      result |= kScopeSession;
    }
    if (application && (flags_ & kRunApplicationPageLock) == 0) {
      flags_ |= kRunApplicationPageLock;
      (void)site_.application->lock.Lock();
      result |= kScopeApplication;
    }
    return result;
  }
  if (session) {
    (void)SessionLock()->Lock();
    // Counted levels come on top of a page-long one and do not look at its flag. Taking both
    // scopes for the first time answers 1 + 1 = 2, the second time 4.
    result += ++session_lock_count_;
  }
  if (application) {
    (void)site_.application->lock.Lock();
    result += ++application_lock_count_;
  }
  return result;
}

bool ScriptContext::TryLockScopes(uint8_t which, bool page_long, uint32_t& result) {
  result = 0;
  const bool application = (which & kScopeApplication) != 0 && site_.application != nullptr;
  const bool session = (which & kScopeSession) != 0 && user_ != nullptr;
  if (page_long) {
    if (session && (flags_ & kRunSessionPageLock) == 0) {
      if (!SessionLock()->TryLock()) return false;
      // Marked only after the lock was obtained. Setting the bit earlier would make ReleaseAtEnd
      // unlock a level that a failed try never took.
      flags_ |= kRunSessionPageLock;
      result |= kScopeSession;
    }
    if (application && (flags_ & kRunApplicationPageLock) == 0) {
      if (!site_.application->lock.TryLock()) return false;
      flags_ |= kRunApplicationPageLock;
      result |= kScopeApplication;
    }
    return true;
  }
  if (session && application) {
    // Both or neither: a counted level taken alone would be counted twice
    // on the next try.
    if (!SessionLock()->TryLock()) return false;
    if (!site_.application->lock.TryLock()) {
      (void)session_->lock.Unlock();
      return false;
    }
    // Both counters move only once both locks are held. With one session level and no application
    // level before, the answer is 2 + 1 = 3.
    result = ++session_lock_count_ + ++application_lock_count_;
    return true;
  }
  if (session) {
    if (!SessionLock()->TryLock()) return false;
    result = ++session_lock_count_;
  }
  if (application) {
    if (!site_.application->lock.TryLock()) return false;
    result = ++application_lock_count_;
  }
  return true;
}

uint32_t ScriptContext::UnlockScopes(uint8_t which) {
  uint32_t result = 0;
  // A count above zero proves that this run took the level, so an unlock too many is ignored and a
  // page-long level cannot be given back here. It also means that the record pointer is set.
  if ((which & kScopeApplication) != 0 && application_lock_count_ > 0) {
    --application_lock_count_;
    (void)site_.application->lock.Unlock();
    // Adds what is left, not what was released: from two application levels and one session level,
    // unlocking both answers 1 + 0 = 1.
    result += application_lock_count_;
  }
  if ((which & kScopeSession) != 0 && user_ != nullptr && session_lock_count_ > 0) {
    --session_lock_count_;
    (void)session_->lock.Unlock();
    result += session_lock_count_;
  }
  return result;
}

uint32_t ScriptContext::TakeOverScopes(uint8_t which) {
  uint32_t result = 0;
  if ((which & kScopeApplication) != 0 && site_.application != nullptr &&
      site_.application->lock.TakeOverIfOwnerDead()) {
    // Adds the levels the lock reports after the takeover, so that UnlockScopes and ReleaseAtEnd
    // give them back like the run's own. If it reports 3 and the run had none, the count becomes
    // 3.
    application_lock_count_ += site_.application->lock.Count();
    result |= kScopeApplication;
  }
  if ((which & kScopeSession) != 0 && user_ != nullptr && SessionLock()->TakeOverIfOwnerDead()) {
    session_lock_count_ += session_->lock.Count();
    result |= kScopeSession;
  }
  return result;
}

}  // namespace vantorel
