#include "mail/service/message_id.h"

#include <sqlext.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "definitions/system_procedures/mail_procedures.h"
#include "mail/store/store_call.h"

namespace vantorel {
namespace {

constexpr std::string_view kMessageIdLead = "vantorel.";
// The longest text before the host: the lead, a signed 64-bit decimal, a
// dot, 16 hex digits and "@".
constexpr std::size_t kMessageIdHeadMax = kMessageIdLead.size() + 20 + 1 + 16 + 1;

}  // namespace

bool ReadImapMessageIdCounter(Database& database, GeneralLog* log, std::int64_t& counter) {
  if (!database.CheckUsable(log)) return false;
  StoreCall call(database, log, MailRoutine(u"prgetimapmsgid"));
  if (!call.Run({})) return false;
  std::int64_t value = 0;
  SQLLEN indicator = SQL_NULL_DATA;
  if (!call.NextSet() || !call.BindColumn(1, SQL_C_SBIGINT, &value, 0, &indicator)) return call.Fail();
  // No row is an empty store, not a failure.
  const bool fetched = database.Fetch(log);
  if (!call.Succeed()) return false;
  counter = fetched && indicator != SQL_NULL_DATA ? value : 0;
  return true;
}

std::string_view MessageIdHost(std::span<const std::string> host_names) {
  for (const std::string& name : host_names) {
    if (!name.empty() && name.front() != '*') return name;
  }
  return kDefaultMessageIdHost;
}

std::size_t FormatMessageId(MessageIdText text, std::int64_t counter, std::uint64_t random, std::string_view host) {
  // The head always fits; only the host can run past the cut.
  static_assert(kMessageIdHeadMax < kMessageIdBuffer - 1);
  char* const begin = text.data();
  char* const end = begin + kMessageIdBuffer - 1;
  char* out = std::copy(kMessageIdLead.begin(), kMessageIdLead.end(), begin);
  out = std::to_chars(out, end, counter).ptr;
  *out++ = '.';
  out = std::to_chars(out, end, random, 16).ptr;
  *out++ = '@';
  const std::size_t room = static_cast<std::size_t>(end - out);
  const std::size_t host_length = std::min(host.size(), room);
  std::memcpy(out, host.data(), host_length);
  out += host_length;
  *out = '\0';
  return static_cast<std::size_t>(out - begin);
}

}  // namespace vantorel
