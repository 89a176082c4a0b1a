/*
 * Reads an HTTP answer from a socket, turning its head into facts and message fields and its body
 * into buffer segments. ReadHead gathers bytes up to the empty line, ParseAnswerHead interprets
 * that text, and ReadBody uses the resulting facts to choose between chunks, a length and the end
 * of the stream before it undoes compression. Head, chunk lines and the first body bytes share one
 * fixed buffer in which position_ marks what is consumed, so a view into it must not be kept
 * across further reads. One deadline bounds the waiting of all these reads.
 */
#include "server_core/net/http_answer_reader.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "foundation/buffer/compression_format.h"
#include "foundation/encoding/code_page.h"
#include "foundation/encoding/mime_words.h"
#include "foundation/encoding/percent_encoding.h"
#include "foundation/net/stop_signal.h"
#include "foundation/text/ascii.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// The reader's own body blocks.
constexpr std::size_t kAnswerBodyBlock = 65536;

// Blanks may lead a value or a continuation line; the wider set below also takes line ends, for
// trimming.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view TrimAnswerText(std::string_view text) {
  while (!text.empty() && IsSpaceByte(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpaceByte(text.back())) text.remove_suffix(1);
  return text;
}

std::string LowerAnswerText(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = NSquemot::ToLowerAscii(c);
  return lower;
}

// Only `text` is lowered, so `prefix` must be given in lower case; a capital in it would never
// match.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (NSquemot::ToLowerAscii(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Returns the first match as an offset into `text`, or npos. As with StartsNoCase, the needle must
// be in lower case.
std::size_t FindNoCase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (StartsNoCase(text.substr(i), needle)) return i;
  }
  return std::string_view::npos;
}

// Leading decimal digits as a number; nullopt without a digit or on overflow.
template <typename Number>
std::optional<Number> LeadingAnswerNumber(std::string_view text, int base = 10) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  Number value{};
  // from_chars does not skip white space, hence the loop above, and it stops at the first
  // character that is no digit: "200 OK" gives 200. 70000 read as uint16_t is out of range and
  // gives nullopt.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

bool HoldsLineBreakOrNul(std::string_view text) {
  // The length 3 is spelled out because a view built from the bare literal would end before its
  // NUL.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The cookies this server sets itself: never taken from another server.
bool IsOwnCookieLine(std::string_view set_cookie) {
  // Without '=' the find gives npos and the whole line counts as the name. Trimming and lowering
  // make " CSession =x" compare as "csession".
  std::string_view name = set_cookie.substr(0, set_cookie.find('='));
  name = TrimAnswerText(name);
  const std::string lower = LowerAnswerText(name);
  return lower == "csession" || lower == "rauth" || lower == "cauth";
}

// The value of a disposition parameter: quoted, or up to ';' or white space.
std::string DispositionValue(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  if (!text.empty() && text.front() == '"') {
    text.remove_prefix(1);
    // When the closing quote is missing, find gives npos and the rest of the text is taken.
    return std::string(text.substr(0, text.find('"')));
  }
  std::size_t end = 0;
  while (end < text.size() && text[end] != ';' && !IsSpaceByte(text[end])) ++end;
  return std::string(text.substr(0, end));
}

// Decodes the charset''text form: "cp1252''caf%E9.txt" selects code page 1252 and gives
// "café.txt". Without the two quotes, or with a charset that does not start with "cp", the bytes
// are read as UTF-8.
std::u16string ExtendedFileName(std::string value) {
  uint32_t code_page = NSquemot::kUtf8CodePage;
  const std::size_t prefix_end = value.find("''");
  if (prefix_end != std::string::npos) {
    // This view points into `value`, so it has to be used before the erase below shifts the bytes.
    const std::string_view charset(value.data(), prefix_end);
    if (StartsNoCase(charset, "cp")) {
      if (const auto number = LeadingAnswerNumber<uint32_t>(charset.substr(2))) code_page = *number;
    }
    value.erase(0, prefix_end + 2);
  }
  const int64_t decoded = NSquemot::UrlDecodeInPlace(value.data(), static_cast<int64_t>(value.size()));
  // Decoding happens in place and the text can shrink, so the string is cut to the decoded length
  // before conversion.
  if (decoded > 0 || value.empty()) value.resize(static_cast<std::size_t>(decoded));
  if (code_page == NSquemot::kUtf8CodePage) return NSquemot::ToUtf16(value);
  return NSquemot::CodePageToUtf16(code_page, value);
}

void TakeDisposition(std::string_view value, HttpClientMessage& message) {
  if (!StartsNoCase(value, "attachment")) return;
  // Set before any parameter is looked at, so an attachment without a file name is still marked as
  // one.
  message.flags = static_cast<uint8_t>(message.flags | kMessageAttachment);
  const std::size_t semicolon = value.find(';');
  if (semicolon == std::string_view::npos) return;
  const std::string_view parameters = value.substr(semicolon + 1);
  // The extended form is looked for first and wins wherever it stands, because it names its own
  // charset; the plain name is then ignored.
  const std::size_t extended = FindNoCase(parameters, "filename*=");
  if (extended != std::string_view::npos) {
    message.file_name = ExtendedFileName(DispositionValue(parameters.substr(extended + 10)));
    return;
  }
  const std::size_t plain = FindNoCase(parameters, "filename=");
  if (plain == std::string_view::npos) return;
  std::string_view rest = parameters.substr(plain + 9);
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  std::string name;
  if (!rest.empty() && rest.front() == '"') {
    name = DispositionValue(rest);
  } else {
    // An unquoted plain name runs to the semicolon and keeps inner spaces: "filename=my
    // report.pdf" gives "my report.pdf", where DispositionValue would stop at "my".
    name = std::string(TrimAnswerText(rest.substr(0, rest.find(';'))));
  }
  // Some servers put MIME encoded words in the plain name; when decoding yields nothing, the name
  // is used as it came.
  const std::optional<std::string> decoded = NSquemot::DecodeMimeWords(name);
  message.file_name = NSquemot::ToUtf16(decoded ? *decoded : name);
}

void TakeContentType(std::string_view value, HttpClientMessage& message) {
  const std::size_t semicolon = value.find(';');
  // "text/html; charset=utf-8; x=y" gives the type "text/html" and, below, the charset "utf-8".
  // Without a semicolon the whole value is the type and the charset stays untouched.
  message.content_type = std::string(TrimAnswerText(value.substr(0, semicolon)));
  if (semicolon == std::string_view::npos) return;
  const std::string_view parameters = value.substr(semicolon + 1);
  const std::size_t charset = FindNoCase(parameters, "charset=");
  if (charset == std::string_view::npos) return;
  std::string_view text = parameters.substr(charset + 8);
  text = text.substr(0, text.find(';'));
  message.charset = std::string(TrimAnswerText(text));
}

// One logical header line (continuations joined by a space).
AnswerResult TakeHeaderLine(std::string_view line, bool redirect_pending, HttpClientMessage& message,
                            AnswerFacts& facts) {
  const std::size_t colon = line.find(':');
  // A line without a colon is skipped rather than failing the answer.
  if (colon == std::string_view::npos) return AnswerResult::kOk;
  const std::string_view name = TrimAnswerText(line.substr(0, colon));
  if (name.size() >= kAnswerFieldLimit) return AnswerResult::kBadResponse;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  // Kept before the value is interpreted, so the list also holds headers that this function
  // otherwise ignores. Headers of an answer that is being redirected are not kept.
  if (!redirect_pending && (message.flags & kMessageKeepHeaders) != 0) {
    message.headers.emplace_back(std::string(name), std::string(value));
  }
  const std::string lower = LowerAnswerText(name);
  if (redirect_pending) {
    // While a redirect is pending only the target matters, and the first Location wins over later
    // ones. The early return below keeps lengths, codings and cookies of the redirect answer from
    // being applied.
    if (lower == "location" && !facts.has_location) {
      const std::string_view target = TrimAnswerText(value);
      if (target.size() >= kRedirectBufferSize) return AnswerResult::kBadResponse;
      facts.location = std::string(target);
      facts.has_location = true;
    }
    return AnswerResult::kOk;
  }
  if (lower == "content-length") {
    // Digits are read up to the first other character; no digit, or a value above 4294967295,
    // fails the whole answer. A repeated header overwrites the earlier length.
    const auto length = LeadingAnswerNumber<uint32_t>(value);
    if (!length) return AnswerResult::kBadResponse;
    facts.content_length = *length;
  } else if (lower == "transfer-encoding") {
    if (StartsNoCase(value, "chunked")) facts.chunked = true;
  } else if (lower == "connection") {
    if (StartsNoCase(value, "close")) {
      facts.keep_alive = 0;
      facts.closes = true;
    } else if (StartsNoCase(value, "keep-alive")) {
      // Takes back the closing default that ParseAnswerHead sets for HTTP/1.0.
      facts.closes = false;
    }
  } else if (lower == "keep-alive") {
    if (value.size() >= kAnswerFieldLimit) return AnswerResult::kBadResponse;
    const std::string text = LowerAnswerText(value);
    const std::size_t timeout = text.find("timeout=");
    if (timeout != std::string::npos) {
      // "timeout=5, max=100" gives 5. A number missing or above 65535 leaves keep_alive as it was.
      if (const auto seconds = LeadingAnswerNumber<uint16_t>(std::string_view(text).substr(timeout + 8))) {
        facts.keep_alive = *seconds;
      }
    }
  } else if (lower == "content-encoding") {
    if (value.size() >= kAnswerFieldLimit) return AnswerResult::kBadResponse;
    const std::string coding = LowerAnswerText(TrimAnswerText(value));
    if (coding.starts_with("deflate")) {
      facts.coding = NSquemot::kZlibFormat;
    } else if (coding.starts_with("gzip")) {
      facts.coding = NSquemot::kGzipFormat;
    } else {
      // A coding that ReadBody cannot undo fails here, before any body is read; this includes
      // "identity" and an empty value.
      return AnswerResult::kBadResponse;
    }
  } else if (message.owner != nullptr && (message.flags & kMessageTakeForOwner) != 0) {
    if (lower == "content-type") {
      TakeContentType(value, message);
    } else if (lower == "content-disposition") {
      TakeDisposition(value, message);
    } else if (lower == "set-cookie" && (message.flags & kMessageExchangeCookies) != 0) {
      // Lines are split at LF only, so a CR or NUL in the middle of a value can get this far. It
      // is refused because the value becomes a header line of the owner's own answer.
      if (HoldsLineBreakOrNul(value)) return AnswerResult::kRefusedValue;
      // Our own session and login cookies are never set by another server.
      if (!IsOwnCookieLine(value)) message.owner->AddAnswerHeaderLine("Set-Cookie: " + std::string(value));
    }
  }
  return AnswerResult::kOk;
}

}  // namespace

// Fixes an absolute end on the monotonic clock, so changes of the wall clock do not move it. With
// 1500 ms and 700000000 ns on the clock the sum is 1200000000 ns, which is carried into one more
// second and 200000000 ns.
HttpDeadline::HttpDeadline(uint32_t timeout_ms) {
  clock_gettime(CLOCK_MONOTONIC, &end_);
  end_.tv_sec += static_cast<time_t>(timeout_ms / 1000);
  end_.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (end_.tv_nsec >= 1000000000L) {
    end_.tv_nsec -= 1000000000L;
    ++end_.tv_sec;
  }
}

uint32_t HttpDeadline::RemainingMs() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part may be negative: an end of 5 s 100 ms seen at 3 s 900 ms gives 2000 - 800
  // = 1200 ms. Signed arithmetic keeps a passed end below zero, which becomes 0.
  const int64_t left = (static_cast<int64_t>(end_.tv_sec) - now.tv_sec) * 1000 + (end_.tv_nsec - now.tv_nsec) / 1000000;
  return left <= 0 ? 0 : static_cast<uint32_t>(left);
}

uint16_t HttpDeadline::Polls() const {
  const uint32_t remaining = RemainingMs();
  // Rounds up, so that a remainder shorter than one poll still gets one; callers take 0 polls to
  // mean that the time is up.
  const uint32_t polls = (remaining + NSquemot::kPollMilliseconds - 1) / NSquemot::kPollMilliseconds;
  return static_cast<uint16_t>(std::min<uint32_t>(polls, UINT16_MAX));
}

// Reads the status without touching a message or facts. The version digits are not checked; a
// short head, another protocol word or a missing number gives nullopt.
std::optional<uint16_t> PeekAnswerStatus(std::string_view head) {
  // "HTTP/1.1 200": the status follows the ninth byte.
  if (head.size() < 10 || !StartsNoCase(head, "http/")) return std::nullopt;
  return LeadingAnswerNumber<uint16_t>(head.substr(9));
}

// Resets `facts` first, so nothing carries over from an earlier answer. It stops at the first line
// that fails, and what earlier lines put into `message` stays there.
AnswerResult ParseAnswerHead(std::string_view head, bool redirect_pending, HttpClientMessage& message,
                             AnswerFacts& facts) {
  facts = AnswerFacts{};
  const auto status = PeekAnswerStatus(head);
  if (!status) return AnswerResult::kBadResponse;
  facts.status = *status;
  // HTTP/1.0 closes by default: bytes 5 to 7 of "HTTP/1.0 200" are "1.0". A Connection header can
  // change this.
  facts.closes = head.substr(5, 3) == "1.0";
  std::size_t next = head.find('\n');
  std::string line;  // the logical line being gathered
  bool has_line = false;
  // Starts after the status line. Each header is held in `line` until the next piece shows that it
  // does not continue, so handling runs one line behind.
  while (next != std::string_view::npos && next + 1 < head.size()) {
    const std::size_t start = next + 1;
    next = head.find('\n', start);
    std::string_view piece = head.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (has_line && !piece.empty() && IsBlank(piece.front())) {
      // A line that starts blank continues the one before.
      line += ' ';
      // "X-A: one" followed by "  two" becomes "X-A: one two".
      line += TrimAnswerText(piece);
      continue;
    }
    if (has_line) {
      const AnswerResult result = TakeHeaderLine(line, redirect_pending, message, facts);
      if (result != AnswerResult::kOk) return result;
    }
    if (piece.empty()) {
      has_line = false;
      break;
    }
    line.assign(piece);
    has_line = true;
  }
  // Handles the last header when the text ends without an empty line.
  if (has_line) {
    const AnswerResult result = TakeHeaderLine(line, redirect_pending, message, facts);
    if (result != AnswerResult::kOk) return result;
  }
  // Done after all lines because their order is free: "Connection: close" followed by "Keep-Alive:
  // timeout=5" would otherwise leave 5.
  if (facts.closes) facts.keep_alive = 0;
  return AnswerResult::kOk;
}

// The buffer starts uninitialised. Bytes from position_ up to length_ are the unread ones, and
// position_ never passes length_.
HttpAnswerReader::HttpAnswerReader(NSquemot::Socket& socket, const HttpDeadline& deadline)
    : socket_(socket), deadline_(deadline), buffer_(new char[kHttpHeadBufferSize]) {}

// Adds what one socket read delivers and returns its result. Its own codes are -1 for a buffer
// full of unread bytes and -2 for a spent deadline, which ReadFailure turns into a timeout.
int HttpAnswerReader::Fill() {
  if (position_ == length_) position_ = length_ = 0;
  // Unread bytes move to the front only when no room is left at the end. Views into the buffer are
  // then stale.
  if (length_ == kHttpHeadBufferSize && position_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + position_, length_ - position_);
    length_ -= position_;
    position_ = 0;
  }
  if (length_ == kHttpHeadBufferSize) return -1;
  const uint16_t polls = deadline_.Polls();
  if (polls == 0) return -2;
  const int read = socket_.Read(buffer_.get() + length_, static_cast<int>(kHttpHeadBufferSize - length_), polls, 0);
  if (read > 0) length_ += static_cast<std::size_t>(read);
  return read;
}

AnswerResult HttpAnswerReader::ReadFailure(int result) const {
  // Any failed read counts as a timeout once the deadline has passed, whatever the socket
  // returned.
  if (result == -2 || deadline_.Spent()) return AnswerResult::kTimedOut;
  return AnswerResult::kReadFailed;
}

AnswerResult HttpAnswerReader::ReadHead() {
  head_length_ = 0;
  // Moves bytes left from earlier reading to the front, so that the head starts at index 0 and
  // head_length_ is also its end. With position_ at 0, Fill only appends during the search and
  // `searched` stays valid.
  if (position_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + position_, length_ - position_);
    length_ -= position_;
    position_ = 0;
  }
  std::size_t searched = 0;
  for (;;) {
    // The head ends with an empty line: CR LF CR LF or LF LF.
    for (std::size_t i = searched; i < length_; ++i) {
      if (buffer_[i] != '\n') continue;
      const bool lf_lf = i >= 1 && buffer_[i - 1] == '\n';
      // Looking backwards from each LF finds an end that was split over two reads, although older
      // bytes are not scanned again.
      const bool crlf_crlf = i >= 3 && std::memcmp(buffer_.get() + i - 3, "\r\n\r\n", 4) == 0;
      if (lf_lf || crlf_crlf) {
        head_length_ = i + 1;
        position_ = head_length_;
        return AnswerResult::kOk;
      }
    }
    searched = length_;
    // Tested before Fill, whose -1 for a full buffer would be reported as a failed read instead of
    // an oversized head.
    if (length_ == kHttpHeadBufferSize) return AnswerResult::kBadResponse;
    const int read = Fill();
    if (read <= 0) return ReadFailure(read);
  }
}

// Moves whatever followed the head to the front as unread. It must come before any body byte is
// consumed, since position_ returns to 0 and consumed bytes would be read again.
void HttpAnswerReader::DropHead() {
  std::memmove(buffer_.get(), buffer_.get() + head_length_, length_ - head_length_);
  length_ -= head_length_;
  position_ = 0;
  head_length_ = 0;
}

// Yields the next line without its line end. The view points into the buffer, so its content must
// be used before the next call that may fill it.
AnswerResult HttpAnswerReader::ReadLine(std::string_view& line) {
  for (;;) {
    const char* start = buffer_.get() + position_;
    const void* found = std::memchr(start, '\n', length_ - position_);
    if (found != nullptr) {
      const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.get());
      line = std::string_view(start, end - position_);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      position_ = end + 1;
      return AnswerResult::kOk;
    }
    // The line alone fills the buffer. With position_ above 0, Fill can still make room by moving
    // the bytes.
    if (position_ == 0 && length_ == kHttpHeadBufferSize) return AnswerResult::kBadChunk;
    const int read = Fill();
    if (read <= 0) return ReadFailure(read);
  }
}

// Appends exactly `count` bytes or, with `to_close`, what comes until the stream ends, `count`
// then being the limit. On failure the bytes already appended stay in `body`; ReadBody rolls them
// back.
AnswerResult HttpAnswerReader::ReadBytes(uint64_t count, bool to_close, BodyBuffer& body, uint64_t& read) {
  read = 0;
  // First what the buffer already holds.
  const uint64_t held = std::min<uint64_t>(count, length_ - position_);
  if (held > 0) {
    (void)body.AppendCopy(buffer_.get() + position_, static_cast<int64_t>(held));
    position_ += static_cast<std::size_t>(held);
    read = held;
  }
  while (read < count || to_close) {
    // With `to_close` one byte more than allowed is asked for, so that a
    // stream longer than the limit shows.
    const uint64_t wanted = to_close ? count - read + 1 : count - read;
    const std::size_t block_size = static_cast<std::size_t>(std::min<uint64_t>(wanted, kAnswerBodyBlock));
    auto block = std::make_unique<char[]>(block_size);
    std::size_t filled = 0;
    bool ended = false;
    while (filled < block_size) {
      const uint16_t polls = deadline_.Polls();
      if (polls == 0) return AnswerResult::kTimedOut;
      const int result = socket_.Read(block.get() + filled, static_cast<int>(block_size - filled), polls, 0);
      if (result == 0 && to_close) {
        ended = true;
        break;
      }
      // Without `to_close` a result of 0 is a failure too: the stream ended before the promised
      // bytes came.
      if (result <= 0) return ReadFailure(result);
      filled += static_cast<std::size_t>(result);
      if (to_close) break;  // keep what came; the next round asks again
    }
    if (filled > 0) {
      // Taken before the call, because the order in which arguments are evaluated is not fixed and
      // `block` may already be empty there.
      char* end = block.get() + filled;
      (void)body.AppendOwned(std::move(block), static_cast<int64_t>(block_size), end);
      read += filled;
    }
    if (to_close && read > count) return AnswerResult::kTooLarge;
    if (ended) break;
  }
  return AnswerResult::kOk;
}

// Chunks take precedence over a length, and a length over reading to the close. When none applies
// the body is empty and the result is kOk. `size_limit` bounds both the received and the inflated
// size.
AnswerResult HttpAnswerReader::ReadBody(const AnswerFacts& facts, BodyBuffer& body, uint64_t size_limit) {
  // The mark separates this body from what the buffer already held: failure rolls back to it, and
  // decoding starts behind it.
  NSquemot::BufferSegment* mark = body.AppendMark();
  auto fail = [&](AnswerResult result) {
    body.RollbackToMark();
    return result;
  };
  uint64_t read = 0;
  if (facts.chunked) {
    uint64_t total = 0;
    for (;;) {
      std::string_view line;
      AnswerResult result = ReadLine(line);
      if (result != AnswerResult::kOk)
        return fail(result == AnswerResult::kBadChunk ? AnswerResult::kBadChunk : result);
      // Sizes are hexadecimal and reading stops at the first other character, so "1a;x=y" gives 26
      // and the extension is ignored.
      const auto size = LeadingAnswerNumber<uint64_t>(line, 16);
      if (!size) return fail(AnswerResult::kBadChunk);
      if (*size == 0) break;
      // The size is tested alone first because the sum could wrap: with 60 bytes so far and a size
      // of 2^64 - 1 it would come to 59 and pass.
      if (*size > size_limit || total + *size > size_limit) return fail(AnswerResult::kTooLarge);
      total += *size;
      result = ReadBytes(*size, false, body, read);
      if (result != AnswerResult::kOk) return fail(result);
      result = ReadLine(line);  // the line end after the data
      if (result != AnswerResult::kOk) return fail(result);
      // Anything left on this line means that the chunk size and its data disagree.
      if (!line.empty()) return fail(AnswerResult::kBadChunk);
    }
    // The trailer section, so that a parked connection holds nothing unread.
    for (;;) {
      std::string_view line;
      const AnswerResult result = ReadLine(line);
      if (result != AnswerResult::kOk) return fail(result);
      if (line.empty()) break;
    }
  } else if (facts.content_length > 0) {
    if (facts.content_length > size_limit) return fail(AnswerResult::kTooLarge);
    const AnswerResult result = ReadBytes(facts.content_length, false, body, read);
    if (result != AnswerResult::kOk) return fail(result);
  } else if (facts.closes) {
    // Neither length nor chunks, and the server closes: the body runs to
    // the end of the stream.
    const AnswerResult result = ReadBytes(size_limit, true, body, read);
    if (result != AnswerResult::kOk) return fail(result);
  }
  // An answer may name a coding and carry no body; then nothing follows the mark and there is
  // nothing to inflate.
  if (facts.coding != 0 && mark->next != nullptr) {
    const uint64_t inflated = body.Decompress(mark->next, nullptr, facts.coding, size_limit);
    if (inflated == 0) {
      // Decompress does not say why; a stream that inflates past the limit
      // is told apart by counting its output without keeping it.
      z_stream stream{};
      // For zlib, adding 16 to the window bits selects the gzip wrapper; the plain value expects a
      // zlib header.
      const int window_bits = facts.coding == NSquemot::kGzipFormat ? 16 + MAX_WBITS : MAX_WBITS;
      bool over = false;
      if (inflateInit2(&stream, window_bits) == Z_OK) {
        auto scratch = std::make_unique<unsigned char[]>(kAnswerBodyBlock);
        for (NSquemot::BufferSegment* segment = mark->next; segment != nullptr && !over; segment = segment->next) {
          if (segment->start == nullptr || segment->Unread() == 0) continue;
          stream.next_in = reinterpret_cast<Bytef*>(segment->read);
          stream.avail_in = static_cast<uInt>(segment->Unread());
          int status = Z_OK;
          // Goes on after the input is used up if the output block was filled, since inflate may
          // hold more output.
          while (status == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0)) {
            stream.next_out = scratch.get();
            stream.avail_out = static_cast<uInt>(kAnswerBodyBlock);
            status = inflate(&stream, Z_NO_FLUSH);
            // The scratch block is overwritten each round; only the running total counts, and the
            // loops stop as soon as it passes the limit.
            if (stream.total_out > size_limit) over = true;
            if (over) break;
          }
          // Z_BUF_ERROR only means that inflate could not go on with what it had, so the next
          // segment is tried. The end of the stream or a real error stops the count.
          if (status != Z_OK && status != Z_BUF_ERROR) break;
        }
        inflateEnd(&stream);
      }
      return fail(over ? AnswerResult::kTooLarge : AnswerResult::kUndecodable);
    }
  }
  // The mark has served its purpose on success; removing it leaves just the body's segments.
  body.RemoveSegment(mark);
  return AnswerResult::kOk;
}

}  // namespace vantorel
