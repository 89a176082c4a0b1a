// Change XML applied to a saved user of the canonical users register (its
// users installed on the live server and loaded into a users cache that the
// applying thread read-holds, as a bound request does): what each change
// leaves in the cached entry, a reload asked for when another thread holds
// the entry, and the entry free again after every apply, failed or not.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "canonical_users.h"
#include "captured_log.h"
#include "definitions/definition_references.h"
#include "definitions/nodes/array_definition.h"
#include "documents/change/change_messages.h"
#include "documents/change/change_transaction.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "documents/save/save_outputs.h"
#include "foundation/identity/request_context.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

// Adds nothing to its base; it gives these tests a suite name of their own.
class ApplyChangeCanonicalUsers : public test_support::CanonicalUsers {};

// The fixture's context with the definitions' password digest, which
// CheckPassword needs.
class ApplyUsersContext : public test_support::FakeUserContext {
 public:
  // The base's values are copied once, here, so the fixture's context has to be filled before this
  // object is built.
  ApplyUsersContext(const test_support::FakeUserContext& base, NSquemot::DigestType digest) : digest_(digest) {
    role_count = base.role_count;
    lengths = base.lengths;
    digest_size = base.digest_size;
    add_roles = base.add_roles;
    web = base.web;
    mail = base.mail;
    log = base.log;
    main = base.main;
  }
  NSquemot::DigestType UsersPasswordDigest() const override { return digest_; }

 private:
  NSquemot::DigestType digest_;
};

// These keys must match the rows that AddUsers inserts below: 5 is anna, whose entry is changed,
// and 6 is admin, who makes the change.
constexpr int64_t kApplyAnna = 5;
constexpr int64_t kApplyCaller = 6;

// A second thread makes the attempt because the question is whether the calling thread has let go.
// Success is undone at once, and join comes before the result is read.
bool ApplyEntryFreeForAnotherThread(UserEntry& entry) {
  std::atomic<bool> taken{false};
  std::thread other([&] {
    if (entry.TryLockWrite()) {
      taken = true;
      (void)entry.UnlockWrite();
    }
  });
  other.join();
  return taken.load();
}

bool ApplyPasswordChecks(UserManager& users, const std::u16string& login, const std::u16string& secret) {
  NSquemot::RequestContext request(nullptr);
  // make_unique fills the array with zeros, so the one extra element is the terminator that copy
  // does not write.
  request.login_name = std::make_unique<char16_t[]>(login.size() + 1);
  std::copy(login.begin(), login.end(), request.login_name.get());
  request.password_or_token.SetPassword(secret);
  return users.CheckPassword(request);
}

TEST_F(ApplyChangeCanonicalUsers, AnAppliedChangeLandsInTheHeldEntryOrAsksForAReload) {
  using Check = std::function<void(UserManager&, UserEntry&)>;
  // Longer than the column: 130 characters go in and the case expects the first 100 in the entry.
  const std::string long_name(130, 'n');
  struct Case {
    const char* name;
    std::string xml;  // inside the users element
    bool other_thread_holds;
    bool applied;
    bool reload;
    uint32_t message;  // 0: none
    Check check;
  };
  const Case cases[] = {
      {"a right", "<rights><admin changed='true'>true</admin></rights>", false, true, false, 0,
       [](UserManager&, UserEntry& e) { EXPECT_TRUE(e.HasRight(kRightAdmin)); }},
      {"the role", "<role changed='true'>3</role>", false, true, false, 0,
       [](UserManager&, UserEntry& e) { EXPECT_EQ(e.role(), 3); }},
      {"a text cut to its column", "<displayname changed='true'>" + long_name + "</displayname>", false, true, false, 0,
       [&](UserManager&, UserEntry& e) { EXPECT_EQ(e.Text(UserText::kDisplayName), std::u16string(100, u'n')); }},
      {"the login name re-filed", "<userid changed='true'>Annabel</userid>", false, true, false, 0,
       [](UserManager& users, UserEntry& e) {
         // The change writes Annabel, yet the entry is looked up in lower case; the old name must
         // lead nowhere.
         EXPECT_EQ(users.FindByLoginName(u"annabel"), &e);
         EXPECT_EQ(users.FindByLoginName(u"anna"), nullptr);
       }},
      {"the password", "<password changed='true'>s3cret</password>", false, true, false, 0,
       [](UserManager& users, UserEntry&) {
         users.UnlockRead();  // the check binds with holds of its own
         EXPECT_TRUE(ApplyPasswordChecks(users, u"anna", u"s3cret"));
         EXPECT_FALSE(ApplyPasswordChecks(users, u"anna", u"other"));
         // Takes the hold back, since the end of the loop releases one.
         users.LockRead();
       }},
      {"an additional role row", "<roles><role skey='#1'><number changed='true'>2</number></role></roles>", false, true,
       false, 0, [](UserManager&, UserEntry& e) { EXPECT_EQ(e.additional_roles, (std::unordered_set<uint16_t>{2})); }},
      {"the entry held by another thread", "<role changed='true'>3</role>", true, true, true, 0,
       [](UserManager&, UserEntry& e) { EXPECT_EQ(e.role(), 1); }},
      {"an unparsable role", "<role changed='true'>three</role>", false, false, false, kMsgChangeValueType,
       [](UserManager&, UserEntry& e) { EXPECT_EQ(e.role(), 1); }},
  };
  const DefinitionContext& definitions = test_support::SharedUsersInstallation::Current()->definitions();
  DocumentType* users_type = definitions.FindDocumentType(u"users");
  ASSERT_NE(users_type, nullptr);
  const ArrayDefinition* area = definitions.references().Array(ReferencedArray::kUsersArea);
  ASSERT_NE(area, nullptr);
  // Runs once; each case loads a fresh UserManager from these rows, which is why role 1 is
  // expected again after an earlier case set it to 3.
  AddUsers({ReferencedField::kUserId, ReferencedField::kDisplayName, ReferencedField::kRole},
           {u"5, 'anna', 'Anna', 1", u"6, 'admin', 'Admin', 1"});
  ApplyUsersContext users_context(context_, definitions.settings().password_hash);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserManager users(users_context);
    ASSERT_TRUE(users.Load(log_, db_)) << test_support::Joined(log_);
    users.LockRead();  // as a bound request holds it
    UserEntry& anna = *users.FindUserByKey(kApplyAnna);

    std::atomic<bool> holding{false};
    std::atomic<bool> done{false};
    std::thread other;
    // The wait on holding makes sure the other thread has the entry before the apply begins. That
    // thread then keeps it until done is set, so the apply cannot get it and must ask for a
    // reload.
    if (c.other_thread_holds) {
      other = std::thread([&] {
        anna.LockWrite();
        holding = true;
        while (!done.load()) std::this_thread::yield();
        (void)anna.UnlockWrite();
      });
      while (!holding.load()) std::this_thread::yield();
    }

    // Anna's document as a load leaves it: saved, write-held by this thread.
    DocumentCache cache(*users_type);
    Document& document = Document::CreateNew(cache);
    DocumentItem& item = *document.current_item();
    // Giving the new document Anna's key ties it to her cached entry, and ClearChanged makes it
    // count as a saved user instead of a new one.
    item.root_record().Value(*area->key_field)->SetInt64(kApplyAnna);
    item.ClearChanged();

    QDomDocument dom;
    (void)dom.setContent(QString::fromStdString("<user>" + c.xml + "</user>"));
    SaveOutputs outputs;
    ChangeTransaction transaction(outputs, nullptr);
    ChangeRequestEffects effects;
    ChangeArguments arguments{transaction, effects};
    arguments.role = 1;
    arguments.user_key = kApplyCaller;
    test_support::CapturedLog request_log;
    // Both logs go to one capture, so a message is seen whichever of them receives it.
    arguments.log = &request_log;
    arguments.instance_log = &request_log;
    arguments.users = &users;
    EXPECT_EQ(item.root_record().ApplyChangeXml(dom.documentElement(), arguments, nullptr), c.applied)
        << test_support::Joined(request_log);
    EXPECT_EQ(effects.reload_users, c.reload);
    // Two-sided: the message must be there for the unparsable role and absent in the other cases.
    EXPECT_EQ(!request_log.Texts(kMsgChangeValueType).empty(), c.message == kMsgChangeValueType);
    // Lets the holding thread go before the check reads the entry; without this, join would wait
    // for ever.
    done = true;
    if (other.joinable()) other.join();
    c.check(users, anna);
    // Tested after the failed apply as well, and only once the other thread has ended, so a hold
    // found here would be the apply's own.
    EXPECT_TRUE(ApplyEntryFreeForAnotherThread(anna));

    (void)item.UnlockWrite();
    (void)document.UnlockWrite();
    // Undoes CreateNew by hand in the order HeldDocument uses: item, document, then pin. The read
    // hold on the users goes last because anna is used under it.
    document.Unpin();
    users.UnlockRead();
  }
}

}  // namespace
}  // namespace vantorel
