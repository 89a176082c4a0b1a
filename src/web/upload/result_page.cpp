/*
 * Turns the upload template into the answer page in two passes over its HTML comments. The first
 * puts values in place of the placeholders, escaped according to the character written just
 * before; the second works on that filled text and drops the markers of listed sections and the
 * whole of unlisted ones. The order counts on the escaping: both forms rewrite "<", so a file name
 * or description cannot bring a section marker into the second pass. An empty error text means
 * success and decides which values appear.
 */
#include "web/upload/result_page.h"

#include <array>
#include <set>

#include "foundation/encoding/xml_escape.h"

namespace vantorel {
namespace {

enum class PagePlaceholder : uint8_t { kFileName, kFileSize, kDescription, kUrl, kFail, kErrorText };

struct PlaceholderName {
  std::string_view text;
  PagePlaceholder which;
};

constexpr std::array<PlaceholderName, 6> kPagePlaceholders = {{
    {"<!--FILENAME-->", PagePlaceholder::kFileName},
    {"<!--FILESIZE-->", PagePlaceholder::kFileSize},
    {"<!--DESC-->", PagePlaceholder::kDescription},
    {"<!--URL-->", PagePlaceholder::kUrl},
    {"<!--FAIL-->", PagePlaceholder::kFail},
    {"<!--EDESC-->", PagePlaceholder::kErrorText},
}};

constexpr std::string_view kSectionStart = "<!--IFDEF ";
constexpr std::string_view kSectionEnd = "<!--ENDIF ";
constexpr std::string_view kCommentClose = "-->";

void AppendPageValue(std::string& out, std::string_view value, bool behind_quote) {
  if (behind_quote) {
    AppendJavaScriptStringBody(out, value);
    return;
  }
  std::string escaped(value);
  out += NSquemot::XmlEscape(escaped);
}

// Steps through the placeholders of the template once, so that no value is
// read again as a placeholder.
std::string FillPlaceholders(std::string_view page, const UploadPageValues& values) {
  const bool failed = !values.error.empty();
  std::string out;
  out.reserve(page.size() + values.names.size() + values.urls.size() + values.description.size());
  std::size_t copied = 0;
  for (std::size_t at = page.find("<!--"); at != std::string_view::npos; at = page.find("<!--", at + 1)) {
    const PlaceholderName* found = nullptr;
    for (const PlaceholderName& name : kPagePlaceholders) {
      if (page.substr(at, name.text.size()) == name.text) found = &name;
    }
    if (found == nullptr) continue;
    out.append(page.substr(copied, at - copied));
    // The last byte written so far decides the escaping: a placeholder straight after an
    // apostrophe gets the script form, one after ">" the XML form, and one at the page's start
    // counts as unquoted.
    const bool behind_quote = !out.empty() && (out.back() == '"' || out.back() == '\'' || out.back() == '`');
    switch (found->which) {
      case PagePlaceholder::kFileName:
        if (!failed) AppendPageValue(out, values.names, behind_quote);
        break;
      case PagePlaceholder::kFileSize:
        // The sizes go in unescaped, so the caller must pass plain digits and separators.
        if (!failed) out.append(values.sizes);
        break;
      case PagePlaceholder::kDescription:
        if (!failed) AppendPageValue(out, values.description, behind_quote);
        break;
      case PagePlaceholder::kUrl:
        if (!failed) AppendPageValue(out, values.urls, behind_quote);
        break;
      case PagePlaceholder::kFail:
        out.append(failed ? "true" : "false");
        break;
      case PagePlaceholder::kErrorText:
        if (failed) AppendPageValue(out, values.error, behind_quote);
        break;
    }
    copied = at + found->text.size();
    // The loop adds one before it searches again, so the search resumes exactly at copied and
    // finds a placeholder that follows without a gap.
    at = copied - 1;
  }
  out.append(page.substr(copied));
  return out;
}

std::set<std::string, std::less<>> KeptSections(std::string_view types) {
  std::set<std::string, std::less<>> kept;
  std::size_t at = 0;
  while (at <= types.size()) {
    std::size_t end = types.find(';', at);
    if (end == std::string_view::npos) end = types.size();
    // Empty entries are skipped: "a;;b" keeps a and b. The names are held XML-escaped, so a marker
    // in the template must spell its name that way to match.
    if (end > at) {
      std::string name(types.substr(at, end - at));
      kept.insert(std::move(NSquemot::XmlEscape(name)));
    }
    at = end + 1;
  }
  return kept;
}

// The name of a section marker starting at `at` (behind its word), when the
// marker is closed by "-->".
bool MarkerName(std::string_view page, std::size_t at, std::string_view& name, std::size_t& behind) {
  const std::size_t close = page.find(kCommentClose, at);
  if (close == std::string_view::npos) return false;
  name = page.substr(at, close - at);
  behind = close + kCommentClose.size();
  return true;
}

// The markers of the listed sections go; every other section goes with its
// content, up to the next end marker that stays and the "-->" behind it, or
// to the page's end.
std::string KeepListedSections(std::string_view page, std::string_view types) {
  const auto kept = KeptSections(types);
  std::string out;
  out.reserve(page.size());
  std::size_t copied = 0;
  std::size_t at = page.find("<!--");
  while (at != std::string_view::npos) {
    const bool start = page.substr(at, kSectionStart.size()) == kSectionStart;
    const bool end = !start && page.substr(at, kSectionEnd.size()) == kSectionEnd;
    std::string_view name;
    std::size_t behind = 0;
    if (!start && !end) {
      at = page.find("<!--", at + 1);
      continue;
    }
    // Both marker words are ten bytes long, so the one offset finds the name behind a start marker
    // and behind an end marker alike.
    const bool named = MarkerName(page, at + kSectionStart.size(), name, behind);
    if (named && kept.contains(name)) {
      out.append(page.substr(copied, at - copied));
      copied = behind;
      at = page.find("<!--", behind);
      continue;
    }
    if (end) {
      at = page.find("<!--", at + 1);
      continue;
    }
    out.append(page.substr(copied, at - copied));
    // The cut reaches the page's end unless the loop below finds an unlisted end marker. With only
    // b listed, and a section b nested in a section a, the end marker of b is passed over and the
    // cut ends behind that of a, so the inner section goes too.
    copied = page.size();
    for (std::size_t next = page.find(kSectionEnd, at + kSectionStart.size()); next != std::string_view::npos;
         next = page.find(kSectionEnd, next + 1)) {
      std::string_view end_name;
      std::size_t end_behind = 0;
      if (!MarkerName(page, next + kSectionEnd.size(), end_name, end_behind)) break;
      if (!kept.contains(end_name)) {
        copied = end_behind;
        break;
      }
    }
    at = copied >= page.size() ? std::string_view::npos : page.find("<!--", copied);
  }
  if (copied < page.size()) out.append(page.substr(copied));
  return out;
}

}  // namespace

void AppendJavaScriptStringBody(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. The length is checked before the third
    // byte is read, so a sequence cut off at the value's end falls through and its bytes are
    // copied as they are.
    if (byte == 0xE2 && value.substr(i + 1, 1) == "\x80" && i + 2 < value.size() &&
        (value[i + 2] == '\xA8' || value[i + 2] == '\xA9')) {
      out.append(value[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
      i += 2;
      continue;
    }
    // Bytes of 0x80 and above are not escaped, which leaves other UTF-8 text whole. As an example,
    // "<" is 0x3C, so its halves 3 and C give \x3C.
    const bool escape = byte < 0x20 || byte == 0x7F || byte == '"' || byte == '\'' || byte == '`' || byte == '\\' ||
                        byte == '<' || byte == '>' || byte == '&';
    if (!escape) {
      out.push_back(static_cast<char>(byte));
      continue;
    }
    out.append("\\x");
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
}

std::string BuildUploadResultPage(std::string_view page_template, const UploadPageValues& values) {
  return KeepListedSections(FillPlaceholders(page_template, values), values.types);
}

}  // namespace vantorel
