#pragma once
// One request of the actions route through an application context, run as
// the system user (key 0, of a table of its own) on connections that stay
// open between requests, as an HTTP worker's do: the benchmarks that measure
// actions through a prepared instance.
#include <QDomDocument>
#include <QString>
#include <memory>
#include <string>

#include "instance_preparation_live.h"
#include "user_fakes.h"

namespace vantorel {

class BenchContextCaller {
 public:
  // `admin`: the system user holds the administrator right.
  explicit BenchContextCaller(bool admin) : users_(test_support::FillTable({test_support::HandRow(0, u"system", 1)})) {
    if (admin) users_->columns().rights[kRightAdmin][0] = 1;
    users_->BuildEntries(3, {}, {});
    user_ = users_->FindByKey(0);
  }

  // Whether the request ran and no reply element answered an error.
  [[nodiscard]] bool Run(AppContext& context, const QDomDocument& request) {
    if (user_ == nullptr) return false;
    NSquemot::Buffer reply;
    NSquemot::RequestContext caller(nullptr);
    user_->LockRead();
    caller.user_entry = user_;
    caller.flags |= NSquemot::kContextHoldsUser;
    RequestFrame frame(context, {}, reply, caller, &main_, &query_, &archive_, log_);
    const bool ran = context.RunActionsOfFirstChild(request, frame);
    // The move appends: without the clear every run would search the
    // replies of all the runs before it.
    text_.clear();
    reply.MoveToStdString(text_);
    return ran && text_.find("type=\"error\"") == std::string::npos &&
           text_.find("status=\"error\"") == std::string::npos;
  }

  const std::string& reply() const { return text_; }

 private:
  std::unique_ptr<UserTable> users_;
  UserEntry* user_ = nullptr;
  std::unique_ptr<ServerDatabase> main_;
  std::unique_ptr<LogonDatabase> query_;
  std::unique_ptr<ServerDatabase> archive_;
  test_support::CapturedLog log_;
  std::string text_;
};

// `request` wrapped in a root element, parsed.
inline QDomDocument ParsedBenchRequest(const std::string& request) {
  QDomDocument document;
  (void)document.setContent(QString::fromStdString("<r>" + request + "</r>"));
  return document;
}

}  // namespace vantorel
