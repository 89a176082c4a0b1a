#include "actions/request_state.h"

#include "actions/action_host.h"
#include "database/server_database.h"
#include "users/user_entry.h"
#include "users/user_seams.h"

namespace vantorel {

void ApplyRequestState(RequestState& state, ActionHost& host, std::unique_ptr<ServerDatabase>* main_database,
                       UserEntry* caller, uint8_t depth, NSquemot::GeneralLog& log) {
  // 1. The mail-synchronisation workers and profiles; without the service
  // there is nobody to tell.
  if (ActionMailSync* mail = host.ActionsMailSync()) {
    for (const int64_t profile : state.mail_profiles_to_remove) mail->QueueWorkerRemoval(profile);
    if (state.Has(kStateReloadMailProfiles)) {
      mail->ReloadProfiles();
    } else if (!state.mail_profiles_to_remove.empty()) {
      mail->Wake();
    }
  }
  // 2. A reload of every user covers the wake-up, the message caches and
  // the notifications.
  if (state.Has(kStateReloadUsers)) {
    state.flags &= static_cast<uint8_t>(~(kStateWakeInstance | kStateReloadMessageCaches | kStateNotifyLiveClients));
    state.users_to_notify.clear();
    host.RequestUserReload();
  }
  // A caller without a main holder lends none: the hook and the messages
  // go through a connection of this request's end alone.
  std::unique_ptr<ServerDatabase> own_main;
  std::unique_ptr<ServerDatabase>& holder = main_database != nullptr ? *main_database : own_main;
  // 3.
  if (!state.run_action_documents.empty()) {
    if (RunActionHook* hook = host.ActionsRunActionHook()) {
      hook->RunActionForDocuments(state.run_action_documents, holder, caller, depth, log);
    }
    state.run_action_documents.clear();
  }
  // 4.
  if (state.Has(kStateReloadVirtualDirs)) host.RequestVirtualDirReload();
  UserWebServer* web = host.ActionsWebServer();
  // 5.
  if (web != nullptr) {
    for (const int64_t user : state.users_to_notify) web->NotifyUserSessions(user, 1);
  }
  // 6.
  if (state.Has(kStateReloadMessageCaches) && caller != nullptr) host.ReloadUserMessages(caller->key());
  // 7.
  if (state.Has(kStateWakeInstance)) host.WakeMainService();
  // 8.
  if (state.Has(kStateNotifyLiveClients) && web != nullptr) web->NotifyLiveClients(state.live_notify_bits);
  // 9. Messages for a user the cache does not know, or who has no message
  // cache, are dropped.
  for (auto& [user_key, messages] : state.user_messages) {
    UserEntry* recipient = host.FindActionUser(user_key);
    if (recipient == nullptr || recipient->message_cache == nullptr) continue;
    for (const ChangeNotification& message : messages) host.SendUserMessage(*recipient, message, holder, log);
    if (web != nullptr) web->NotifyUserSessions(user_key, 0);
  }
}

}  // namespace vantorel
