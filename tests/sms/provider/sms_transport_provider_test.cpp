// The option text of a transport provider.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "database/database.h"
#include "sms/sms_spooler.h"
#include "spool/sms_test_provider.h"

namespace vantorel {
namespace {

// Runs option texts through Configure on a fresh provider and reads the outcome back through its
// getters. A table drives the first test: each row pairs a text with the complete state expected
// afterwards, so a key that disturbs another field fails too. The other tests cover a length that
// cuts the text short, the pass count that Close resets, and the id that stays put once a store
// has registered the provider.
struct ProviderConfigureCase {
  const char* what;
  const char* text;  // null: no text at all
  bool delete_from_source;
  bool keep_alive;
  bool reset_on_error;
  // No value means Name() must return null, not an empty name.
  std::optional<std::u16string> name;
  uint8_t max_attempts;
  int64_t id;
};

TEST(SmsTransportProviderConfigure, KeysAndTheirValues) {
  constexpr int64_t kUnset = SMSTransportProvider::kUnsetId;
  const ProviderConfigureCase cases[] = {
      {"no text", nullptr, true, true, true, std::nullopt, 3, kUnset},
      {"an empty text", "", true, true, true, std::nullopt, 3, kUnset},
      {"KEEP_ALIVE: FALSE keeps it on", "KEEP_ALIVE: FALSE\n", true, true, true, std::nullopt, 3, kUnset},
      {"KEEP_ALIVE: TRUE turns it off", "KEEP_ALIVE: TRUE\n", true, false, true, std::nullopt, 3, kUnset},
      {"KEEP_ALIVE: NO turns it off", "keep_alive:no\n", true, false, true, std::nullopt, 3, kUnset},
      {"RESET_ON_ERROR: FALSE keeps it on", "RESET_ON_ERROR:   false\n", true, true, true, std::nullopt, 3, kUnset},
      {"DELETE_FROM_SOURCE: YES turns it off", "DELETE_FROM_SOURCE: YES\n", false, true, true, std::nullopt, 3, kUnset},
      {"a quoted name with blanks", "NAME: \"Modem One\"\n", true, true, true, u"Modem One", 3, kUnset},
      {"a single-quoted name", "NAME: 'Modem Two' ID: 5\n", true, true, true, u"Modem Two", 3, 5},
      {"an unquoted name stops at a blank", "NAME: Modem One\n", true, true, true, u"Modem", 3, kUnset},
      {"an unpaired quote is part of the name", "NAME: \"Modem One\n", true, true, true, u"\"Modem", 3, kUnset},
      {"a name in Czech", "NAME: \"Brána Žižkov\"\n", true, true, true, u"Brána Žižkov", 3, kUnset},
      {"the name keeps its case", "name: gsmBrana\n", true, true, true, u"gsmBrana", 3, kUnset},
      {"MAX_ATTEMPTS: 0 is no limit", "MAX_ATTEMPTS: 0\n", true, true, true, std::nullopt, 0, kUnset},
      {"MAX_ATTEMPTS: 257 keeps the low eight bits", "MAX_ATTEMPTS: 257\n", true, true, true, std::nullopt, 1, kUnset},
      {"an unreadable number leaves the field", "MAX_ATTEMPTS: many\nID: none\n", true, true, true, std::nullopt, 3,
       kUnset},
      {"ID: negative", "ID: -42\n", true, true, true, std::nullopt, 3, -42},
      {"16BITID: before ID: gives the real id", "16BITID: 7\nID: 12\n", true, true, true, std::nullopt, 3, 12},
      {"16BITID: alone gives no id", "16BITID: 7\n", true, true, true, std::nullopt, 3, kUnset},
      {"keys after other keys on lines", "PORT: /dev/ttyS0\nNAME: GSM\nMAX_ATTEMPTS: 5\nID: 900\n", true, true, true,
       u"GSM", 5, 900},
  };
  for (const ProviderConfigureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new provider for each row keeps a name or id set by one text from reaching the next.
    test_support::SmsTestProvider provider(SMSTransportProvider::kUnsetId, nullptr);
    // All three start as false, so the true expected after a null or empty text shows that
    // Configure itself switches them on.
    provider.SetKeepAlive(false);
    provider.SetDeleteFromSource(false);
    provider.SetResetOnError(false);
    ASSERT_TRUE(provider.Configure(c.text, -1));
    EXPECT_EQ(provider.DeleteFromSource(), c.delete_from_source);
    EXPECT_EQ(provider.KeepAlive(), c.keep_alive);
    EXPECT_EQ(provider.ResetOnError(), c.reset_on_error);
    if (c.name) {
      // ASSERT leaves the test here, since the next line would dereference a null name; the
      // remaining rows are then not run.
      ASSERT_NE(provider.Name(), nullptr);
      EXPECT_EQ(*provider.Name(), *c.name);
    } else {
      EXPECT_EQ(provider.Name(), nullptr);
    }
    EXPECT_EQ(provider.MaxAttempts(), c.max_attempts);
    EXPECT_EQ(provider.Id(), c.id);
  }
}

TEST(SmsTransportProviderConfigure, ALengthEndsTheTextAndPassesAreCountedUntilClose) {
  test_support::SmsTestProvider provider(SMSTransportProvider::kUnsetId, nullptr);
  const std::string text = "ID: 77\nNAME: cut";
  // Six characters end right after the second 7, so the NAME line is not read and Name() stays
  // null.
  ASSERT_TRUE(provider.Configure(text.c_str(), 6));  // "ID: 77"
  EXPECT_EQ(provider.Id(), 77);
  EXPECT_EQ(provider.Name(), nullptr);
  provider.CountPass();
  provider.CountPass();
  EXPECT_EQ(provider.PassCount(), 2U);
  ASSERT_TRUE(provider.Close());
  EXPECT_EQ(provider.PassCount(), 0U);
}

TEST(SmsTransportProviderConfigure, TheIdIsFixedOnceAStoreRegisteredTheProvider) {
  // Declared before the store so that it is destroyed after it: the store is given this object's
  // address.
  test_support::SmsTestProvider provider(SMSTransportProvider::kUnsetId, nullptr);
  Database unconnected;
  SMSSpooler store(unconnected, nullptr);
  provider.SetId(5);
  ASSERT_TRUE(store.AddProvider(&provider));
  // Neither way of changing the id works after AddProvider: 6 and 7 are both dropped and 5 stays.
  // Configure still answers true, so an ignored id is not reported as a failure.
  provider.SetId(6);
  ASSERT_TRUE(provider.Configure("ID: 7", -1));
  EXPECT_EQ(provider.Id(), 5);
  EXPECT_EQ(provider.owner(), &store);
}

}  // namespace
}  // namespace vantorel
