#pragma once
// The lock procedures' fixture: calls of prlock, prunlock and prlockstatus
// on one lock id.
#include <optional>
#include <string>
#include <string_view>

#include "system_procedures/live_family_procedures.h"

namespace vantorel::test_support {

class LiveLocks : public test_support::LiveFamilyProcedures {
 protected:
  static Arguments LockArguments(std::optional<int64_t> user, std::u16string_view text, std::optional<int32_t> till) {
    Arguments arguments;
    arguments.BigInt(user).BigInt(kLockId).Text(text).Int(till);
    return arguments;
  }

  int32_t Lock(std::optional<int64_t> user, std::u16string_view text, std::optional<int32_t> till = 600) {
    const Answer answer = Call(LockRoutine(), LockArguments(user, text, till));
    EXPECT_TRUE(answer.ok) << Joined(log_);
    return answer.status;
  }

  int32_t Unlock(std::optional<int64_t> user, std::u16string_view text) {
    Arguments arguments;
    arguments.BigInt(user).BigInt(kLockId).Text(text);
    const Answer answer = Call(UnlockRoutine(), arguments);
    EXPECT_TRUE(answer.ok) << Joined(log_);
    return answer.status;
  }

  // The live lock of the text: its holder and its expiry, or no row.
  test_support::Rows Status(std::u16string_view text) {
    Arguments arguments;
    arguments.BigInt(kLockId).Text(text);
    const Answer answer = Call(LockStatusRoutine(), arguments);
    EXPECT_TRUE(answer.ok) << Joined(log_);
    EXPECT_EQ(answer.status, 0);
    return answer.sets.size() == 1 ? answer.sets[0] : test_support::Rows{{"no set"}};
  }

  static constexpr int64_t kLockId = 7;
};

}  // namespace vantorel::test_support
