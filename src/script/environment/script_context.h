#pragma once
// What one run of a script page sees: the slots with the eleven request
// variables, the session object of its user and the application object of
// its site, the output, and the scope locks the run holds.
//
// Locks: the session lock is always taken before the application lock,
// whether by page-long levels, counted levels or a first use with prelock
// (which takes the page-long levels of every object the page names). At the
// end of a run every level this run took is released, so a pooled worker
// thread never carries one into its next request; with "besafe" every level
// the thread holds goes.
//
// A run without a bound user (a guest where the site allows them) has an
// empty "user" hash; "session" resolves to the cleared scratch value and the
// session locks do nothing.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/buffer/buffer.h"
#include "script/environment/script_objects.h"
#include "script/values/variant_value.h"
#include "web/request/http_request.h"

namespace vantorel {

class ScriptNode;
class UserEntry;
class UserMailSync;
class UserWebServer;

// Slots of the request variables.
inline constexpr int64_t kSlotUrl = 0;
inline constexpr int64_t kSlotQmark = 1;
inline constexpr int64_t kSlotBody = 2;
inline constexpr int64_t kSlotGet = 3;
inline constexpr int64_t kSlotPost = 4;
inline constexpr int64_t kSlotHeaders = 5;
inline constexpr int64_t kSlotOutHeaders = 6;
inline constexpr int64_t kSlotCookies = 7;
inline constexpr int64_t kSlotOutCookies = 8;
inline constexpr int64_t kSlotUser = 9;
inline constexpr int64_t kSlotInter = 10;
inline constexpr int64_t kRequestSlotCount = 11;

// Operand kinds.
inline constexpr uint8_t kOperandConstant = 0;
inline constexpr uint8_t kOperandLocal = 0x81;
inline constexpr uint8_t kOperandSession = 0x82;
inline constexpr uint8_t kOperandApplication = 0x83;

// Scope bits of the lock operations.
inline constexpr uint8_t kScopeApplication = 1;
inline constexpr uint8_t kScopeSession = 2;

// Run flags.
inline constexpr uint8_t kRunBreakPending = 0x01;
inline constexpr uint8_t kRunContinuePending = 0x02;
inline constexpr uint8_t kRunPrelock = 0x04;
inline constexpr uint8_t kRunSessionPageLock = 0x08;
inline constexpr uint8_t kRunApplicationPageLock = 0x10;
inline constexpr uint8_t kRunBeSafe = 0x20;
inline constexpr uint8_t kRunStopOnZeroDivision = 0x40;

// How compiled code names a value.
class ScriptOperand {
 public:
  ScriptOperand() = default;
  ScriptOperand(const ScriptOperand&) = delete;
  ScriptOperand& operator=(const ScriptOperand&) = delete;
  ~ScriptOperand();

  void SetLocal(int64_t slot);
  // Used with the session and application kinds.
  void SetKind(uint8_t kind);
  // Copies kind and slot and moves the constant.
  ScriptOperand& MoveAssign(ScriptOperand& other);

  uint8_t kind = kOperandConstant;
  int64_t slot = 0;
  VariantValue constant;
};

// One step of compiled code; the parser fills it.
struct ScriptStep {
  ScriptStep() = default;
  ScriptStep(const ScriptStep&) = delete;
  ScriptStep& operator=(const ScriptStep&) = delete;

  uint32_t flags = 0;
  ScriptNode* child = nullptr;  // not owned here: the page owns its nodes
  ScriptOperand operand;
  ScriptNode* body = nullptr;  // the head of a statement list; not owned here
};

// The request's script variables ("inter"): names and values in insertion
// order, a name given again replacing its value.
class ScriptVariableMap : public ScriptVariables {
 public:
  VariantValue& Variable(std::u16string_view name);
  const OrderedValueMap<std::u16string>& variables() const { return variables_; }

 private:
  OrderedValueMap<std::u16string> variables_;
};

// What a page run reads of its web site.
struct ScriptSite {
  ScriptObjectRecord* application = nullptr;
  bool pass_authorization = false;     // setting shtml_auth
  bool stop_on_zero_division = false;  // setting shtml_stop_on_zerodiv
  UserWebServer* user_web = nullptr;   // notified when a user entry is write-locked
  UserMailSync* user_mail = nullptr;
};

// The site of `server`: its application record, settings and user seam.
ScriptSite ScriptSiteOf(WebServer& server);

class ScriptContext {
 public:
  // `user` may be null; the caller keeps a read hold on it for the run. The
  // output goes to `output_text` (and its length to `output_length`, when
  // given) when the context ends. `page_scopes`: the objects the page uses,
  // whose page-long levels a first use takes with prelock.
  ScriptContext(const ScriptSite& site, UserEntry* user, const HttpRequest& request, std::string* output_text,
                int64_t* output_length, bool prelock, bool besafe, int64_t slot_count,
                uint8_t page_scopes = kScopeApplication | kScopeSession);
  ~ScriptContext();
  ScriptContext(const ScriptContext&) = delete;
  ScriptContext& operator=(const ScriptContext&) = delete;

  VariantValue& ResolveOperand(ScriptOperand& operand);

  // Page-long: the levels not yet held, session first; answers the bits of
  // the levels taken now. Counted: one more level of each named object,
  // session first; answers the sum of the new counts.
  uint32_t LockScopes(uint8_t which, bool page_long);
  // One counted level of each named object; the sum of the new counts.
  uint32_t UnlockScopes(uint8_t which);
  // Takes over locks whose owner thread has ended; the levels taken over
  // count as this run's counted levels. Answers the bits of those taken.
  uint32_t TakeOverScopes(uint8_t which);

  // Without waiting: what LockScopes does when every lock it needs is free
  // or held by this thread (answer in `result`); false, and nothing more
  // taken, when another thread holds one. Page-long levels taken before a
  // busy lock stay taken and are not taken twice.
  [[nodiscard]] bool TryLockScopes(uint8_t which, bool page_long, uint32_t& result);

  // The run's slots: reserved for the page's count when the context is made,
  // so they never move while bindings point into them. Growing past the
  // reservation fails instead.
  // Inline: the interpreter grows and cuts around nearly every node.
  [[nodiscard]] bool GrowSlots(int64_t count) {
    if (count < 0 || slots_in_use_ + count > static_cast<int64_t>(slots_.size())) return false;
    slots_in_use_ += count;
    return true;
  }
  void CutSlots(int64_t count) {
    if (count < kRequestSlotCount) count = kRequestSlotCount;
    // Given back empty, so that the next growth finds empty values.
    for (; slots_in_use_ > count; --slots_in_use_) slots_[static_cast<std::size_t>(slots_in_use_ - 1)].Clear();
  }
  void SetRunFlags(uint8_t bits) { flags_ |= bits; }
  void ClearRunFlags(uint8_t bits) { flags_ &= static_cast<uint8_t>(~bits); }

  VariantValue& Slot(int64_t slot) { return slots_[static_cast<std::size_t>(slot)]; }
  int64_t SlotCount() const { return slots_in_use_; }
  NSquemot::Buffer& output() { return output_; }
  uint8_t flags() const { return flags_; }
  int64_t start_time() const { return start_time_; }
  uint32_t application_lock_count() const { return application_lock_count_; }
  uint32_t session_lock_count() const { return session_lock_count_; }
  UserEntry* user() const { return user_; }

 private:
  void FillUser();
  void FillGet(const HttpRequest& request);
  void FillInter(const HttpRequest& request);
  // The session lock, making the session record on first need; null without
  // a user.
  NSquemot::RecursiveSpinLock* SessionLock();
  void ReleaseAtEnd();

  ScriptSite site_;
  UserEntry* user_;
  ScriptObjectRecord* session_ = nullptr;  // cached once found or made
  VariantValue scratch_;
  // Made for the page's count at once; the first slots_in_use_ are the
  // run's, the rest wait empty.
  std::vector<VariantValue> slots_;
  int64_t slots_in_use_ = 0;
  std::string* output_text_;
  int64_t* output_length_;
  int64_t start_time_ = 0;
  uint32_t application_lock_count_ = 0;
  uint32_t session_lock_count_ = 0;
  uint8_t flags_ = 0;
  uint8_t page_scopes_;
  NSquemot::Buffer output_;
};

}  // namespace vantorel
