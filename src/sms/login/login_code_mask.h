#pragma once
// A login code sent by SMS is a live secret: once the outbox is done with
// its message (sent, or given up), the code is replaced by "*" characters
// in the message and so in its row. The rule reads the text, so a code
// message loaded after a restart is masked the same way.
#include <string_view>

namespace vantorel {

class SMSMessage;

// The text of a login-code message, the code following it.
inline constexpr std::string_view kLoginCodePrefix = "Autentifikacni kod: ";

// Masks the code of a login-code message (the caller holds its write
// lock); true when the text changed. The caller saves the message.
bool MaskLoginCode(SMSMessage& message);

}  // namespace vantorel
