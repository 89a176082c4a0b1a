// Change XML saved end to end through the context's save-document on a
// prepared instance of the canonical definitions: the replies and the rows
// of both databases, and a refused save that asks for the reload of the users it
// mirrored.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "instance_preparation_live.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

using SaveDocumentLive = InstancePreparationLive;

// Three requests run in sequence, and a later one is built from keys that an earlier one stored:
// the customer's pdk goes into the invoice's fdk, then the two item psk values go into the request
// that edits them. Reordering the steps breaks this chain.
TEST_F(SaveDocumentLive, ANewInvoiceOfASavedCustomerThenAChangedAndADeletedItem) {
  test_support::InstanceWorld world{{"Alpha"}};
  // ASSERT_TRUE inside the lambda returns from the lambda alone, so this flag, set on its last
  // line, shows that the body ran to the end.
  bool saved = false;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    std::string reply;
    ASSERT_TRUE(RunDocumentRequest(context, 1, true,
                                   "<save-document><customer dkey='#c'><name changed='true'>Nova</name></customer>"
                                   "</save-document>",
                                   reply))
        << reply;
    // One customer exists at this point, so the query needs no WHERE clause to find the key
    // generated for '#c'.
    const std::string customer = QueryText(*main, u"SELECT pdk::text FROM rt_customer");
    // The customer is named by its stored key, while the invoice and both items carry '#' keys and
    // so become new rows.
    ASSERT_TRUE(RunDocumentRequest(context, 1, true,
                                   "<save-document><invoice dkey='#1'><kind changed='true'>invoice</kind>"
                                   "<customer fdk='" +
                                       customer +
                                       "' change-key='true'/>"
                                       "<items><item skey='#a'><description changed='true'>a</description></item>"
                                       "<item skey='#b'><description changed='true'>b</description></item></items>"
                                       "</invoice></save-document>",
                                   reply))
        << reply;
    // The reply is searched as well as the result, since an error element for a document would
    // show up here.
    EXPECT_EQ(reply.find("type=\"error\""), std::string::npos) << reply;
    // The customer count stays at 1 because the invoice refers to the existing row; a 2 would mean
    // that the link had created another customer.
    for (Database* database : {main.get(), archive.get()}) {
      EXPECT_EQ(QueryInt(*database, u"SELECT count(*) FROM rt_invoice"), 1);
      EXPECT_EQ(QueryInt(*database, u"SELECT count(*) FROM rt_customer"), 1);
      EXPECT_EQ(QueryInt(*database, u"SELECT count(*) FROM rt_invoice_items"), 2);
    }
    // The counts above would also hold for an invoice without a customer, so the join checks fdk1
    // itself.
    EXPECT_EQ(QueryInt(*main, u"SELECT count(*) FROM rt_invoice i JOIN rt_customer c ON i.fdk1 = c.pdk"), 1)
        << "the invoice links the customer";

    const std::string dkey = QueryText(*main, u"SELECT pdk::text FROM rt_invoice");
    // The items' real keys are generated by the save, so they are looked up by the descriptions
    // sent with '#a' and '#b'.
    const std::string a = QueryText(*main, u"SELECT psk::text FROM rt_invoice_items WHERE description = 'a'");
    const std::string b = QueryText(*main, u"SELECT psk::text FROM rt_invoice_items WHERE description = 'b'");
    ASSERT_TRUE(RunDocumentRequest(context, 1, true,
                                   "<save-document><invoice dkey='" + dkey + "'><items><item skey='" + a +
                                       "'><description changed='true'>a2</description></item><item skey='" + b +
                                       "' deleted='true'/></items></invoice></save-document>",
                                   reply));
    EXPECT_EQ(reply.find("type=\"error\""), std::string::npos) << reply;
    // The changed text must sit under the same psk in both databases, which shows an update of the
    // item and not a replacement. The key is plain digits, so widening it char by char gives valid
    // UTF-16.
    for (Database* database : {main.get(), archive.get()}) {
      EXPECT_EQ(QueryInt(*database, u"SELECT count(*) FROM rt_invoice_items WHERE description = 'a2' AND psk = " +
                                        std::u16string(a.begin(), a.end())),
                1);
    }
    // Deleting an item keeps its row in main and sets __deleted__, so a plain row count would
    // still include it.
    EXPECT_EQ(QueryInt(*main, u"SELECT count(*) FROM rt_invoice_items WHERE description = 'b' AND __deleted__"), 1);
    saved = true;
  })) << Lines(world.log.captured);
  EXPECT_TRUE(saved);
}

// Both documents are new in one request, and the invoice's fdk1 needs the pdk that the customer
// receives. The second case has no change inside the customer element, yet a row must still be
// created for the link to point at.
TEST_F(SaveDocumentLive, ANewCustomerMadeInsideANewInvoiceIsWrittenBeforeIt) {
  struct Case {
    const char* name;
    std::string customer;  // the invoice's customer element
    std::u16string stored_name;
  };
  const Case cases[] = {
      // The company number is unique: the customer without changes keeps
      // the empty one.
      {"with a changed name",
       "<customer fdk='#c'><name changed='true'>Nova</name><company_no changed='true'>C1</company_no></customer>",
       u"Nova"},
      {"with no change below it", "<customer fdk='#c'/>", u""},
  };
  test_support::InstanceWorld world{{"Alpha"}};
  int saved = 0;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Both cases share one instance, so the second starts with the customer left by the first;
      // the expected count is therefore relative.
      const long customers_before = QueryInt(*main, u"SELECT count(*) FROM rt_customer");
      std::string reply;
      // Both cases send the same '#1' and '#c', and both must still create new rows: a '#' key
      // stands for a new document within its own request.
      EXPECT_TRUE(RunDocumentRequest(context, 1, true,
                                     "<save-document><invoice dkey='#1'><kind changed='true'>invoice</kind>" +
                                         c.customer + "</invoice></save-document>",
                                     reply))
          << reply;
      EXPECT_EQ(reply.find("type=\"error\""), std::string::npos) << reply;
      // The newest invoice links the newest customer, in both databases.
      for (Database* database : {main.get(), archive.get()}) {
        // The archive is compared with the count taken from main, so this also requires the two
        // databases to hold the same number of customers.
        EXPECT_EQ(QueryInt(*database, u"SELECT count(*) FROM rt_customer"), customers_before + 1);
      }
      // The highest pdk on each side picks the rows of this case, which relies on keys growing.
      // The coalesce lets a NULL name match the empty stored_name of the second case.
      EXPECT_EQ(QueryInt(*main,
                         u"SELECT count(*) FROM rt_invoice i JOIN rt_customer c ON i.fdk1 = c.pdk "
                         u"WHERE i.pdk = (SELECT max(pdk) FROM rt_invoice) AND c.pdk = (SELECT max(pdk) FROM "
                         u"rt_customer) AND coalesce(c.name, '') = '" +
                             c.stored_name + u"'"),
                1)
          << "the invoice links the new customer";
      ++saved;
    }
  })) << Lines(world.log.captured);
  // The number must follow the length of the cases array; a lambda that ended early would leave it
  // lower.
  EXPECT_EQ(saved, 2);
}

TEST_F(SaveDocumentLive, RightsRefusedByATriggerAreNotStoredAndTheUsersAreReloaded) {
  test_support::InstanceWorld world{{"Alpha"}};
  bool refused = false;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    // The trigger raises on an UPDATE of rt_users, so the save gets as far as the database before
    // it fails. The function is created first because the trigger refers to it.
    for (const char16_t* sql :
         {u"CREATE FUNCTION vt_veto() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'vetoed'; END$$",
          u"CREATE TRIGGER vt_veto BEFORE UPDATE ON rt_users FOR EACH ROW EXECUTE FUNCTION vt_veto()"}) {
      ASSERT_TRUE(main->ExecDirect(nullptr, sql));
      ASSERT_TRUE(main->ResetStatement(nullptr, false));
    }
    // A NULL p_admin fails the condition and counts as not admin.
    const auto stored_admin = [&] {
      return QueryInt(*main, u"SELECT count(*) FROM rt_users WHERE pdk = 0 AND p_admin") == 1;
    };
    // The request sends the opposite of the stored value, false for a stored true, so it carries a
    // real change whatever the prepared user holds.
    const bool before = stored_admin();
    // Without this precondition, a reload already pending would satisfy the final check without
    // the refused save.
    ASSERT_FALSE(context.user_manager().IsReloading());
    std::string reply;
    // The first literal is wrapped in std::string because the conditional yields a const char*,
    // and two such pointers can't be added.
    EXPECT_FALSE(RunDocumentRequest(context, 1, true,
                                    std::string("<save-document><users dkey='0'><rights><admin changed='true'>") +
                                        (before ? "false" : "true") + "</admin></rights></users></save-document>",
                                    reply));
    EXPECT_NE(reply.find("detail=\"Pri ukladani doslo k chybe.\""), std::string::npos) << reply;
    EXPECT_EQ(stored_admin(), before);
    // The mirrored change went with the rollback: the request asked for
    // the reload of the users, which the instance's idle pass serves.
    EXPECT_TRUE(context.user_manager().IsReloading());
    refused = true;
  })) << Lines(world.log.captured);
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace vantorel
