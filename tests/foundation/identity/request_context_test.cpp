// The request context's reset and role choice, with test users whose lock
// words show every hold taken and given back.
#include "foundation/identity/request_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <vector>

namespace NSquemot {
namespace {

class TestLockWords final : public LockWords {};

// A user whose answers the test fixes. MayImpersonate compares addresses, so another user with the
// same roles does not count; picked_from is mutable because PickRole is const yet has to record
// the lists it is given.
class TestUser final : public BoundUser {
 public:
  explicit TestUser(uint16_t default_role, uint16_t picked = 0) : default_role_(default_role), picked_(picked) {}
  ReadHoldable& EntryLockWords() override { return words; }
  uint16_t DefaultRole() const override { return default_role_; }
  uint16_t PickRole(const QString& roles) const override {
    picked_from.push_back(roles);
    return picked_;
  }
  bool MayImpersonate(const BoundUser& other) const override { return impersonable.contains(&other); }

  TestLockWords words;
  std::set<const BoundUser*> impersonable;
  mutable std::vector<QString> picked_from;

 private:
  uint16_t default_role_;
  uint16_t picked_;
};

// A context bound the way the users subsystem binds: read holds on the user
// cache and the user, flag bit 1.
void Bind(RequestContext& context, TestUser& user) {
  context.user_manager->LockRead();
  user.words.LockRead();
  context.user_entry = &user;
  // Reset and the destructor go by kContextHoldsUser, not by user_entry: without this bit the two
  // holds taken above would stay behind. The bits are added with |= so that flags set earlier
  // survive.
  context.flags |= kContextAuthenticationTried | kContextHoldsUser;
}

std::unique_ptr<char[]> Text(const char* text) {
  auto copy = std::make_unique<char[]>(std::strlen(text) + 1);
  std::strcpy(copy.get(), text);
  return copy;
}

// SelectRole goes through the comma list from the left and takes the first number that is the
// current role or in role_set. In 3,x,7,5 the 3 is neither and x is no number, so 7 wins although
// the current role 5 follows. If nothing qualifies, the current role is kept.
TEST(RequestContext, SelectRoleAsATable) {
  struct Case {
    const char* label;
    uint16_t current;
    std::set<uint16_t> switchable;
    bool bound;
    const char* list;
    uint16_t expected;
  };
  // 65543 is 65536 + 7, so a parser that cut it to 16 bits would find the switchable 7; the
  // expected 5 shows that it is refused. The 42 of the picking row is neither in the list nor in
  // role_set: the user's answer is taken as it comes.
  const Case cases[] = {
      {"a switchable role after a skipped part", 5, {7}, true, "3,x,7,5", 7},
      {"the current role itself", 5, {7}, true, "3,5,7", 5},
      {"nothing listed qualifies", 5, {7}, true, "3,4", 5},
      {"an empty list", 5, {7}, true, "", 5},
      {"empty parts, signs, spaces and overflow are no numbers", 5, {7}, true, ",+7, 7,65543,3", 5},
      {"no current role: the user picks", 0, {7}, true, "3,7", 42},
      {"no current role and nobody bound", 0, {7}, false, "3,7", 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    TestLockWords users;
    TestUser user(0, 42);
    RequestContext context(&users);
    if (test.bound) Bind(context, user);
    context.current_role = test.current;
    context.role_set.insert(test.switchable.begin(), test.switchable.end());
    EXPECT_EQ(context.SelectRole(QString::fromLatin1(test.list)), test.expected);
    if (test.current == 0 && test.bound) {
      // Equality with a one-element vector checks two things: PickRole ran once, and it got the
      // whole list as text rather than the numbers that qualified.
      EXPECT_EQ(user.picked_from, std::vector<QString>{QStringLiteral("3,7")});
    }
  }
}

// CurrentRole settles current_role from role_set and returns the address of that field, or null
// for an empty set, in which case the field is left alone. The bound user's default role wins if
// the set holds it; with the set {3} and default 4 the answer is 3.
TEST(RequestContext, CurrentRoleAndImpersonationAsATable) {
  struct Case {
    const char* label;
    std::optional<uint16_t> default_role;  // none: nobody bound
    std::vector<uint16_t> roles;
    bool answers_address;
    uint16_t current;  // afterwards (starts at 9)
  };
  const Case cases[] = {
      {"empty set: null, role unchanged", 4, {}, false, 9},
      {"the default role when the set holds it", 4, {3, 4}, true, 4},
      {"the set's only role when it lacks the default", 4, {3}, true, 3},
      {"nobody bound: the set's only role", std::nullopt, {3}, true, 3},
      {"nobody bound, empty set", std::nullopt, {}, false, 9},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    TestLockWords users;
    TestUser user(test.default_role.value_or(0));
    TestUser other(0);
    RequestContext context(&users);
    if (test.default_role.has_value()) Bind(context, user);
    // 9 is in none of the sets, so finding it afterwards means nothing was written, and finding 3
    // or 4 means the old value was replaced.
    context.current_role = 9;
    context.role_set.insert(test.roles.begin(), test.roles.end());
    uint16_t* answer = context.CurrentRole();
    EXPECT_EQ(answer, test.answers_address ? &context.current_role : nullptr);
    EXPECT_EQ(context.current_role, test.current);

    // The first answer is false in every row, as no user is listed yet. After the insert it turns
    // true where a user is bound; an unbound context goes on refusing.
    EXPECT_FALSE(context.MayImpersonate(other));
    user.impersonable.insert(&other);
    EXPECT_EQ(context.MayImpersonate(other), test.default_role.has_value());
  }
}

TEST(RequestContext, ResetReleasesEachHoldOnceAndKeepsTheUsersCacheAndRoleSet) {
  TestLockWords users;
  TestLockWords session;
  TestUser user(3);
  RequestContext context(&users);
  const RoleSet* role_set = &context.role_set;
  Bind(context, user);
  session.LockRead();
  context.session = &session;
  context.login_name = std::make_unique<char16_t[]>(4);
  context.password_or_token.SetPassword(u"secret");
  context.password_length = 6;
  context.basic_name = Text("name");
  context.basic_password = Text("pw");
  context.session_id = 77;
  context.flags |= kContextHasSessionId;
  context.flags2 = kContextImpersonating;
  context.impersonator_id = 12;
  context.current_role = 3;
  context.role_set = {3, 4};
  context.authentication_source = 1;
  context.authentication_kind = 2;
  // Proves that a hold exists before Reset; otherwise the zeros below could pass with nothing ever
  // taken.
  ASSERT_EQ(users.ReaderCounter(), 2);

  // The second round resets a context that is already empty. The counters must stay at 0, so the
  // first Reset has to forget the pointers and flags it released by.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    context.Reset();
    EXPECT_EQ(users.ReaderCounter(), 0);
    EXPECT_EQ(user.words.ReaderCounter(), 0);
    EXPECT_EQ(session.ReaderCounter(), 0);
    EXPECT_EQ(context.user_manager, &users);
    EXPECT_EQ(&context.role_set, role_set);
    EXPECT_TRUE(context.role_set.empty());
    EXPECT_EQ(context.login_name, nullptr);
    EXPECT_TRUE(context.password_or_token.IsNull());
    EXPECT_EQ(context.basic_name, nullptr);
    EXPECT_EQ(context.basic_password, nullptr);
    EXPECT_EQ(context.password_length, 6);  // read only with a password
    EXPECT_EQ(context.session, nullptr);
    EXPECT_EQ(context.user_entry, nullptr);
    EXPECT_FALSE(context.HasUser());
    EXPECT_FALSE(context.IsImpersonating());
    EXPECT_EQ(context.flags, 0);
    EXPECT_EQ(context.session_id, 0u);
    EXPECT_EQ(context.impersonator_id, 0u);
    EXPECT_EQ(context.current_role, 0);
    EXPECT_EQ(context.authentication_source, 0);
    EXPECT_EQ(context.authentication_kind, 0);
  }
}

TEST(RequestContext, AUserLeftByAFailedBindingHoldsNothingToRelease) {
  TestLockWords users;
  TestUser user(3);
  {
    RequestContext context(&users);
    context.user_entry = &user;  // bit 1 never set: no holds were taken
    context.flags = kContextAuthenticationTried;
    context.Reset();
    EXPECT_EQ(context.user_entry, nullptr);
  }
  EXPECT_EQ(users.ReaderCounter(), 0);
  EXPECT_EQ(user.words.ReaderCounter(), 0);
}

TEST(RequestContext, TheDestructorReleasesWhatIsHeld) {
  TestLockWords users;
  TestUser user(3);
  {
    // The user and the lock words are declared outside the block because the destructor still
    // reaches them through the context.
    RequestContext context(&users);
    Bind(context, user);
  }
  EXPECT_EQ(users.ReaderCounter(), 0);
  EXPECT_EQ(user.words.ReaderCounter(), 0);
}

}  // namespace
}  // namespace NSquemot

namespace NSquemot {
namespace {

// The impersonation accessors read flags-2 bit 0, never the id alone: a
// left-over id of a context that does not impersonate is no impersonator.
TEST(RequestContext, ImpersonatorAccessorsFollowTheImpersonationBit) {
  struct Case {
    uint8_t flags2;
    uint64_t id;
    bool impersonating;
  };
  for (const Case& c : {Case{0, 0, false}, Case{0, 42, false}, Case{kContextImpersonating, 42, true}}) {
    SCOPED_TRACE(c.id);
    RequestContext context(nullptr);
    context.flags2 = c.flags2;
    context.impersonator_id = c.id;
    EXPECT_EQ(context.IsImpersonating(), c.impersonating);
    // The plain accessor returns the stored id whatever the bit says, 42 in the second row too;
    // the pointer form below is the one that answers null without the bit.
    EXPECT_EQ(context.ImpersonatorId(), c.id);
    if (c.impersonating) {
      ASSERT_NE(context.ImpersonatorIdIfAny(), nullptr);
      EXPECT_EQ(*context.ImpersonatorIdIfAny(), c.id);
    } else {
      EXPECT_EQ(context.ImpersonatorIdIfAny(), nullptr);
    }
  }
}

// The secret holds one kind at a time; setting the other kind replaces it.
TEST(RequestContext, PasswordOrTokenHoldsOneKind) {
  PasswordOrToken secret;
  EXPECT_TRUE(secret.IsNull());
  secret.SetPassword(u"heslo");
  EXPECT_TRUE(secret.IsPassword());
  EXPECT_EQ(secret.Password(), u"heslo");
  // Asking for the kind that is not held gives empty text instead of failing, so emptiness alone
  // does not tell which kind is held.
  EXPECT_TRUE(secret.Token().empty());
  secret.SetToken("abc.def");
  EXPECT_TRUE(secret.IsToken());
  EXPECT_EQ(secret.Token(), "abc.def");
  EXPECT_TRUE(secret.Password().empty());
  secret.Reset();
  EXPECT_TRUE(secret.IsNull());
}

}  // namespace
}  // namespace NSquemot
