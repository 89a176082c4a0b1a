// Which texts lose their login code, and what is left of them.
#include "sms/login/login_code_mask.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sms/sms_message.h"

namespace vantorel {
namespace {

TEST(LoginCodeMaskTest, MasksOnlyTheCodeOfALoginMessage) {
  // The eight characters of the code become eight asterisks. A text that is already masked, or
  // that ends after the prefix, reports false and stays as it is, and a lower-case first letter is
  // enough for the prefix not to match.
  const struct {
    std::optional<std::string> text;
    bool masked;
    std::optional<std::string> after;
  } cases[] = {
      {"Autentifikacni kod: B12pcvKI", true, "Autentifikacni kod: ********"},
      {"Autentifikacni kod: ********", false, "Autentifikacni kod: ********"},
      {"Autentifikacni kod: ", false, "Autentifikacni kod: "},
      {"autentifikacni kod: B12pcvKI", false, "autentifikacni kod: B12pcvKI"},
      {"Your code: B12pcvKI", false, "Your code: B12pcvKI"},
      {std::nullopt, false, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text.value_or("(no text)"));
    SMSMessage message(nullptr);
    message.text = test.text;
    // Set beforehand so that the check below can see masking clear it, and see it kept when
    // nothing was masked.
    message.SetFlags(SMSMessage::kStored);
    EXPECT_EQ(MaskLoginCode(message), test.masked);
    EXPECT_EQ(message.text, test.after);
    EXPECT_EQ(message.Has(SMSMessage::kStored), !test.masked) << "a masked message must be written again";
    message.UnlockWrite();
  }
}

}  // namespace
}  // namespace vantorel
