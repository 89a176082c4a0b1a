#pragma once
// A request run through an application context's registered actions as a
// bound user: user 7 ("eva") of a hand-built user table, or any other.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QString>
#include <memory>
#include <string>

#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "server/app_context/app_context.h"
#include "user_fakes.h"

namespace vantorel::test_support {

// Runs the first child of `document`'s root through `context` as `user`
// (bound with its read hold), without database connections: the context
// opens them itself. The reply's text is appended to `text`. Answers the
// run's result.
inline bool RunFirstChildAs(AppContext& context, UserEntry& user, const QDomDocument& document,
                            NSquemot::GeneralLog& log, std::string& text) {
  NSquemot::Buffer reply;
  NSquemot::RequestContext caller(nullptr);
  user.LockRead();
  caller.user_entry = &user;
  caller.flags |= NSquemot::kContextHoldsUser;
  std::unique_ptr<ServerDatabase> main;
  std::unique_ptr<LogonDatabase> query;
  std::unique_ptr<ServerDatabase> archive;
  RequestFrame frame(context, {}, reply, caller, &main, &query, &archive, log);
  const bool ran = context.RunActionsOfFirstChild(document, frame);
  reply.MoveToStdString(text);
  return ran;
}

class UserRequestRun {
 public:
  UserRequestRun() : users_(BuiltTable({HandRow(7, u"eva", 1)})), eva(users_->FindByKey(7)) {}

  // Runs the first child of `request` without database connections; the
  // reply's text goes to `text`. Answers the run's result.
  bool Run(AppContext& context, const QString& request, NSquemot::GeneralLog& log, std::string& text) {
    QDomDocument document;
    if (eva == nullptr || !document.setContent(request)) {
      ADD_FAILURE() << "no user or the request does not parse";
      return false;
    }
    return RunFirstChildAs(context, *eva, document, log, text);
  }

 private:
  std::unique_ptr<UserTable> users_;

 public:
  UserEntry* const eva;
};

}  // namespace vantorel::test_support
