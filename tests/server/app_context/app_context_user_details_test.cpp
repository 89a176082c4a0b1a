// The application context's get-user handlers over its own users cache and
// main database.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app_context_fixture.h"
#include "foundation/buffer/buffer.h"
#include "users/user_details_fixture.h"

namespace vantorel {
namespace {

TEST(AppContextUserDetails, CachedUsersComeFromTheUsersCacheAndOthersNeedTheMainDatabase) {
  test_support::AppContextWorld world;
  test_support::DetailedUser anna;
  anna.key = 5;
  anna.texts = test_support::DetailTexts(u"anna", u"a-");
  world.context->user_manager().ReplaceTable(test_support::DetailedTable({anna}));
  const UserEntry* caller = world.context->user_manager().FindUserByKey(5);
  ASSERT_NE(caller, nullptr);

  NSquemot::Buffer reply;
  ASSERT_TRUE(world.context->WriteUserDetails(world.log, reply, 5, caller, std::nullopt, nullptr, std::nullopt));
  const std::string own = test_support::BufferText(reply);
  EXPECT_EQ(own.rfind(R"(<user-details type="ok" id="5" userid="anna" name="a-name")", 0), 0U) << own;
  EXPECT_NE(own.find(R"(lang="a-cs" valid="true" live="false" r_admin="false")"), std::string::npos) << own;

  ASSERT_TRUE(world.context->WriteUserDetails(world.log, reply, 9, caller, std::nullopt, nullptr, std::nullopt));
  EXPECT_EQ(test_support::BufferText(reply), R"(<user-details type="error" id="9" detail="Nenalezen"/>)");
  // Without an instance there is no main database to look in.
  std::unique_ptr<ServerDatabase> main;
  EXPECT_FALSE(world.context->WriteUserDetails(world.log, reply, 9, caller, std::nullopt, &main, std::nullopt));
  EXPECT_EQ(test_support::BufferText(reply), "");

  // Users that are no array rows keep no document keys of their own.
  int64_t record_key = 0;
  ASSERT_TRUE(world.context->GetUserRecordKey(world.log, 9, main, record_key));
  EXPECT_EQ(record_key, 9);
}

}  // namespace
}  // namespace vantorel
