#pragma once
// The run-action workers' users from a test's user table: a bound user is
// held for reading as the instance's binding holds it.
#include "actions/run_action/run_action_nodes.h"
#include "foundation/identity/request_context.h"
#include "users/user_table.h"

namespace vantorel::test_support {

class TableRunActionUsers final : public RunActionUsers {
 public:
  explicit TableRunActionUsers(UserTable& table) : table_(table) {}
  bool BindRunActionUser(NSquemot::RequestContext& context, int64_t user_key) override {
    UserEntry* entry = table_.FindByKey(user_key);
    if (entry == nullptr) return false;
    entry->LockRead();
    context.user_entry = entry;
    context.flags |= NSquemot::kContextHoldsUser;
    return true;
  }

 private:
  UserTable& table_;
};

}  // namespace vantorel::test_support
