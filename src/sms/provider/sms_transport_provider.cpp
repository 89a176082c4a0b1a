/*
 * Holds the settings that transport providers have in common and fills them from an option text.
 * Configure resets the switches, looks the keys up in an upper-cased copy and hands most values to
 * the setters, so their rules apply here too: an id is ignored once the provider has an owner.
 */
#include "sms/provider/sms_transport_provider.h"

#include <cstring>
#include <string_view>

#include "foundation/text/utf.h"
#include "sms/provider/sms_option_text.h"

namespace vantorel {

bool SMSTransportProvider::Close() {
  pass_count_ = 0;
  return true;
}

void SMSTransportProvider::SetId(int64_t id) {
  if (owner_ == nullptr) id_ = id;
}

void SMSTransportProvider::SetNameUtf8(const char* text, int64_t length) {
  name_.reset();
  if (text == nullptr) return;
  const size_t size = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  std::u16string name = NSquemot::ToUtf16(std::string_view(text, size));
  if (!name.empty()) name_ = std::move(name);
}

void SMSTransportProvider::SetName(const char16_t* text, int64_t length) {
  name_.reset();
  if (text == nullptr) return;
  name_ = length < 0 ? std::u16string(text) : std::u16string(text, static_cast<size_t>(length));
}

bool SMSTransportProvider::Configure(const char* text, int64_t length) {
  // Set before the null check, so a null text still resets the switches. The name, attempt limit
  // and id keep their earlier values when their keys are absent.
  SetDeleteFromSource(true);
  SetKeepAlive(true);
  SetResetOnError(true);
  if (text == nullptr) return true;
  const std::string_view original(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
  const std::string upper = UpperCasedOptionText(original);
  SetDeleteFromSource(ReadOptionSwitch(upper, "DELETE_FROM_SOURCE:", "FALSE", DeleteFromSource()));
  SetKeepAlive(ReadOptionSwitch(upper, "KEEP_ALIVE:", "FALSE", KeepAlive()));
  SetResetOnError(ReadOptionSwitch(upper, "RESET_ON_ERROR:", "FALSE", ResetOnError()));
  if (const std::optional<std::string> name = ReadOptionText(original, upper, "NAME:")) {
    SetNameUtf8(name->data(), static_cast<int64_t>(name->size()));
  }
  if (const std::optional<int64_t> attempts = ReadOptionNumber(upper, "MAX_ATTEMPTS:")) {
    // Only the low eight bits are kept: 300 becomes 44 and -1 becomes 255.
    max_attempts_ = static_cast<uint8_t>(static_cast<uint64_t>(*attempts) & 0xFF);
  }
  if (const std::optional<int64_t> id = ReadOptionNumber(upper, "ID:")) SetId(*id);
  return true;
}

}  // namespace vantorel
