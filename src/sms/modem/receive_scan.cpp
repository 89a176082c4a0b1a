#include "sms/modem/receive_scan.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace vantorel {
namespace {

struct ScanPrefix {
  std::string_view text;
  uint8_t bit;
  bool delivery;
};

// "+CMTI:" and "+CMT:" differ in their fifth character, so no prefix is
// the start of another.
constexpr ScanPrefix kScanPrefixes[] = {
    {"+CMTI:", kScanStoredMessages, false},
    {"+CDSI:", kScanStoredReports, false},
    {"+CMT:", kScanDirectMessages, true},
    {"+CDS:", kScanDirectReports, true},
};

bool IsScanLineEnd(char c) { return c == '\r' || c == '\n'; }

// The end of the line that starts at or before `from`: the first CR or LF
// at or after it, or npos.
size_t ScanLineEnd(std::string_view data, size_t from) {
  for (size_t at = from; at < data.size(); ++at) {
    if (IsScanLineEnd(data[at])) return at;
  }
  return std::string_view::npos;
}

// Past the line end at `at`: a CR LF pair counts as one.
size_t PastLineEnd(std::string_view data, size_t at) {
  if (data[at] == '\r' && at + 1 < data.size() && data[at + 1] == '\n') return at + 2;
  return at + 1;
}

std::string_view SkipScanBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// A decimal number at the start of `text` (blanks skipped) no larger than
// `limit`.
std::optional<uint64_t> LeadingNumber(std::string_view text, uint64_t limit) {
  text = SkipScanBlanks(text);
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data() || value > limit) return std::nullopt;
  return value;
}

// The fields of a header line after its prefix, split at commas outside
// quotes; false when there are not exactly `count`.
bool SplitHeaderFields(std::string_view text, std::string_view* fields, size_t count) {
  size_t field = 0;
  size_t start = 0;
  bool quoted = false;
  for (size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && text[at] == '"') quoted = !quoted;
    if (at == text.size() || (text[at] == ',' && !quoted)) {
      if (field == count) return false;
      fields[field++] = text.substr(start, at - start);
      start = at + 1;
    }
  }
  return field == count;
}

std::string_view HeaderLine(std::string_view line, std::string_view prefix) {
  const size_t end = ScanLineEnd(line, 0);
  if (end != std::string_view::npos) line = line.substr(0, end);
  if (!line.starts_with(prefix)) return {};
  return line.substr(prefix.size());
}

}  // namespace

bool ScanReceivedInput(std::string& pending, uint8_t bits, ReceiveScanSink& sink) {
  char* const data = pending.data();
  const std::string_view view(pending);
  size_t read = 0;   // the first byte not yet looked at or kept
  size_t write = 0;  // where kept bytes go
  size_t from = 0;
  bool incomplete = false;
  while (from < view.size()) {
    const void* found = std::memchr(data + from, '+', view.size() - from);
    if (found == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(found) - data);
    from = at + 1;
    const ScanPrefix* prefix = nullptr;
    bool cut_short = false;  // the input ends inside a prefix
    for (const ScanPrefix& candidate : kScanPrefixes) {
      if ((bits & candidate.bit) == 0) continue;
      const std::string_view rest = view.substr(at, candidate.text.size());
      if (rest == candidate.text) {
        prefix = &candidate;
        break;
      }
      cut_short = cut_short || (rest.size() < candidate.text.size() && candidate.text.starts_with(rest));
    }
    if (prefix == nullptr) {
      incomplete = incomplete || cut_short;
      continue;
    }
    const size_t body = at + prefix->text.size();
    const size_t header_end = ScanLineEnd(view, body);
    if (header_end == std::string_view::npos) {
      incomplete = true;  // the rest of the input is this line
      break;
    }
    size_t end = PastLineEnd(view, header_end);
    const std::string_view header = view.substr(body, header_end - body);
    const size_t comma = header.find(',');
    if (!prefix->delivery) {
      const std::string_view after = comma == std::string_view::npos ? header : header.substr(comma + 1);
      const std::optional<uint64_t> index =
          comma == std::string_view::npos ? std::nullopt : LeadingNumber(after, static_cast<uint64_t>(INT64_MAX));
      if (index) {
        sink.OnStoredIndex(static_cast<int64_t>(*index));
      } else {
        sink.OnUnreadableIndex(after);
      }
    } else {
      // The PDU line follows the header's line break.
      const size_t pdu_end = ScanLineEnd(view, end);
      if (pdu_end == std::string_view::npos) {
        incomplete = true;
        break;
      }
      const std::string_view length_text = comma == std::string_view::npos ? header : header.substr(comma + 1);
      const uint16_t length =
          static_cast<uint16_t>(LeadingNumber(length_text, std::numeric_limits<uint16_t>::max()).value_or(0));
      sink.OnDelivery(view.substr(at, pdu_end - at), length);
      end = PastLineEnd(view, pdu_end);
    }
    // Cut [at, end): the kept bytes before it move down.
    if (write != read) std::memmove(data + write, data + read, at - read);
    write += at - read;
    read = end;
    from = end;
  }
  if (read != 0) {
    if (write != read) std::memmove(data + write, data + read, view.size() - read);
    pending.resize(write + (view.size() - read));
  }
  return incomplete;
}

std::string TakeIndicationLines(std::string_view region, uint8_t bits, std::string& taken) {
  std::string kept;
  size_t copied = 0;  // region[copied, line) is kept when the next cut comes
  size_t line = 0;
  while (line < region.size()) {
    const size_t line_end = ScanLineEnd(region, line);
    if (line_end == std::string_view::npos) break;
    const ScanPrefix* prefix = nullptr;
    if (bits != 0) {
      for (const ScanPrefix& candidate : kScanPrefixes) {
        if ((bits & candidate.bit) != 0 && region.substr(line).starts_with(candidate.text)) {
          prefix = &candidate;
          break;
        }
      }
    }
    size_t last_end = line_end;
    if (prefix != nullptr && prefix->delivery) {
      const size_t pdu = PastLineEnd(region, line_end);
      last_end = pdu < region.size() ? ScanLineEnd(region, pdu) : std::string_view::npos;
      if (last_end == std::string_view::npos) prefix = nullptr;
    }
    if (prefix == nullptr) {
      line = line_end + 1;
      continue;
    }
    // The blank line that followed it goes too, so the reply reads as if
    // the indication had never come.
    size_t cut_end = last_end;
    while (cut_end < region.size() && IsScanLineEnd(region[cut_end])) ++cut_end;
    kept.append(region.substr(copied, line - copied));
    taken.append(region.substr(line, cut_end - line));
    copied = cut_end;
    line = cut_end;
  }
  kept.append(region.substr(copied));
  return kept;
}

std::optional<StoredHeader> ParseReadHeader(std::string_view line) {
  std::string_view fields[3];
  if (!SplitHeaderFields(HeaderLine(line, "+CMGR:"), fields, 3)) return std::nullopt;
  const std::optional<uint64_t> status = LeadingNumber(fields[0], UINT8_MAX);
  const std::optional<uint64_t> length = LeadingNumber(fields[2], UINT16_MAX);
  if (!status || !length) return std::nullopt;
  return StoredHeader{0, static_cast<uint8_t>(*status), static_cast<uint16_t>(*length)};
}

std::optional<StoredHeader> ParseListHeader(std::string_view line) {
  std::string_view fields[4];
  if (!SplitHeaderFields(HeaderLine(line, "+CMGL:"), fields, 4)) return std::nullopt;
  const std::optional<uint64_t> index = LeadingNumber(fields[0], static_cast<uint64_t>(INT64_MAX));
  const std::optional<uint64_t> status = LeadingNumber(fields[1], UINT8_MAX);
  const std::optional<uint64_t> length = LeadingNumber(fields[3], UINT16_MAX);
  if (!index || !status || !length) return std::nullopt;
  return StoredHeader{static_cast<int64_t>(*index), static_cast<uint8_t>(*status), static_cast<uint16_t>(*length)};
}

}  // namespace vantorel
