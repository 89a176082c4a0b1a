/*
 * Connects the get-user handlers to the application context in both directions. The host methods
 * answer the handlers' questions from the context's user manager, web server, database and
 * definitions. The AppContext methods start the handlers and hand them user_details_ as that host.
 */
#include "server/app_context/app_context_user_details.h"

#include "server/app_context/app_context.h"

namespace vantorel {

UserEntry* AppContextUserDetails::FindDetailsUser(int64_t user_key) {
  return context_.user_manager().FindUserByKey(user_key);
}

UserWebServer* AppContextUserDetails::DetailsWebServer() { return context_.UsersWebServer(); }

bool AppContextUserDetails::OpenDetailsDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) {
  // A holder that already has a connection is kept as it is, so one holder can pass through
  // several steps and be opened once.
  return holder != nullptr || context_.OpenMainDatabase(holder, log);
}

bool AppContextUserDetails::UsersKeepDocumentKeys() const { return context_.UsersAsArrayRows(); }

StoredTextRooms AppContextUserDetails::DetailsTextRooms() const { return StoredTextRoomsOf(context_); }

bool AppContext::WriteUserDetails(NSquemot::GeneralLog& log, NSquemot::Buffer& reply, int64_t user_key,
                                  const UserEntry* caller, std::optional<uint16_t> current_role,
                                  std::unique_ptr<ServerDatabase>* main_database, std::optional<int64_t> impersonator) {
  // The qualifier is needed: inside a member function the plain name would find the member and
  // hide the free function.
  return vantorel::WriteUserDetails(user_details_, log, reply, user_key, caller, current_role, main_database,
                                    impersonator);
}

bool AppContext::GetUserRecordKey(NSquemot::GeneralLog& log, int64_t user_key,
                                  std::unique_ptr<ServerDatabase>& main_database, int64_t& record_key) {
  return vantorel::GetUserRecordKey(user_details_, log, user_key, main_database, record_key);
}

}  // namespace vantorel
