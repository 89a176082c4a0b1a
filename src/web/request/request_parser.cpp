/*
 * Turns the bytes read from a connection into queued HttpRequest objects and puts login data into
 * the connection's RequestContext. ParseRequest finds where a head ends, ParsingConnection copies
 * the head and takes or discards the body, and HeadParser splits the copy into target, headers and
 * cookies, which are largely views into it. What must survive between reads lives in PendingInput
 * and in the last queued request, so the reads of one connection must come in order. DecodePath
 * and then ClassifyPath decide what a target means; IsLoginPath and RetargetRequest run the same
 * two steps.
 */
#include "web/request/request_parser.h"

#include <openssl/evp.h>

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <charconv>
#include <cstring>

#include "foundation/encoding/base64.h"
#include "foundation/encoding/header_scan.h"
#include "foundation/encoding/percent_encoding.h"
#include "foundation/encoding/plain_xml_reader.h"
#include "foundation/net/abstract_socket.h"
#include "foundation/text/ascii.h"
#include "foundation/text/utf.h"
#include "foundation/time/http_date.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

// A header name this long or longer is refused as too large.
constexpr std::size_t kHeaderNameLimit = 4095;
// A method token of exactly this length closes the connection unanswered.
constexpr std::size_t kSilentMethodLength = 8;
// A body buffer starts at most this large and doubles as bytes arrive.
constexpr std::size_t kBodyFirstStep = 16384;
// Base64 credentials are decoded into a work area of this size.
constexpr std::size_t kCredentialLimit = 4096;
// What a signed target cuts out: "~digest=" and the 64 digest characters.
constexpr std::size_t kSignatureCut = 72;
// 64 Base64 characters carry 48 bytes (64 * 6 / 8), which is also the most DecodeSuppliedDigest
// stores.
constexpr std::size_t kSignatureLength = 64;
// Marks "go on parsing" among the state bytes.
constexpr int kGoOn = -1;

// Only `a` is folded, so `lower` must already be in lower case: an upper-case ASCII letter in it
// can never match.
bool EqualsLower(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (NSquemot::ToLowerAscii(a[i]) != lower[i]) return false;
  }
  return true;
}

bool StartsLower(std::string_view text, std::string_view lower) {
  return text.size() >= lower.size() && EqualsLower(text.substr(0, lower.size()), lower);
}

// Whether `lower` occurs in `text` without regard to case.
bool ContainsNoCase(std::string_view text, std::string_view lower) {
  if (lower.size() > text.size()) return false;
  for (std::size_t at = 0; at + lower.size() <= text.size(); ++at) {
    if (EqualsLower(text.substr(at, lower.size()), lower)) return true;
  }
  return false;
}

// Folds both sides, unlike EqualsLower, because a prefix from the settings may hold capitals.
// Letters outside ASCII must match exactly.
bool StartsNoCase16(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (NSquemot::ToLowerAscii(text[i]) != NSquemot::ToLowerAscii(prefix[i])) return false;
  }
  return true;
}

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool EndsNoCase16(std::u16string_view text, std::u16string_view suffix) {
  return text.size() >= suffix.size() && StartsNoCase16(text.substr(text.size() - suffix.size()), suffix);
}

// Moves the ends of the view and copies nothing, so the result points into the same buffer as the
// argument.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && NSquemot::IsAsciiBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && NSquemot::IsAsciiBlank(text.back())) text.remove_suffix(1);
  return text;
}

// make_unique zeroes the array, so the one extra byte is the terminator: "ab" becomes three bytes.
std::unique_ptr<char[]> CopyText(std::string_view text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.data(), text.size());
  return copy;
}

// As CopyText, counted in UTF-16 units; the zeroed extra unit ends the text.
std::unique_ptr<char16_t[]> CopyText16(std::u16string_view text) {
  auto copy = std::make_unique<char16_t[]>(text.size() + 1);
  std::copy(text.begin(), text.end(), copy.get());
  return copy;
}

// utf16() points into `lower`, which must therefore stay alive until the result is built. QString
// folds letters beyond ASCII as well, and the length is taken after folding because folding can
// change it.
std::u16string LowerUtf16(std::string_view utf8) {
  const QString lower = QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())).toLower();
  return std::u16string(reinterpret_cast<const char16_t*>(lower.utf16()), static_cast<std::size_t>(lower.size()));
}

// Caps the length instead of letting the cast wrap: 70000 becomes 65535, where a bare cast would
// give 4464.
uint16_t SecretLength(std::size_t length) { return static_cast<uint16_t>(std::min<std::size_t>(length, 0xFFFF)); }

// Hashes the two parts as one message, the same as hashing their concatenation. That lets
// AnalyseTarget leave out the signature between them without building a new string.
void Sha256(std::string_view first, std::string_view second, std::array<unsigned char, 32>& out) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return;
  unsigned int length = 0;
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context, first.data(), first.size()) != 1 ||
      EVP_DigestUpdate(context, second.data(), second.size()) != 1 ||
      EVP_DigestFinal_ex(context, out.data(), &length) != 1) {
    out.fill(0);
  }
  EVP_MD_CTX_free(context);
}

// Up to 48 bytes of a standard Base64 text into the supplied digest.
void DecodeSuppliedDigest(std::string_view text, HttpRequest& request) {
  std::string decoded(static_cast<std::size_t>(NSquemot::Base64DecodedLength(static_cast<int64_t>(text.size()))) + 3,
                      '\0');
  const int64_t length = text.empty()
                             ? 0
                             : NSquemot::Base64Decode(text.data(), static_cast<int64_t>(text.size()), decoded.data(),
                                                      static_cast<int64_t>(decoded.size()), false);
  // The length says how many bytes of the fixed array count; an empty text leaves it at 0.
  request.supplied_digest_length = std::min<std::size_t>(static_cast<std::size_t>(length), 48);
  std::memcpy(request.supplied_digest.data(), decoded.data(), request.supplied_digest_length);
}

// Whether the text is valid UTF-8.
bool IsUtf8(const char* text, std::size_t length) {
  const char* p = text;
  const char* const end = text + length;
  while (p < end) {
    const char* start = p;
    // DecodeUtf8 moves `p` on and answers U+FFFD for a bad sequence, but a correctly encoded
    // U+FFFD gives the same value. Its three bytes EF BF BD tell the two apart, so a real
    // replacement character passes.
    if (NSquemot::DecodeUtf8(p, end) == 0xFFFD &&
        !(p - start == 3 && static_cast<unsigned char>(start[0]) == 0xEF &&
          static_cast<unsigned char>(start[1]) == 0xBF && static_cast<unsigned char>(start[2]) == 0xBD)) {
      return false;
    }
  }
  return true;
}

// An escaped "/", "\" or NUL would turn into a separator or a terminator
// only after decoding; such paths are refused.
bool HasEscapedSeparator(std::string_view raw) {
  // "a%2Fb" and "a%5cb" are refused. "a%252Fb" passes: its escape is "%25", and since the path is
  // decoded once, it ends up as the plain text "%2F".
  for (std::size_t i = 0; i + 2 < raw.size(); ++i) {
    if (raw[i] != '%') continue;
    const char high = raw[i + 1];
    const char low = NSquemot::ToLowerAscii(raw[i + 2]);
    if ((high == '2' && low == 'f') || (high == '5' && low == 'c') || (high == '0' && low == '0')) return true;
  }
  return false;
}

// Removes "." and ".." segments in place ("\" counts as "/"); false when a
// ".." climbs above the root. Answers the new length through `length`.
bool RemoveDotSegments(char* path, std::size_t& length) {
  // Done before the split, so that "a\..\b" is resolved like "a/../b".
  std::replace(path, path + length, '\\', '/');
  std::size_t write = 0;
  std::size_t read = 0;
  // The loop also runs for read == length, so a path ending in "/" gets its empty last segment and
  // keeps the slash. "a/b/.." becomes "a/" and "a/../b" becomes "b".
  while (read <= length) {
    std::size_t end = read;
    while (end < length && path[end] != '/') ++end;
    const bool last = end == length;
    const std::string_view segment(path + read, end - read);
    if (segment == "..") {
      // Nothing has been kept yet, so this ".." would leave the root; "a/../../b" fails here at
      // its second "..".
      if (write == 0) return false;
      --write;  // the "/" behind the segment dropped
      while (write > 0 && path[write - 1] != '/') --write;
    } else if (segment != ".") {
      // `write` never passes `read`, so the path shrinks inside its own buffer; source and target
      // may overlap, hence memmove.
      std::memmove(path + write, path + read, segment.size());
      write += segment.size();
      if (!last) path[write++] = '/';
    }
    read = end + 1;
  }
  length = write;
  return true;
}

// Decodes the raw path once into UTF-8 and normalises it into the path.
bool DecodePath(std::string_view raw, std::u16string& path) {
  // Must look at the raw text: after decoding, an escaped separator can no longer be told from a
  // real one.
  if (HasEscapedSeparator(raw)) return false;
  char local[512];
  std::unique_ptr<char[]> heap;
  char* work = local;
  // Short paths are decoded on the stack; a longer one gets a heap buffer of its raw size, which
  // is enough because decoding does not lengthen a text.
  if (raw.size() > sizeof local) {
    heap = std::make_unique<char[]>(raw.size());
    work = heap.get();
  }
  std::memcpy(work, raw.data(), raw.size());
  auto length =
      static_cast<std::size_t>(NSquemot::UrlDecodeInPlaceLenient(work, static_cast<int64_t>(raw.size()), false));
  // Both checks work on decoded bytes, so "%2e%2e" counts as "..".
  if (!IsUtf8(work, length) || !RemoveDotSegments(work, length)) return false;
  // `path` is changed only from here on; a refused path leaves the caller's string as it was.
  path.clear();
  NSquemot::AppendUtf16(path, std::string_view(work, length));
  return true;
}

// HTTP/1.1 stays open unless the client said close, while HTTP/1.0 stays open only when the client
// asked for it. A site with keep_alive off closes in both cases.
bool WantsKeepAlive(const RequestSite& site, const HttpRequest& request) {
  if (!site.keep_alive || (request.protocol_flags & kProtocolClose) != 0) return false;
  if ((request.protocol_flags & kProtocolHttp11) != 0) return true;
  const char* connection = request.Header("connection");
  return connection != nullptr && ContainsNoCase(connection, "keep-alive");
}

// Classifies the path behind the zone prefix by the site's prefixes.
void ClassifyPath(const RequestSite& site, HttpRequest& request) {
  // The order of the tests below decides which meaning wins. The special paths come first and
  // return; the out file and role paths go on to the script page test at the end. The clamp keeps
  // substr from throwing when the zone prefix is longer than the path.
  const std::size_t zone = std::min<std::size_t>(request.zone_prefix_length, request.path.size());
  const std::u16string_view rest = std::u16string_view(request.path).substr(zone);
  if ((request.method_flags & kMethodPost) != 0 && rest == site.requestprefix) {
    request.protocol_flags |= kProtocolActionsRequest;
    return;
  }
  if (rest == u"serverinfo") {
    request.client_flags |= kClientServerInfo;
    return;
  }
  if (rest == site.registerprefix) {
    request.target_flags |= kTargetRegister;
    return;
  }
  if ((!site.soapprefix.empty() && rest.starts_with(site.soapprefix)) ||
      (rest.size() > 3 && rest.starts_with(u"api/"))) {
    request.api_path = std::make_unique<ApiPath>(rest);
    // The path is still taken as an API call, but the request is marked malformed because no
    // usable name or kind came out of it.
    if (request.api_path->name().empty() || request.api_path->kind() == kApiNone) {
      request.protocol_flags |= kProtocolMalformed;
    }
    return;
  }
  if (rest == site.loginprefix) {
    request.SetLoginKind(site.default_auth);
    return;
  }
  // The login path with one profile segment behind it: the callback of an
  // outside provider, or a signed-in user linking an outside account.
  if (!site.loginprefix.empty() && rest.size() > site.loginprefix.size() + 1 && rest.starts_with(site.loginprefix) &&
      rest[site.loginprefix.size()] == u'/' &&
      rest.find(u'/', site.loginprefix.size() + 1) == std::u16string_view::npos) {
    // With the login prefix "login", "login/abc" gets here, while "login/" and "login/a/b" do not.
    request.SetLoginKind(kAuthKindOauth);
    return;
  }
  if (rest == u"logout") {
    request.SetLoginKind(site.default_auth);
    request.endpoint_flags |= kEndpointLogout;
    return;
  }
  // Tested before the built-in "auth" below, so a configured prefix wins where the two overlap.
  if (!site.authprefix.empty() && rest.starts_with(site.authprefix)) {
    const std::u16string_view behind = rest.substr(site.authprefix.size());
    if (behind.empty() || behind == u"/form" || behind == u"/oauth") {
      request.SetLoginKind(behind.empty() ? 1 : behind == u"/form" ? 2 : 3);
      return;
    }
  }
  if (rest.starts_with(u"auth")) {
    const std::u16string_view behind = rest.substr(4);
    // The next character must end the word or be a slash; "author/x" is no OAuth path and goes on
    // to the file tests.
    if (behind.empty() || behind.front() == u'/') {
      // Only "/authorize" selects the authorize endpoint; "auth" alone and other paths below it
      // select the token endpoint.
      request.endpoint_flags |= behind == u"/authorize" ? kEndpointOauthAuthorize : kEndpointOauthToken;
      return;
    }
  }
  if (rest.size() > site.outfileprefix.size() && !site.outfileprefix.empty() &&
      StartsNoCase16(rest, site.outfileprefix)) {
    request.target_flags |= kTargetOutFile;
    // `rest` is a view into request.path, so the remainder is copied into a new string before the
    // old path is replaced. The zone prefix went with the old text, and its length must become 0
    // to match.
    request.path = std::u16string(rest.substr(site.outfileprefix.size()));
    request.zone_prefix_length = 0;
  } else if (rest.size() > 6 && StartsNoCase16(rest, u"roles/")) {
    const std::size_t slash = rest.find(u'/', 6);
    if (slash != std::u16string_view::npos) {
      const std::u16string_view segment = rest.substr(6, slash - 6);
      const bool bracket = !segment.empty() && segment.front() == u'[';
      // A numbered role folder is R or r with seven digits: "R0000012" matches and gives the
      // folder "0000012". The bracket form "[sales]" gives "sales".
      const bool numbered =
          segment.size() == 8 && (segment.front() == u'R' || segment.front() == u'r') &&
          std::all_of(segment.begin() + 1, segment.end(), [](char16_t unit) { return NSquemot::IsAsciiDigit(unit); });
      if (bracket || numbered) {
        std::u16string_view folder = segment.substr(1);
        if (bracket && !folder.empty() && folder.back() == u']') folder.remove_suffix(1);
        // The folder must be saved before the replace below, which overwrites the characters that
        // `segment` and `folder` point to.
        request.role_folder.assign(folder);
        request.target_flags |= kTargetRoles;
        // Different role folders end up with the same path text; the real folder is kept in
        // role_folder alone.
        request.path.replace(zone + 6, segment.size(), u"[OROLES]");
      }
    }
  }
  // Taken afresh from request.path, because the branches above may have changed the path and left
  // `rest` pointing to old text.
  const std::u16string_view now =
      std::u16string_view(request.path).substr(std::min<std::size_t>(request.zone_prefix_length, request.path.size()));
  // A path that is nothing but ".vnp" has no file name and does not count as a script page.
  if (now.size() > 4 && EndsNoCase16(now, u".vnp")) request.target_flags |= kTargetScriptPage;
}

// What a head's framing asks of the connection: queue it, close without an
// answer, or answer 400, 501 or the status the parser set and close.
enum class HeadOutcome { kQueued, kMalformedLine, kCloseMalformed, kCloseNotImplemented, kCloseWithStatus };

// The methods the server knows, matched exactly (methods are case-sensitive).
struct KnownMethod {
  // Compared byte for byte with the method token, so "get" is an unknown method.
  std::string_view name;
  // May hold a second method's bit to share its handling: PUT carries the POST bit and so has its
  // body read, DELETE carries the GET bit and has its body discarded.
  uint8_t method_flags;
  // Marks TRACE and CONNECT as known but not served. They are still queued and do not by
  // themselves close the connection, unlike a name missing from the table.
  uint8_t protocol_flags;
};
constexpr KnownMethod kKnownMethods[] = {
    {"GET", kMethodGet, 0},
    {"HEAD", kMethodHead, 0},
    {"POST", kMethodPost, 0},
    {"PUT", kMethodPut | kMethodPost, 0},
    {"DELETE", kMethodDelete | kMethodGet, 0},
    {"OPTIONS", kMethodOptions, 0},
    {"LIVE", kMethodLive, 0},
    {"TRACE", 0, kProtocolNotImplemented},
    {"CONNECT", 0, kProtocolNotImplemented},
};

// RFC 9110 token characters (method and header names).
bool IsTokenByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Setting bit 0x20 folds ASCII capitals onto small letters ('A' 0x41 becomes 'a' 0x61), so one
  // range test covers both.
  if (NSquemot::IsAsciiDigit(c) || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z')) return true;
  return byte != 0 && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Parses one head and is then done; its counters and flags start fresh for the next request.
// Errors in header lines are collected in the members and judged at the end of Parse, so the
// answer does not depend on which bad line came first.
class HeadParser {
 public:
  HeadParser(const RequestSite& site, NSquemot::RequestContext& identity, HttpRequest& request)
      : site_(site), identity_(identity), request_(request), h_(request.head()) {}

  HeadOutcome Parse(std::size_t header_end, std::size_t head_length);

 private:
  HeadOutcome ParseRequestLine(std::size_t header_end, std::size_t& line_end);
  void AnalyseTarget(std::size_t start, std::size_t& end);
  void ParseHeaderLine(std::size_t begin, std::size_t end);
  void Interpret(HeaderField& field, char* value);
  void ReadCredentials(std::string_view value);
  void ReadCookies(std::string_view value);
  void ReadRanges(std::string_view value);
  void ReadContentType(std::string_view value);

  const RequestSite& site_;
  NSquemot::RequestContext& identity_;
  HttpRequest& request_;
  // The request's own head buffer, written to while parsing: the target, header names and values
  // are ended with zeros in place. The views stored in the request point into it.
  char* const h_;
  // Once set it stays set, and it wins over close_status_ and transfer_encoding_.
  bool close_malformed_ = false;
  int close_status_ = 0;  // 413 or 431: answered with this status, then closed
  // Set by the mere presence of the header, whatever coding it names; Parse then answers 501 and
  // closes.
  bool transfer_encoding_ = false;
  // Kept apart from close_status_ so that a 413 does not replace a 431 found on another line.
  bool length_over_limit_ = false;
  // Needed beside length_, because 0 is a valid length and cannot mean "not seen".
  bool length_seen_ = false;
  uint64_t length_ = 0;
  // Counted rather than flagged: HTTP/1.1 needs exactly one Host line, and HTTP/1.0 may have none.
  int hosts_ = 0;
};

HeadOutcome HeadParser::ParseRequestLine(std::size_t header_end, std::size_t& line_end) {
  // White space before the method is skipped, such as a line break a client sends between two
  // requests.
  std::size_t i = 0;
  while (i < header_end && NSquemot::IsAsciiSpace(h_[i])) ++i;
  if (i >= header_end) return HeadOutcome::kMalformedLine;
  std::size_t le = i;
  while (le < header_end && h_[le] != '\r' && h_[le] != '\n') ++le;
  line_end = le;

  std::size_t method_end = i;
  while (method_end < le && !NSquemot::IsAsciiBlank(h_[method_end])) ++method_end;
  const std::string_view token(h_ + i, method_end - i);
  // Tested before the token characters, so a method of this length takes this way whether it is
  // well formed or not. TakeHead then drops the request without queueing it.
  if (token.size() == kSilentMethodLength) return HeadOutcome::kMalformedLine;
  if (!std::all_of(token.begin(), token.end(), IsTokenByte)) return HeadOutcome::kCloseMalformed;
  const auto known = std::find_if(std::begin(kKnownMethods), std::end(kKnownMethods),
                                  [&](const KnownMethod& method) { return method.name == token; });
  if (known == std::end(kKnownMethods)) return HeadOutcome::kCloseNotImplemented;
  request_.method_flags |= known->method_flags;
  request_.protocol_flags |= known->protocol_flags;

  std::size_t target = method_end;
  while (target < le && NSquemot::IsAsciiBlank(h_[target])) ++target;
  std::size_t target_end = target;
  while (target_end < le && !NSquemot::IsAsciiBlank(h_[target_end])) ++target_end;
  if (target_end == target) return HeadOutcome::kCloseMalformed;

  // The version is the rest of the line: exactly one of the two versions
  // served; another HTTP version is answered 505, anything else 400.
  std::size_t version = target_end;
  while (version < le && NSquemot::IsAsciiBlank(h_[version])) ++version;
  std::size_t version_end = le;
  while (version_end > version && NSquemot::IsAsciiBlank(h_[version_end - 1])) --version_end;
  const std::string_view protocol(h_ + version, version_end - version);
  if (protocol == "HTTP/1.1") {
    request_.protocol_flags |= kProtocolHttp11;
  } else if (protocol != "HTTP/1.0") {
    // "HTTP/2.0" has this form and gets 505; "HTTP/10.1" is nine characters long and gets 400.
    const bool other_version = protocol.size() == 8 && protocol.starts_with("HTTP/") &&
                               NSquemot::IsAsciiDigit(protocol[5]) && protocol[6] == '.' &&
                               NSquemot::IsAsciiDigit(protocol[7]);
    if (!other_version) return HeadOutcome::kCloseMalformed;
    request_.status_override = 505;
    return HeadOutcome::kCloseWithStatus;
  }

  // The request line ends in CR LF or LF; a CR alone is refused.
  if (h_[le] == '\r' && h_[le + 1] != '\n') close_malformed_ = true;
  // Runs last because it writes a zero behind the target and may shift its text; the method and
  // the version have been read by then.
  AnalyseTarget(target, target_end);
  return HeadOutcome::kQueued;
}

void HeadParser::AnalyseTarget(std::size_t start, std::size_t& end) {
  for (std::size_t k = start; k < end; ++k) {
    const auto byte = static_cast<unsigned char>(h_[k]);
    // Marks only this request as malformed. The outcome stays kQueued, so the headers are still
    // parsed and the body length stays known.
    if (byte < 0x20 || byte == 0x7F) {
      request_.protocol_flags |= kProtocolMalformed;
      return;
    }
  }
  // A one-character target such as "/" has nothing to cut, decode or classify, so path and query
  // stay as they were constructed.
  if (end - start <= 1) return;
  const std::string_view target(h_ + start, end - start);

  // A signed target: the signature is cut out and the rest is hashed.
  const std::size_t digest = target.size() > kSignatureCut ? target.find("digest=") : std::string_view::npos;
  // 7 is the length of "digest="; at least 64 characters must follow, otherwise the text is
  // treated as an ordinary part of the target.
  if (digest != std::string_view::npos && target.size() - (digest + 7) >= kSignatureLength) {
    DecodeSuppliedDigest(target.substr(digest + 7, kSignatureLength), request_);
    // The '~' belongs to the signature when it stands right before it, so the cut starts there.
    const std::size_t cut = digest > 0 && target[digest - 1] == '~' ? digest - 1 : digest;
    const std::size_t cut_end = std::min(cut + kSignatureCut, target.size());
    // Must come before the memmove, because both parts are views into the buffer about to be
    // shifted. For "/a~digest=" with 64 characters and "?x=1" behind them, the hashed text is
    // "/a?x=1".
    Sha256(target.substr(0, cut), target.substr(cut_end), request_.request_digest);
    std::memmove(h_ + start + cut, h_ + start + cut_end, target.size() - cut_end);
    const std::size_t removed = cut_end - cut;
    // The gap left at the old end becomes blanks, so no remains of the signature stand behind the
    // shortened target.
    std::memset(h_ + end - removed, ' ', removed);
    // `end` is the caller's variable, so the caller sees the shortened target too.
    end -= removed;
  }

  const std::string_view signed_target(h_ + start, end - start);
  const std::size_t question = signed_target.find('?');
  const std::size_t path_end = question == std::string_view::npos ? end : start + question;
  // A '?' with nothing behind it leaves the query empty.
  if (question != std::string_view::npos && start + question + 1 < end) {
    request_.raw_query = std::string_view(h_ + start + question + 1, end - (start + question + 1));
    request_.query.clear();
    NSquemot::AppendUtf16(request_.query, request_.raw_query);
  }
  // This byte is a blank: ParseRequestLine accepts a target only with a version behind it, so the
  // zero destroys nothing needed.
  h_[end] = 0;
  // OPTIONS keeps its query but is neither decoded nor classified, so a target such as "*" needs
  // no path.
  if ((request_.method_flags & kMethodOptions) != 0) return;

  std::size_t path = start;
  if (h_[start] == '/') {
    while (path < path_end && h_[path] == '/') ++path;
  } else {
    const std::string_view before(h_ + start, path_end - start);
    const std::size_t scheme = before.find("://");
    if (scheme != std::string_view::npos) {
      // An absolute target: the path starts at the first slash behind the host, and without such a
      // slash the target has no path and ends below.
      const std::size_t authority_end = before.find('/', scheme + 3);
      path = authority_end == std::string_view::npos ? path_end : start + authority_end;
      while (path < path_end && h_[path] == '/') ++path;
    } else {
      path = start + 1;
    }
  }
  if (path >= path_end) return;
  request_.raw_path = std::string_view(h_ + path, path_end - path);
  // Overwrites the '?' when there is a query, which begins one byte later; otherwise this is the
  // zero written above.
  h_[path_end] = 0;
  if (!DecodePath(request_.raw_path, request_.path)) {
    request_.protocol_flags |= kProtocolMalformed;
    // A refused path must not be used by later steps, so it is emptied and not classified.
    request_.path.clear();
    return;
  }
  // Must run before ClassifyPath, which cuts zone_prefix_length characters off the path before
  // comparing.
  if (site_.zones != nullptr) (void)site_.zones->FindSecurityZone(request_);
  ClassifyPath(site_, request_);
}

// `header_end` is where the header text stops and `head_length` includes the blank line behind it.
// A bad request line returns at once; bad header lines are collected, and the strongest refusal is
// chosen after the last line.
HeadOutcome HeadParser::Parse(std::size_t header_end, std::size_t head_length) {
  std::size_t line_end = 0;
  const HeadOutcome line = ParseRequestLine(header_end, line_end);
  if (line != HeadOutcome::kQueued) return line;
  // The blank line that ends the head must not hold a CR alone either.
  for (std::size_t k = header_end; k < head_length; ++k) {
    // Of the endings a head may have, CR LF CR LF and LF LF pass; CR CR and LF CR LF CR leave a CR
    // without its LF. This has to run before the header loop, because ending the last value with a
    // zero can overwrite the first byte of the blank line.
    if (h_[k] == '\r' && (k + 1 >= head_length || h_[k + 1] != '\n')) close_malformed_ = true;
  }
  std::size_t p = line_end;
  // Steps over the line break of the request line: two bytes for CR LF, one for LF alone. Without
  // headers line_end equals header_end and nothing is skipped.
  if (p < header_end) p += h_[p] == '\r' && h_[p + 1] == '\n' ? 2 : 1;
  p = std::min(p, header_end);
  // One entry for each LF plus one for the last line, whose line break lies outside the range;
  // this avoids regrowing the vector.
  request_.headers.reserve(static_cast<std::size_t>(std::count(h_ + p, h_ + header_end, '\n')) + 1);
  while (p < header_end) {
    const void* line_feed = std::memchr(h_ + p, '\n', header_end - p);
    std::size_t e =
        line_feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(line_feed) - h_) : header_end;
    // Computed before `e` moves back over the CR and before ParseHeaderLine writes zeros into the
    // line.
    const std::size_t next = e + 1;
    // A CR right before the LF belongs to the line break.
    if (e > p && h_[e] == '\n' && h_[e - 1] == '\r') --e;
    ParseHeaderLine(p, e);
    p = next;
  }
  // Ambiguous framing comes first (400), then a size limit (413 or 431), then a transfer coding
  // (501). One head can earn several of these, and only the first is answered.
  if (close_malformed_) return HeadOutcome::kCloseMalformed;
  if (length_over_limit_ && close_status_ == 0) close_status_ = 413;
  if (close_status_ != 0) {
    request_.status_override = static_cast<int16_t>(close_status_);
    return HeadOutcome::kCloseWithStatus;
  }
  if (transfer_encoding_) return HeadOutcome::kCloseNotImplemented;
  // Only marks the request malformed; its framing is clear, so the connection need not close for
  // it.
  if (hosts_ > 1 || (hosts_ == 0 && (request_.protocol_flags & kProtocolHttp11) != 0)) {
    request_.protocol_flags |= kProtocolMalformed;
  }
  // Fits into 32 bits, because a length over INT32_MAX set length_over_limit_ and has returned
  // above.
  request_.content_length = static_cast<int32_t>(length_);
  return HeadOutcome::kQueued;
}

void HeadParser::ParseHeaderLine(std::size_t begin, std::size_t end) {
  if (begin >= end) return;
  // A line that starts with white space continues the one before it
  // (obsolete folding); RFC 9112 has it refused.
  if (NSquemot::IsAsciiBlank(h_[begin])) {
    close_malformed_ = true;
    return;
  }
  const std::size_t length = end - begin;
  // The CR of the line break has already been cut off, so a CR found here stands inside the line.
  // A NUL would end the value early for code that reads it as a C string.
  if (std::memchr(h_ + begin, '\0', length) != nullptr || std::memchr(h_ + begin, '\r', length) != nullptr) {
    close_malformed_ = true;
    return;
  }
  const void* found = std::memchr(h_ + begin, ':', length);
  // A line without a colon is passed over; it neither becomes a header nor refuses the request.
  if (found == nullptr) return;
  const auto colon = static_cast<std::size_t>(static_cast<const char*>(found) - h_);
  // "Host : x" is refused, since another server on the way might read the name with or without the
  // blank.
  if (colon > begin && NSquemot::IsAsciiBlank(h_[colon - 1])) {
    close_malformed_ = true;
    return;
  }
  if (colon - begin >= kHeaderNameLimit) {
    // Parsing goes on after this, and a malformed line found later still turns the answer into
    // 400.
    close_status_ = 431;
    return;
  }
  // A name with a byte outside the token set (a control character, a
  // separator) could be read as another header by a proxy in front.
  if (colon == begin || !std::all_of(h_ + begin, h_ + colon, IsTokenByte)) {
    close_malformed_ = true;
    return;
  }
  std::size_t value = colon + 1;
  std::size_t value_end = end;
  while (value < value_end && NSquemot::IsAsciiBlank(h_[value])) ++value;
  while (value_end > value && NSquemot::IsAsciiBlank(h_[value_end - 1])) --value_end;
  // The two zeros turn name and value into C strings in place, for readers such as ParseHttpDate.
  // They fall on the colon and on the byte right behind the value, so no text is lost.
  h_[colon] = 0;
  h_[value_end] = 0;
  HeaderField field{std::string_view(h_ + begin, colon - begin), std::string_view(h_ + value, value_end - value),
                    false};
  // Comes before push_back, because it sets the `interpreted` mark in the entry that is then
  // copied.
  Interpret(field, h_ + value);
  request_.headers.push_back(field);
}

// Takes over the headers the parser understands and marks them as interpreted; the last branch
// takes the mark back for unknown names. Names are compared without regard to case.
void HeadParser::Interpret(HeaderField& field, char* value_text) {
  const std::string_view name = field.name;
  const std::string_view value = field.value;
  field.interpreted = true;
  if (EqualsLower(name, "content-length")) {
    // Only digits; a second, different value makes the framing ambiguous.
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return NSquemot::IsAsciiDigit(c); })) {
      close_malformed_ = true;
      return;
    }
    uint64_t length = 0;
    const auto parsed = std::from_chars(value.data(), value.data() + value.size(), length);
    // from_chars reports a number too large for 64 bits as an error and leaves `length` at 0, so
    // the error code has to be tested as well.
    const bool over = parsed.ec != std::errc() || length > site_.limits.body || length > INT32_MAX;
    // A repeated equal length is accepted. One over the limit is not, even when repeated alike,
    // because two overflowing values would both read as 0 and seem equal.
    if (length_seen_ && (over || length != length_)) close_malformed_ = true;
    length_seen_ = true;
    length_ = length;
    if (over) length_over_limit_ = true;
  } else if (EqualsLower(name, "content-type")) {
    if (!value.empty()) ReadContentType(value);
  } else if (EqualsLower(name, "expect")) {
    // 12 is the length of "100-continue"; anything shorter cannot hold it.
    if (value.size() >= 12 && ContainsNoCase(value, "100-continue")) {
      request_.protocol_flags |= kProtocolExpectContinue;
    }
  } else if (EqualsLower(name, "accept-encoding")) {
    if (value.size() >= 5) {
      if (ContainsNoCase(value, "deflate")) {
        // Deflate is preferred when both codings are offered. User-Agent may come before or after
        // this header, so both branches look at what the other has set.
        request_.accepted_coding = (request_.client_flags & kClientMsie7) != 0 ? kCodingRawDeflate : kCodingDeflate;
      } else if (ContainsNoCase(value, "gzip")) {
        request_.accepted_coding = kCodingGzip;
      }
    }
  } else if (EqualsLower(name, "transfer-encoding")) {
    transfer_encoding_ = true;
    if (ContainsNoCase(value, "chunked")) request_.protocol_flags |= kProtocolChunked;
  } else if (EqualsLower(name, "host")) {
    ++hosts_;
    request_.target_flags |= kTargetHost;
  } else if (EqualsLower(name, "connection")) {
    if (value.size() >= 5) {
      // "keep-alive, close" does not set the flag: keep-alive wins when both words are present.
      if (!ContainsNoCase(value, "keep-alive") && ContainsNoCase(value, "close")) {
        request_.protocol_flags |= kProtocolClose;
      }
    }
  } else if (EqualsLower(name, "if-modified-since")) {
    // The shortest HTTP date form, that of asctime, has 24 characters. value_text has been ended
    // with a zero by ParseHeaderLine.
    if (value.size() >= 24) request_.if_modified_since = NSquemot::ParseHttpDate(value_text, nullptr, true);
  } else if (EqualsLower(name, "if-unmodified-since")) {
    if (value.size() >= 24) request_.if_unmodified_since = NSquemot::ParseHttpDate(value_text, nullptr, true);
  } else if (EqualsLower(name, "if-range")) {
    if (value.size() >= 24) request_.if_range = NSquemot::ParseHttpDate(value_text, nullptr, true);
  } else if (EqualsLower(name, "user-agent")) {
    if (ContainsNoCase(value, "msie 7.0") || ContainsNoCase(value, "trident/7.0")) {
      request_.client_flags |= kClientMsie7;
      if (request_.accepted_coding == kCodingDeflate) request_.accepted_coding = kCodingRawDeflate;
    }
  } else if (EqualsLower(name, "authorization")) {
    // When a login has already been tried on this connection, the header is left unread and is not
    // marked as interpreted.
    if ((identity_.flags & NSquemot::kContextAuthenticationTried) != 0) {
      field.interpreted = false;
    } else if (value.size() >= 4) {
      ReadCredentials(value);
    }
  } else if (EqualsLower(name, "cookie")) {
    ReadCookies(value);
  } else if (EqualsLower(name, "range")) {
    ReadRanges(value);
  } else if (EqualsLower(name, "origin")) {
    // Exact origins only; "null" (sandboxed documents, files) never.
    if (value.empty() || EqualsLower(value, "null")) return;
    // With any origin allowed, the list need not be searched.
    if (site_.cors_any) {
      request_.client_flags |= kClientCors;
      return;
    }
    for (const std::string& origin : site_.cors_origins) {
      // SetCorsOrigins stores the origins in lower case, as EqualsLower requires.
      if (EqualsLower(value, origin)) {
        request_.client_flags |= kClientCors;
        return;
      }
    }
  } else if (!EqualsLower(name, "content-encoding") && !EqualsLower(name, "referer")) {
    // Content-Encoding and Referer keep the mark although nothing is taken from them here.
    field.interpreted = false;
  }
}

void HeadParser::ReadContentType(std::string_view value) {
  const std::size_t semicolon = value.find(';');
  const std::string_view type = TrimBlanks(value.substr(0, semicolon));
  // Stored in lower case, so that the type can be compared directly from here on; the parameters
  // behind ';' keep their case.
  request_.content_type.resize(type.size());
  std::transform(type.begin(), type.end(), request_.content_type.begin(),
                 [](char c) { return NSquemot::ToLowerAscii(c); });
  if (request_.content_type == "multipart/form-data") {
    // The search starts at the semicolon, so an '=' in the type itself is not taken for the
    // boundary's. A multipart type without a boundary cannot be split and is marked malformed.
    const std::size_t equals = semicolon == std::string_view::npos ? semicolon : value.find('=', semicolon);
    if (equals == std::string_view::npos) {
      request_.protocol_flags |= kProtocolMalformed;
      return;
    }
    request_.boundary = TrimBlanks(value.substr(equals + 1));
  } else if (semicolon != std::string_view::npos) {
    // For other types `boundary` holds the whole parameter text: "text/plain; charset=utf-8"
    // leaves " charset=utf-8" with its leading blank.
    request_.boundary = value.substr(semicolon + 1);
  }
}

void HeadParser::ReadCredentials(std::string_view value) {
  std::size_t blank = 0;
  while (blank < value.size() && !NSquemot::IsAsciiBlank(value[blank])) ++blank;
  std::size_t credential = blank;
  while (credential < value.size() && NSquemot::IsAsciiBlank(value[credential])) ++credential;
  // Both a scheme and a secret are needed; a lone word changes nothing in `identity`.
  if (blank == value.size() || credential == value.size()) return;
  // Earlier credentials are cleared before the scheme is looked at, so a user name from one header
  // cannot be combined with a secret from another.
  identity_.login_name.reset();
  identity_.password_or_token.Reset();
  identity_.basic_name.reset();
  identity_.basic_password.reset();
  const std::string_view scheme = value.substr(0, blank);
  const std::string_view secret = value.substr(credential);
  if (EqualsLower(scheme, "basic") && (site_.authentication & kAuthenticationHeader) != 0) {
    char work[kCredentialLimit];
    const int64_t length =
        NSquemot::Base64Decode(secret.data(), static_cast<int64_t>(secret.size()), work, sizeof work, false);
    if (length <= 0) return;
    const std::string_view decoded(work, static_cast<std::size_t>(length));
    // The first colon separates name and password, so a password may hold colons itself: "ann:a:b"
    // gives "ann" and "a:b". Without a colon the whole text is the name.
    const std::size_t colon = decoded.find(':');
    const std::string_view name = decoded.substr(0, colon);
    identity_.basic_name = CopyText(name);
    // The name is kept twice: in lower case as the login name and, in basic_name, exactly as sent.
    identity_.login_name = CopyText16(LowerUtf16(name));
    // An empty password is not stored, so "ann:" looks the same as "ann".
    if (colon != std::string_view::npos && colon + 1 < decoded.size()) {
      const std::string_view password = decoded.substr(colon + 1);
      identity_.basic_password = CopyText(password);
      std::u16string wide;
      NSquemot::AppendUtf16(wide, password);
      identity_.password_or_token.SetPassword(wide);
      identity_.password_length = SecretLength(wide.size());
    }
  } else if (EqualsLower(scheme, "bearer") && (site_.authentication & kAuthenticationOauth) != 0) {
    identity_.password_or_token.SetToken(secret);
    identity_.password_length = SecretLength(secret.size());
  }
}

void HeadParser::ReadCookies(std::string_view value) {
  auto& cookies = request_.request_cookies;
  // The reserve is capped too, so that a header full of semicolons cannot ask for more than the
  // permitted number of entries. Cookies from an earlier Cookie line are kept and count towards
  // the cap.
  cookies.reserve(std::min<std::size_t>(
      cookies.size() + static_cast<std::size_t>(std::count(value.begin(), value.end(), ';')) + 1, kMaxRequestCookies));
  while (!value.empty()) {
    const std::size_t semicolon = value.find(';');
    const std::string_view piece = value.substr(0, semicolon);
    value = semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon + 1);
    const std::size_t equals = piece.find('=');
    // A piece without '=' is no cookie; it is neither stored nor counted as ignored.
    if (equals == std::string_view::npos) continue;
    // Past the cap the rest are only counted: comparing thousands of names
    // with each other would cost quadratic time per request.
    if (cookies.size() >= kMaxRequestCookies) {
      ++request_.cookies_ignored;
      continue;
    }
    const std::string_view name = TrimBlanks(piece.substr(0, equals));
    const std::string_view cookie = TrimBlanks(piece.substr(equals + 1));
    // The first of a repeated name counts.
    const bool known =
        std::any_of(cookies.begin(), cookies.end(), [&](const auto& entry) { return entry.first == name; });
    // "a=1; a=2" keeps a=1, also when the two stand on separate Cookie lines.
    if (known) continue;
    cookies.emplace_back(name, cookie);
    // Reached only for a name stored just now, so the token is that of the first "rauth" cookie.
    if (name == "rauth") request_.login_token = cookie;
  }
}

void HeadParser::ReadRanges(std::string_view value) {
  value = TrimBlanks(value);
  if (!StartsLower(value, "bytes=")) return;
  // 6 is the length of "bytes=".
  const char* p = value.data() + 6;
  const char* const end = value.data() + value.size();
  while (p < end) {
    while (p < end && NSquemot::IsAsciiSpace(*p)) ++p;
    int64_t start = 0;
    const auto first = std::from_chars(p, end, start);
    // A part that does not begin with a number ends the list; the ranges read before it stay.
    if (first.ec != std::errc()) return;
    p = first.ptr;
    int64_t last = kRangeToEnd;
    // "0-99" gives (0, 99) and "200-" gives (200, kRangeToEnd). In "-500" the minus sign is read
    // as part of the number, so the start is -500 and no last byte is looked for.
    if (start >= 0 && p < end && *p == '-') {
      const char* q = p + 1;
      while (q < end && NSquemot::IsAsciiSpace(*q)) ++q;
      int64_t parsed = 0;
      const auto second = std::from_chars(q, end, parsed);
      if (second.ec == std::errc()) {
        last = parsed;
        p = second.ptr;
      }
    }
    // Stored as sent; nothing here compares the range with the size of a file, which is not known
    // yet.
    request_.ranges.emplace_back(start, last);
    while (p < end && *p != ',') ++p;
    if (p < end) ++p;
  }
}

// "AUTH=GET" with uid and pwd in the query logs the caller in; the three
// parameters are cut from both query forms so that nothing logs or forwards
// the password.
void TakeQueryLogin(HttpRequest& request, NSquemot::RequestContext& identity) {
  // DELETE passes this test as well, because the method table gives it the GET bit.
  if ((request.method_flags & kMethodGet) == 0 || request.raw_query.empty()) return;
  // Credentials that came with a header or an earlier login win over the query.
  if (identity.login_name || !identity.password_or_token.IsNull() || identity.HasUser()) return;
  std::string_view uid;
  std::string_view pwd;
  bool auth = false;
  bool has_uid = false;
  bool has_pwd = false;
  std::string_view rest = request.raw_query;
  while (true) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    if (piece == "AUTH=GET") auth = true;
    // When a parameter is repeated the last one counts. The values are views into the query and
    // are stored as they stand there.
    if (piece.starts_with("uid=")) has_uid = true, uid = piece.substr(4);
    if (piece.starts_with("pwd=")) has_pwd = true, pwd = piece.substr(4);
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  // The three parameters work only together; otherwise the query is left as it is.
  if (!auth || !has_uid || !has_pwd) return;
  std::u16string wide;
  NSquemot::AppendUtf16(wide, uid);
  // The name must be copied here and the password below, before the query is rewritten underneath
  // the two views.
  identity.login_name = CopyText16(wide);
  wide.clear();
  NSquemot::AppendUtf16(wide, pwd);
  identity.password_or_token.SetPassword(wide);
  identity.password_length = SecretLength(wide.size());

  // Rewrite the raw query in place without the three parameters.
  char* const text = request.head() + (request.raw_query.data() - request.head());
  const std::size_t length = request.raw_query.size();
  std::size_t write = 0;
  std::size_t read = 0;
  // `write` never passes `read`, so the text can shrink in place: "AUTH=GET&uid=a&x=1&pwd=b&y=2"
  // becomes "x=1&y=2".
  while (read <= length) {
    std::size_t end = read;
    while (end < length && text[end] != '&') ++end;
    const std::string_view piece(text + read, end - read);
    if (piece != "AUTH=GET" && !piece.starts_with("uid=") && !piece.starts_with("pwd=")) {
      // The separator is written before each kept piece except the first, so none is left at the
      // end when the last piece is dropped.
      if (write > 0) text[write++] = '&';
      std::memmove(text + write, text + read, piece.size());
      write += piece.size();
    }
    read = end + 1;
  }
  // Clears what stood behind the shortened query, which can still hold the password.
  std::memset(text + write, 0, length - write);
  request.raw_query = std::string_view(text, write);
  // The wide form is built anew from the cleaned text, so both forms lose the parameters together.
  request.query.clear();
  NSquemot::AppendUtf16(request.query, request.raw_query);
}

void ReadActionsBody(const RequestSite& site, HttpRequest& request, NSquemot::RequestContext& identity) {
  // fromRawData does not copy, so `bytes` is valid only while the request keeps its body buffer;
  // both live until the end of this function.
  const QByteArray bytes = QByteArray::fromRawData(request.body.get(), request.content_length);
  // No DTD, entity or deep nesting reaches the DOM.
  if (NSquemot::IsPlainXml(bytes, kActionsXmlDepthLimit)) {
    auto document = std::make_unique<QDomDocument>();
    // When the XML does not parse, the request stays without a document and is treated below like
    // one without attributes.
    if (document->setContent(bytes)) request.request_document = std::move(document);
  }
  const QDomElement root =
      request.request_document ? request.request_document->firstChild().toElement() : QDomElement();
  // The login attributes stand on the first element; without them the session can only come from
  // the cookie.
  if (root.isNull() || !root.hasAttributes()) {
    (void)request.ReadSessionCookie(identity);
    return;
  }
  // Skipped when a login has already been tried, as with the Authorization header.
  if ((identity.flags & NSquemot::kContextAuthenticationTried) == 0 &&
      (site.authentication & kAuthenticationXml) != 0 && root.hasAttribute(QStringLiteral("usr"))) {
    identity.authentication_source = 2;
    // The user name is folded to lower case as for Basic logins; the password below is taken
    // unchanged.
    const QString user = root.attribute(QStringLiteral("usr")).toLower();
    identity.login_name = CopyText16(
        std::u16string_view(reinterpret_cast<const char16_t*>(user.utf16()), static_cast<std::size_t>(user.size())));
    if (root.hasAttribute(QStringLiteral("psw"))) {
      const QString password = root.attribute(QStringLiteral("psw"));
      identity.password_or_token.SetPassword(std::u16string_view(reinterpret_cast<const char16_t*>(password.utf16()),
                                                                 static_cast<std::size_t>(password.size())));
      identity.password_length = SecretLength(static_cast<std::size_t>(password.size()));
    }
  }
  // The attribute wins over the cookie even when its value is unusable: a bad id leaves the
  // request without a session id from here.
  if (root.hasAttribute(QStringLiteral("session"))) {
    // Session ids are 64 bits wide.
    const QByteArray text = root.attribute(QStringLiteral("session")).toLatin1();
    uint64_t id = 0;
    const auto parsed = std::from_chars(text.constData(), text.constData() + text.size(), id, 16);
    // The whole text must be hexadecimal: "1f" gives 31, while "1fz" stops before its end and is
    // not accepted.
    if (parsed.ec == std::errc() && parsed.ptr == text.constData() + text.size() && !text.isEmpty()) {
      identity.session_id = id;
      identity.flags |= NSquemot::kContextHasSessionId;
    }
  } else {
    (void)request.ReadSessionCookie(identity);
  }
  if (root.hasAttribute(QStringLiteral("digest"))) {
    const std::string_view body(request.body.get(), static_cast<std::size_t>(request.content_length));
    const std::size_t open = body.find('>');
    const std::size_t close = body.rfind("</request>");
    // The signed part lies between the first '>' and the last "</request>". For a request element
    // holding just "<a/>", the hash covers those four bytes.
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
      identity.flags |= NSquemot::kContextRequestDigest;
      const QByteArray digest = root.attribute(QStringLiteral("digest")).toLatin1();
      DecodeSuppliedDigest(std::string_view(digest.constData(), static_cast<std::size_t>(digest.size())), request);
      // Hashes the bytes as received, not the parsed document, whose text could differ in spacing
      // or quoting.
      Sha256(body.substr(open + 1, close - open - 1), {}, request.request_digest);
    }
  }
}

// The byte behind the blank line that ends a request head in [begin, end),
// or null: the endings of NSquemot::FindHeaderEnd, closing on the fourth
// byte of the range or later. That scanner finds nothing in a range that
// begins with a double quote (quoted MIME text); a request head has no such
// form, and where a read happens to split it must not decide where it ends.
const char* FindRequestHeadEnd(const char* begin, const char* end) {
  const char* start = begin;
  while (start < end && *start == '"') ++start;
  // Without a leading quote the shared scanner can do the whole search.
  if (start == begin) return NSquemot::FindHeaderEnd(begin, end, false);
  // No ending holds a quote. Scanning from `start` looks at endings closing
  // on its fourth byte or later: the two-byte ones closing earlier, yet not
  // before the fourth byte of the range, are looked at here.
  for (const char* at = std::max(begin + 3, start + 1); at < end && at < start + 3; ++at) {
    // For two quotes followed by LF LF, `at` starts on the second LF and the answer is the byte
    // behind it. The scanner started at the first LF would not report that ending.
    if (at[-1] == at[0] && (at[0] == '\r' || at[0] == '\n')) return at + 1;
  }
  return NSquemot::FindHeaderEnd(start, end, false);
}

// Bundles what one ParseRequest call works on, so that its steps can share it. It is made anew for
// each call; what has to last longer sits behind the references, in `pending`, the queue and
// `identity`.
struct ParsingConnection {
  const RequestSite& site;
  HttpRequestQueue& queue;
  NSquemot::RequestContext& identity;
  NSquemot::AbstractSocket* socket;
  PendingInput& pending;
  uint8_t& keep_alive;

  // Marks a request as fully received and settles keep_alive, which thus reflects the request
  // completed last. The actions body is read here, because its document and login data need the
  // whole text.
  void Complete(HttpRequest& request) {
    request.method_flags |= kMethodComplete;
    keep_alive = WantsKeepAlive(site, request) ? 1 : 0;
    if ((request.protocol_flags & kProtocolActionsRequest) != 0 && request.body) {
      ReadActionsBody(site, request, identity);
    }
  }

  // Skips the body of a request that takes none, possibly over several reads: with 300 bytes to
  // discard and 100 at hand, 200 stay for the next read.
  void Discard(const char*& p, const char* end) {
    const auto skipped = std::min<uint64_t>(pending.discard, static_cast<uint64_t>(end - p));
    p += skipped;
    pending.discard -= skipped;
  }

  // Parses one complete head of `length` bytes and takes its body from
  // [p, end). Answers a state byte, or kGoOn.
  int TakeHead(const char* head, std::size_t length, const char*& p, const char* end) {
    auto request = std::make_unique<HttpRequest>(socket != nullptr && socket->IsSecure());
    // The two extra bytes are zero and keep a look at the next byte, such as h_[le + 1], inside
    // the buffer. The copy is needed because the parser writes into the head and the request keeps
    // views into it after the read buffer is reused.
    auto copy = std::make_unique<char[]>(length + 2);
    std::memcpy(copy.get(), head, length);
    request->AdoptHead(std::move(copy), length);
    // The head ends with the blank line FindRequestHeadEnd found: four bytes
    // (CR LF CR LF or LF CR LF CR) or two (LF LF or CR CR).
    const std::string_view tail(head + length - std::min<std::size_t>(length, 4), std::min<std::size_t>(length, 4));
    const bool long_end = tail == "\r\n\r\n" || tail == "\n\r\n\r";
    // "GET / HTTP/1.0" with CR LF CR LF is 18 bytes long, so the header text ends at 14.
    const std::size_t header_end = length - std::min<std::size_t>(length, long_end ? 4 : 2);
    // Remains valid after the pointer has moved into the queue, because the request itself does
    // not move.
    HttpRequest& r = *request;
    const HeadOutcome outcome = HeadParser(site, identity, r).Parse(header_end, length);
    // Returns before Append, so the request is destroyed and nothing is queued to be answered.
    if (outcome == HeadOutcome::kMalformedLine) return kParseMalformed;
    queue.Append(std::move(request));
    if (outcome != HeadOutcome::kQueued) {
      // A status the parser set (413, 431, 505) wins over the 400 of the
      // malformed flag when the answer is written.
      r.protocol_flags |= kProtocolClose |
                          (outcome == HeadOutcome::kCloseNotImplemented ? kProtocolNotImplemented : kProtocolMalformed);
      r.method_flags |= kMethodComplete;
      keep_alive = 0;
      // Where the next request would begin is not known after such a head, so the rest of this
      // read is dropped and later reads are ignored.
      pending.closed = true;
      p = end;
      return kParseConsumed;
    }
    if ((r.method_flags & kMethodPost) == 0) {
      Complete(r);
      // A body sent with such a method is counted off and skipped, so that the bytes behind it are
      // read as the next head.
      pending.discard = static_cast<uint64_t>(r.content_length);
      Discard(p, end);
      // After Complete, when the request is whole; this changes the query and `identity` but not
      // the framing.
      TakeQueryLogin(r, identity);
      return kGoOn;
    }
    if (r.content_length == 0 || (r.protocol_flags & kProtocolChunked) != 0) {
      // The token endpoint answers an empty body with its own JSON error.
      const bool empty_token_request =
          (r.endpoint_flags & kEndpointOauthToken) != 0 && (r.protocol_flags & kProtocolChunked) == 0;
      // A POST or PUT without a length is queued as not implemented, but the connection can stay
      // open.
      if (!empty_token_request) r.protocol_flags |= kProtocolNotImplemented;
      Complete(r);
      return kGoOn;
    }
    const std::size_t zone = std::min<std::size_t>(r.zone_prefix_length, r.path.size());
    if (std::u16string_view(r.path).substr(zone) == site.infileprefix) {
      r.protocol_flags |= kProtocolUpload;
      if (site.upload != nullptr) {
        const auto arrived = static_cast<std::size_t>(end - p);
        p = end;
        // Set before the call, because the receiver gets it by reference and may clear it to end
        // the connection.
        keep_alive = WantsKeepAlive(site, r) ? 1 : 0;
        // `p` has already moved to the end, so `end - arrived` is where the body begins. The
        // receiver takes over everything that has arrived.
        const uint8_t state = site.upload->ReceiveUpload(r, end - arrived, arrived, socket, identity, keep_alive);
        if (keep_alive == 0) {
          r.protocol_flags |= kProtocolClose;
          pending.closed = true;
        }
        // This is a state byte and not kGoOn, so ParseRequest returns at once after an upload has
        // begun.
        return state;
      }
    }
    // The announced length reserves nothing: the buffer grows with what
    // arrives (a head alone must not take the body limit's memory).
    const auto first_step = std::max<int64_t>(end - p, static_cast<int64_t>(kBodyFirstStep));
    // With an announced length of 100000 and little arrived yet, the buffer starts at 16384 bytes
    // and then grows to 32768, 65536 and 100001.
    GrowBody(r, std::min<int64_t>(static_cast<int64_t>(r.content_length) + 1, first_step));
    return TakeBody(r, p, end);
  }

  // Makes room for `needed` bytes, at least doubling the buffer, never past
  // the announced length and its zero.
  static void GrowBody(HttpRequest& r, int64_t needed) {
    if (needed <= r.body_capacity) return;
    // Widened before adding 1, since a length of INT32_MAX would overflow in 32 bits.
    const int64_t full = static_cast<int64_t>(r.content_length) + 1;
    const int64_t capacity = std::min(full, std::max(needed, 2 * r.body_capacity));
    auto grown = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(capacity));
    // Only the received part is carried over; the rest of the new buffer is uninitialised and is
    // not read before TakeBody fills it.
    if (r.body_received > 0) std::memcpy(grown.get(), r.body.get(), static_cast<std::size_t>(r.body_received));
    r.body = std::move(grown);
    r.body_capacity = capacity;
  }

  int TakeBody(HttpRequest& r, const char*& p, const char* end) {
    const auto missing = static_cast<int64_t>(r.content_length) - r.body_received;
    // Takes no more than the body still lacks; what follows in the same read belongs to the next
    // request.
    const auto copied = std::min<int64_t>(missing, end - p);
    // The extra byte leaves room for the final zero. Growing may replace the buffer, so r.body
    // must be read again afterwards, as the next line does.
    GrowBody(r, r.body_received + copied + 1);
    std::memcpy(r.body.get() + r.body_received, p, static_cast<std::size_t>(copied));
    r.body_received += copied;
    p += copied;
    // The request stays queued without the complete bit, which is how the next ParseRequest call
    // knows to continue it.
    if (r.body_received < r.content_length) return kParseMore;
    // Ends the body like a C string; content_length does not count this byte.
    r.body[static_cast<std::size_t>(r.content_length)] = 0;
    Complete(r);
    return kGoOn;
  }
};

}  // namespace

// Replaces the earlier list. The text is split at commas and white space, so "*, null" sets
// cors_any and stores nothing.
void SetCorsOrigins(RequestSite& site, std::string_view allow_cors) {
  site.cors_any = false;
  site.cors_origins.clear();
  std::size_t at = 0;
  while (at < allow_cors.size()) {
    while (at < allow_cors.size() && (allow_cors[at] == ',' || NSquemot::IsAsciiSpace(allow_cors[at]))) ++at;
    std::size_t end = at;
    while (end < allow_cors.size() && allow_cors[end] != ',' && !NSquemot::IsAsciiSpace(allow_cors[end])) ++end;
    // Reached when only separators were left at the end of the text.
    if (end == at) break;
    std::string origin(allow_cors.substr(at, end - at));
    // ReadRequest headers are compared through EqualsLower, which needs the stored side in lower
    // case.
    std::transform(origin.begin(), origin.end(), origin.begin(), [](char c) { return NSquemot::ToLowerAscii(c); });
    if (origin == "*") {
      site.cors_any = true;
    } else if (origin != "null") {
      site.cors_origins.push_back(std::move(origin));
    }
    at = end;
  }
}

// Answers whether a target would lead to login or logout, by classifying it on a throwaway
// request. No method is set, so the POST-only actions path cannot match. An undecodable or empty
// path answers false.
bool IsLoginPath(const RequestSite& site, std::string_view target) {
  const std::size_t end = target.find_first_of("?#");
  std::string_view raw = target.substr(0, end);
  while (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
  HttpRequest request(false);
  if (raw.empty() || !DecodePath(raw, request.path)) return false;
  if (site.zones != nullptr) (void)site.zones->FindSecurityZone(request);
  ClassifyPath(site, request);
  // Logout is tested by its own flag, because its login kind is whatever default_auth holds.
  return request.LoginKind() != 0 || (request.endpoint_flags & kEndpointLogout) != 0;
}

// Points a request to another page on the same site and keeps its own query, with the page's query
// added behind it. The answer is false, with the request unchanged, when the page's path cannot be
// decoded.
bool RetargetRequest(const RequestSite& site, HttpRequest& request, std::string_view page) {
  const std::size_t mark = page.find('?');
  std::string_view raw = page.substr(0, mark);
  while (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
  std::u16string path;
  if (!DecodePath(raw, path)) return false;
  // The new text must be complete before ResetTarget, since it copies the old raw_query. With the
  // query "y=2" and the page "/a.vnp?x=1" it reads "a.vnpy=2&x=1"; no '?' is needed, as the length
  // of the path marks the border.
  std::string text(raw);
  text += request.raw_query;
  if (mark != std::string_view::npos && mark + 1 < page.size()) {
    if (!request.raw_query.empty()) text += '&';
    text += page.substr(mark + 1);
  }
  request.ResetTarget();
  request.wide_parameters.clear();
  // Moved into the request before the two views are made. Views made of `text` earlier could
  // dangle, because a short string moves its characters and not a pointer.
  request.retarget_text = std::move(text);
  request.raw_path = std::string_view(request.retarget_text).substr(0, raw.size());
  request.raw_query = std::string_view(request.retarget_text).substr(raw.size());
  NSquemot::AppendUtf16(request.query, request.raw_query);
  request.path = std::move(path);
  // What the old path was is forgotten with it.
  request.target_flags &=
      static_cast<uint8_t>(~(kTargetRegister | kTargetScriptPage | kTargetRoles | kTargetOutFile | kTargetZoneUser));
  request.protocol_flags &= static_cast<uint8_t>(~kProtocolActionsRequest);
  request.client_flags &= static_cast<uint8_t>(~kClientServerInfo);
  request.endpoint_flags &=
      static_cast<uint8_t>(~(kEndpointLoginKindMask | kEndpointLogout | kEndpointOauthToken | kEndpointOauthAuthorize));
  // ClassifyPath only adds flags, an API path or a role folder and removes none, so leftovers of
  // the old path would mix with the new meaning.
  request.api_path.reset();
  request.role_folder.clear();
  // Reset before the zone lookup, because ClassifyPath would otherwise cut the old prefix length
  // off the new path.
  request.zone_prefix_length = 0;
  request.zone_id = 0;
  if (site.zones != nullptr) (void)site.zones->FindSecurityZone(request);
  ClassifyPath(site, request);
  return true;
}

// Copies the settings a request's parsing depends on. A text that is not set keeps the default of
// RequestSite. Zones, upload receiver, limits and keep_alive are not touched here.
RequestSite RequestSiteFromSettings(const ServerSettings& settings) {
  RequestSite site;
  const auto take = [](const WideText& value, std::u16string& into) {
    if (value.has_value()) into = *value;
  };
  take(settings.requestprefix, site.requestprefix);
  take(settings.registerprefix, site.registerprefix);
  take(settings.soapprefix, site.soapprefix);
  take(settings.loginprefix, site.loginprefix);
  take(settings.authprefix, site.authprefix);
  take(settings.outfileprefix, site.outfileprefix);
  take(settings.infileprefix, site.infileprefix);
  site.authentication = settings.authentication;
  site.default_auth = settings.default_auth;
  if (settings.allow_cors.has_value()) SetCorsOrigins(site, *settings.allow_cors);
  return site;
}

// Takes one read of a connection, which may hold part of a request or several of them. It first
// finishes what the previous read left open, a partial head or body, and then takes whole requests
// until the bytes run out. An incomplete head is kept in pending.head, and a state byte tells the
// caller how to go on.
uint8_t ParseRequest(const RequestSite& site, const char* bytes, int64_t count, HttpRequestQueue& queue,
                     Database* /*database*/, NSquemot::RequestContext& identity, NSquemot::AbstractSocket* socket,
                     PendingInput& pending, uint8_t& keep_alive) {
  if (count == kParseTimeoutProbe) {
    // The probe parses nothing and only reports whether the oldest queued request is complete.
    const HttpRequest* front = queue.Front();
    return front == nullptr || (front->method_flags & kMethodComplete) == 0 ? kParseNothingComplete : kParseMore;
  }
  // Nothing behind a request that closes the connection is parsed.
  if (pending.closed) return kParseConsumed;
  ParsingConnection connection{site, queue, identity, socket, pending, keep_alive};
  const char* p = bytes;
  // Another negative count is treated as an empty read.
  const char* const end = bytes + std::max<int64_t>(count, 0);
  const std::size_t limit = site.limits.head;

  if (!pending.head.empty()) {
    const std::size_t before = pending.head.size();
    pending.head.append(p, static_cast<std::size_t>(end - p));
    // The blank line may straddle the join: look from three bytes before it.
    const std::size_t from = before >= 3 ? before - 3 : 0;
    const char* joined = pending.head.data();
    const char* found = FindRequestHeadEnd(joined + from, joined + pending.head.size());
    if (found == nullptr || static_cast<std::size_t>(found - joined) > limit) {
      // The limit holds for the joined head, so many small reads cannot get past it. Without an
      // ending, a head still within the limit waits for more bytes.
      if (found != nullptr || pending.head.size() > limit) {
        pending.head.clear();
        return kParseHeadTooLong;
      }
      return kParseMore;
    }
    const auto length = static_cast<std::size_t>(found - joined);
    // Skips just the new bytes that belong to this head: with 100 bytes kept and a head of 130,
    // the body begins 30 bytes into this read.
    p += length - before;
    const int state = connection.TakeHead(joined, length, p, end);
    // Only after TakeHead, whose `head` argument points into this string; the request has its own
    // copy by then.
    pending.head.clear();
    if (state != kGoOn) return static_cast<uint8_t>(state);
  } else if (HttpRequest* last = queue.Back();
             last != nullptr && (last->method_flags & kMethodComplete) == 0 && last->body) {
    const int state = connection.TakeBody(*last, p, end);
    if (state != kGoOn) return static_cast<uint8_t>(state);
  }

  while (p < end) {
    if (pending.discard > 0) {
      // Comes before the search for a head, so that bytes of an unwanted body are not read as a
      // request.
      connection.Discard(p, end);
      continue;
    }
    const char* found = FindRequestHeadEnd(p, end);
    if (found == nullptr) {
      if (static_cast<std::size_t>(end - p) > limit) return kParseHeadTooLong;
      // The start of a head is kept for the next call, because the caller's buffer need not
      // survive until then.
      pending.head.assign(p, end);
      return kParseMore;
    }
    const auto length = static_cast<std::size_t>(found - p);
    if (length > limit) return kParseHeadTooLong;
    const char* head = p;
    // `p` must stand behind the head before TakeHead runs, which takes the body from there and
    // moves it on.
    p = found;
    const int state = connection.TakeHead(head, length, p, end);
    if (state != kGoOn) return static_cast<uint8_t>(state);
  }
  // The whole read has been used up; keep_alive was set by the request completed last and tells
  // whether the connection waits for another.
  return keep_alive == 1 ? kParseKeepAlive : kParseConsumed;
}

}  // namespace vantorel
