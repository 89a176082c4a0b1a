/*
 * Overwrites what follows the login-code prefix with as many asterisks, so the text keeps its
 * length.
 */
#include "sms/login/login_code_mask.h"

#include <algorithm>

#include "sms/sms_message.h"

namespace vantorel {

bool MaskLoginCode(SMSMessage& message) {
  if (!message.text || !message.text->starts_with(kLoginCodePrefix)) return false;
  std::string& text = *message.text;
  const auto code = text.begin() + static_cast<std::ptrdiff_t>(kLoginCodePrefix.size());
  // True for an empty range as well: a bare prefix, like a masked text, reports no change.
  if (std::all_of(code, text.end(), [](char c) { return c == '*'; })) return false;
  std::fill(code, text.end(), '*');
  message.ClearFlags(SMSMessage::kStored);
  return true;
}

}  // namespace vantorel
