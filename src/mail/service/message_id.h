#pragma once
// The Message-IDs of the mail the server sends, and the counter they are
// numbered from: the highest number the mail store holds, read once per
// service object and only ever incremented after that.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "foundation/log/general_log.h"

namespace vantorel {

// A Message-ID text of at most 512 characters and its terminator.
inline constexpr std::size_t kMessageIdBuffer = 513;
using MessageIdText = std::span<char, kMessageIdBuffer>;

// The host a server without a plain configured name signs with.
inline constexpr std::string_view kDefaultMessageIdHost = "vantorel";

// Reads the highest stored message number with prgetimapmsgid into
// `counter`: 0 when the store answers no row or NULL. False, logged (1000088
// when the connection is down), when the call failed; `counter` is then
// untouched.
[[nodiscard]] bool ReadImapMessageIdCounter(Database& database, GeneralLog* log, std::int64_t& counter);

// The first host name that is neither empty nor a wildcard ("*..."), else
// "vantorel".
std::string_view MessageIdHost(std::span<const std::string> host_names);

// Writes "vantorel.<counter in decimal>.<random in lower-case hex>@<host>"
// into `text`, cut at 512 characters and terminated; answers its length.
std::size_t FormatMessageId(MessageIdText text, std::int64_t counter, std::uint64_t random, std::string_view host);

}  // namespace vantorel
