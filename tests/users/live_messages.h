#pragma once
// Internal messages on the live server: the canonical installation with
// three users (0 the system, 5 anna, 6 bob), anna's message queue, a fixed
// clock, and connections of their own for the code that opens or breaks
// one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "canonical_users.h"
#include "database/server_database.h"
#include "foundation/buffer/buffer.h"
#include "users/message_cache.h"

namespace vantorel::test_support {

// 2026-01-02 03:04:05.006 UTC.
inline constexpr int64_t kMessageClockMs = 1767323045006;

class LiveMessages : public CanonicalUsers {
 protected:
  void SetUp() override {
    CanonicalUsers::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    AddUsers({ReferencedField::kUserId, ReferencedField::kRole}, {u"5, 'anna', 1", u"6, 'bob', 1"});
    context_.fixed_now_ms = kMessageClockMs;
    anna_ = std::make_unique<MessageCache>(5, context_);
  }

  // A connection of its own to this test's database.
  std::unique_ptr<ServerDatabase> Connection() {
    auto connection = std::make_unique<ServerDatabase>(scratch_params_, name_.c_str(), nullptr);
    EXPECT_TRUE(connection->IsConnected());
    return connection;
  }

  long Count(const std::u16string& condition) {
    return QueryInt(db_, (u"SELECT count(*)::integer FROM messages WHERE " + condition).c_str());
  }

  std::unique_ptr<MessageCache> anna_;
};

}  // namespace vantorel::test_support
