#include "actions/action_dispatcher.h"

#include <memory>
#include <new>
#include <string_view>

#include "actions/action_host.h"
#include "actions/action_refusal.h"
#include "actions/action_registry.h"
#include "actions/caller_write_lock.h"
#include "actions/reply_text.h"
#include "actions/request_state.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "users/user_entry.h"

namespace vantorel {

namespace {

enum class TargetMode : uint8_t { kNone, kMemory, kBoth };

TargetMode TargetOf(const QDomElement& element) {
  // Most actions carry no attribute at all: no lookup then.
  if (!element.hasAttributes()) return TargetMode::kNone;
  const QString target = element.attribute(QStringLiteral("target"));
  if (target == QStringLiteral("memory")) return TargetMode::kMemory;
  if (target == QStringLiteral("both")) return TargetMode::kBoth;
  return TargetMode::kNone;
}

uint16_t RequestRole(const RequestFrame& frame) {
  const QString roles = frame.request.attribute(QStringLiteral("opt-roles"));
  if (!roles.isEmpty()) return frame.caller.SelectRole(roles);
  if (frame.caller_role != nullptr) return *frame.caller_role;
  return frame.caller.user_entry != nullptr ? frame.caller.user_entry->DefaultRole() : 0;
}

void WriteUnknown(NSquemot::Buffer& reply, const QString& name) {
  reply.AppendText("<unknown-request-response name=\"");
  AppendEscaped(reply, name);
  reply.AppendText("\"/>");
}

// The id of an element's qualified name. With namespace processing a
// prefixed element keeps its prefix apart from its local name, and its
// qualified name is the two joined by a colon, which no action name holds:
// a prefixed element never matches, whichever way it was parsed.
ActionId IdOf(const QString& qualified_name) {
  return RecognizeAction(std::u16string_view(reinterpret_cast<const char16_t*>(qualified_name.constData()),
                                             static_cast<std::size_t>(qualified_name.size())));
}

// The request's action elements one after another. A loop that assigns
// `element = element.nextSiblingElement()` copies the found element's handle
// into the loop variable and then drops the returned one: with QtXml's
// reference-counted handles, two atomic operations per action on top of the
// walk itself. Here each element is built in place from the call that finds
// it, in the slot the element before it does not use, and that one is then
// destroyed.
class ActionElementWalk {
 public:
  explicit ActionElementWalk(const QDomElement& request) {
    ::new (&slots_[0].element) QDomElement(request.firstChildElement());
  }
  ~ActionElementWalk() { slots_[current_].element.~QDomElement(); }
  ActionElementWalk(const ActionElementWalk&) = delete;
  ActionElementWalk& operator=(const ActionElementWalk&) = delete;

  const QDomElement& Current() const { return slots_[current_].element; }
  bool AtEnd() const { return Current().isNull(); }
  void Advance() {
    const int next = 1 - current_;
    ::new (&slots_[next].element) QDomElement(Current().nextSiblingElement());
    slots_[current_].element.~QDomElement();
    current_ = next;
  }

 private:
  // Storage for one element, built and destroyed by the walk.
  union Slot {
    Slot() {}
    ~Slot() {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    QDomElement element;
  };
  Slot slots_[2];
  int current_ = 0;
};

}  // namespace

bool ExecuteActions(RequestFrame& frame) {
  NSquemot::Buffer& reply = frame.reply;
  if (frame.depth > kDeepestActionNesting || frame.registration_chain > kDeepestActionNesting) {
    reply.AppendText("<error type=\"Prilis mnoho rekurentnich volani\"/>");
    return false;
  }
  bool result = true;
  ActionElementWalk walk(frame.request);
  if (walk.AtEnd()) return result;
  const uint16_t role = RequestRole(frame);
  RequestState state(frame.live_connection);
  UserEntry* caller = CallerEntry(frame);
  const NSquemot::BoundUser* bound = frame.caller.user_entry;
  const ActionRegistry& registry = frame.host.Actions();

  for (; !walk.AtEnd(); walk.Advance()) {
    const QDomElement& element = walk.Current();
    const TargetMode mode = caller != nullptr ? TargetOf(element) : TargetMode::kNone;
    // An outer call that captures this reply already takes this output.
    const bool capture = mode != TargetMode::kNone && !reply.IsCapturing();
    std::unique_ptr<char[]> captured;
    if (capture) reply.BeginCapture(&captured);

    // The name as written, prefix included: one read of it serves the
    // recognition, the refusal and the unknown-element reply.
    const QString name = element.nodeName();
    const ActionId id = IdOf(name);
    ActionCall call{frame, element, id, role, state, result, capture, caller};
    if (frame.login_incomplete && id != ActionId::kLogin && id != ActionId::kLogout) {
      WriteActionRefusal(kRefusalLoginIncomplete, reply, &name);
      result = false;
    } else if (ActionHandler* handler = registry.Find(id)) {
      handler->Run(call);
      // A branch that switches the caller's account binds another entry
      // (or none): the rest of the request runs as that one.
      if (frame.caller.user_entry != bound) {
        bound = frame.caller.user_entry;
        caller = CallerEntry(frame);
      }
    } else {
      WriteUnknown(reply, name);
    }

    // A branch that writes the memory text itself cancels the capture.
    if (call.capturing) {
      if (caller == nullptr) {
        // The caller lost its account in this action: nobody keeps the text.
        (void)(mode == TargetMode::kMemory ? reply.EndCapture() : reply.EndCaptureKeep());
      } else {
        const CallerWriteLock lock(*caller, frame);
        if (mode == TargetMode::kMemory) {
          (void)reply.EndCapture();
        } else {
          (void)reply.EndCaptureKeep();
        }
        caller->temporary_value = std::move(captured);
      }
    }
  }

  ApplyRequestState(state, frame.host, frame.main_database, caller, frame.depth, frame.log);
  return result;
}

}  // namespace vantorel
