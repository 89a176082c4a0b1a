#pragma once
// The effects the actions of one request collect for its end: flags, the
// bits for the LIVE connections, change notifications per user, sessions to
// wake, mail profiles whose workers go and documents for the run-action
// hook. The dispatcher makes one empty state before the first action and
// applies it once after the last (ApplyRequestState); it belongs to the
// request's thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "documents/save/change_notification.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class ActionHost;
class ServerDatabase;
class UserEntry;

// The flag bits, from the lowest.
inline constexpr uint8_t kStateWakeInstance = 0x01;
inline constexpr uint8_t kStateReloadUsers = 0x02;
inline constexpr uint8_t kStateReloadMailProfiles = 0x04;
inline constexpr uint8_t kStateReloadMessageCaches = 0x08;
inline constexpr uint8_t kStateNotifyLiveClients = 0x10;
inline constexpr uint8_t kStateLiveConnection = 0x20;  // copied from the frame; no effect of its own
inline constexpr uint8_t kStateReloadVirtualDirs = 0x40;

// One document for the run-action hook: its type's name and its key.
struct RunActionDocument {
  std::u16string type_name;
  int64_t dkey = 0;
  bool operator==(const RunActionDocument&) const = default;
};
// By the key of the node whose action is to run.
using RunActionDocuments = std::unordered_map<int64_t, std::vector<RunActionDocument>>;

class RequestState {
 public:
  explicit RequestState(bool live_connection) : flags(live_connection ? kStateLiveConnection : 0) {}
  RequestState(const RequestState&) = delete;
  RequestState& operator=(const RequestState&) = delete;

  bool Has(uint8_t flag) const { return (flags & flag) != 0; }
  void Set(uint8_t flag) { flags |= flag; }
  // Asks for a notification of the LIVE connections with `bits`.
  void NotifyLive(uint8_t bits) {
    flags |= kStateNotifyLiveClients;
    live_notify_bits |= bits;
  }

  uint8_t flags;
  uint8_t live_notify_bits = 0;
  std::unordered_map<int64_t, std::vector<ChangeNotification>> user_messages;
  std::unordered_set<int64_t> users_to_notify;
  std::unordered_set<int64_t> mail_profiles_to_remove;
  RunActionDocuments run_action_documents;
};

// The end of a request: applies the effects of `state` once, in their order
// (mail workers and profiles, user reload, run-action hook, virtual
// directories, sessions, the caller's message cache, wake-up, LIVE
// connections, user messages). `main_database` is the request's main
// holder; `caller` the caller's entry or null; `depth` the request's
// nesting depth (0 for the outermost).
void ApplyRequestState(RequestState& state, ActionHost& host, std::unique_ptr<ServerDatabase>* main_database,
                       UserEntry* caller, uint8_t depth, NSquemot::GeneralLog& log);

}  // namespace vantorel
