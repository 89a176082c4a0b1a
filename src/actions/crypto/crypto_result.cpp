/*
 * Turns the bytes a crypto action produced into the text of its reply element. A chain of format
 * names is run first, each step working on what the one before left, so the encodings nest in the
 * order they are named. The result sits in one array at a time; its form, byte length and markup
 * state have to change together with that array. Writing the reply brings wide text back to UTF-8,
 * then lets the markup state decide whether the text is repaired, escaped or handed over as it
 * stands.
 */
#include "actions/crypto/crypto_result.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QString>
#include <array>
#include <cstring>
#include <string>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/base64.h"
#include "foundation/encoding/hex_encoding.h"
#include "foundation/encoding/json_xml.h"
#include "foundation/encoding/percent_encoding.h"
#include "foundation/encoding/xml_escape.h"
#include "foundation/text/utf.h"

namespace vantorel {

namespace {

bool IsChainBlank(char16_t unit) { return unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n'; }

std::u16string_view TrimChain(std::u16string_view text) {
  while (!text.empty() && IsChainBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsChainBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Characters XML 1.0 does not allow (besides malformed UTF-8): C0 controls
// other than TAB, LF and CR, NUL among them, and U+FFFE and U+FFFF.
bool IsBadXmlCodePoint(char32_t cp) {
  return (cp < 0x20 && cp != u'\t' && cp != u'\n' && cp != u'\r') || cp == 0xFFFE || cp == 0xFFFF;
}

// Whether `bytes` need RepairForXml: a malformed UTF-8 sequence or a code
// point XML does not allow.
bool NeedsXmlRepair(const char* bytes, std::size_t length) {
  const char* p = bytes;
  const char* end = bytes + length;
  while (p < end) {
    const auto byte = static_cast<unsigned char>(*p);
    // Printable ASCII, and DEL with it, needs no decoding; control characters and bytes from 0x80
    // up go on to the decoder.
    if (byte >= 0x20 && byte < 0x80) {
      ++p;
      continue;
    }
    const char* start = p;
    const char32_t cp = NSquemot::DecodeUtf8(p, end);
    // A malformed byte and a genuine U+FFFD decode to the same code point, and only the number of
    // bytes consumed tells them apart. The genuine one takes three bytes and passes, while a stray
    // 0xFF advances by one and is reported.
    if ((cp == NSquemot::kReplacementCharacter && p - start == 1) || IsBadXmlCodePoint(cp)) return true;
  }
  return false;
}

// A copy in which every malformed byte is U+FFFD and every code point XML
// does not allow is "?", so that the reply always parses.
std::string RepairForXml(const char* bytes, std::size_t length) {
  std::string out;
  // A malformed byte grows from one to three, so half as much again is set aside: 1000 bytes
  // reserve 1500, enough for 250 malformed ones. Beyond that the string grows by itself.
  out.reserve(length + length / 2);
  const char* p = bytes;
  const char* end = bytes + length;
  while (p < end) {
    const char* start = p;
    const char32_t cp = NSquemot::DecodeUtf8(p, end);
    if (cp == NSquemot::kReplacementCharacter && p - start == 1) {
      out.append("\xEF\xBF\xBD");
    } else if (IsBadXmlCodePoint(cp)) {
      out.push_back('?');
    } else {
      out.append(start, p);
    }
  }
  return out;
}

void AppendOwnedBytes(NSquemot::Buffer& reply, std::unique_ptr<char[]> bytes, std::size_t length) {
  if (length == 0) return;
  // The end is taken before the move, because get() on a moved-from pointer gives null and
  // arguments are evaluated in no fixed order.
  char* end = bytes.get() + length;
  reply.AppendOwned(std::move(bytes), static_cast<int64_t>(length), end);
}

}  // namespace

void CryptoResult::Replace(std::unique_ptr<char[]> bytes, std::size_t length, ResultForm form, ResultMarkup markup) {
  bytes_ = std::move(bytes);
  // Bytes() prefers made_ while it is set, so a leftover cipher or digest array would hide the new
  // text.
  made_.reset();
  units_.reset();
  length_ = length;
  form_ = form;
  markup_ = markup;
}

void CryptoResult::RunOutputChain(std::u16string_view chain) {
  struct Step {
    std::u16string_view name;
    void (CryptoResult::*run)();
  };
  static constexpr std::array<Step, 7> kSteps = {{{u"base64", &CryptoResult::Base64Step},
                                                  {u"hex", &CryptoResult::HexStep},
                                                  {u"url", &CryptoResult::UrlStep},
                                                  {u"xml", &CryptoResult::XmlStep},
                                                  {u"json", &CryptoResult::JsonStep},
                                                  {u"plain", &CryptoResult::PlainStep},
                                                  {u"unicode", &CryptoResult::UnicodeStep}}};
  std::u16string_view rest = TrimChain(chain);
  while (!rest.empty()) {
    const Step* found = nullptr;
    for (const Step& step : kSteps) {
      // Only the start of the rest is compared, so names need no blank between them: "base64url"
      // runs base64 and then url. No name here begins with another, so the order of the table does
      // not matter.
      if (rest.substr(0, step.name.size()) == step.name) {
        found = &step;
        break;
      }
    }
    // Any other word, "jwt" among them, ends the chain.
    if (found == nullptr) return;
    (this->*found->run)();
    // Each pass cuts off a whole name, so the loop ends. With "hex base64", three raw bytes become
    // 6 digits and then 8 Base64 characters.
    rest = TrimChain(rest.substr(found->name.size()));
  }
}

void CryptoResult::Base64Step() {
  const int64_t size = NSquemot::Base64EncodedLength(static_cast<int64_t>(length_), false, 0, 0);
  // Wide text is encoded from its UTF-16 bytes, an odd last byte included, and stays wide: 3 units
  // are 6 bytes, give 8 characters, and length_ becomes 16.
  if (form_ == ResultForm::kWide) {
    auto units = std::make_unique<char16_t[]>(static_cast<std::size_t>(size) + 1);
    const int64_t written = NSquemot::Base64EncodeW(Bytes(), static_cast<int64_t>(length_), units.get(), size);
    units_ = std::move(units);
    length_ = static_cast<std::size_t>(written) * 2;
  } else {
    auto text = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(size) + 1);
    const int64_t written = NSquemot::Base64Encode(Bytes(), static_cast<int64_t>(length_), text.get(), size, false, 0);
    Replace(std::move(text), static_cast<std::size_t>(written), ResultForm::kNarrow, ResultMarkup::kAscii);
  }
  // Replace() has already set this for narrow text; the wide branch depends on this line.
  markup_ = ResultMarkup::kAscii;
}

void CryptoResult::HexStep() {
  const std::size_t size = length_ * 2;
  if (form_ == ResultForm::kWide) {
    auto units = std::make_unique<char16_t[]>(size + 1);
    (void)NSquemot::HexEncodeW(Bytes(), static_cast<int64_t>(length_), units.get(), false, false);
    units_ = std::move(units);
    length_ = size * 2;
  } else {
    auto text = std::make_unique_for_overwrite<char[]>(size + 1);
    (void)NSquemot::HexEncode(Bytes(), static_cast<int64_t>(length_), text.get(), false, false);
    Replace(std::move(text), size, ResultForm::kNarrow, ResultMarkup::kAscii);
  }
  markup_ = ResultMarkup::kAscii;
}

void CryptoResult::UrlStep() {
  if (form_ == ResultForm::kWide) {
    const auto count = static_cast<int64_t>(UnitCount());
    // The first call has no destination and only measures; the second fills an array of that size.
    // UnitCount() rounds down, so the odd last byte of marked raw data is left out here, unlike in
    // base64 and hex.
    const int64_t size = count == 0 ? 0 : NSquemot::UrlEncodeToW(Units(), nullptr, count);
    auto units = std::make_unique<char16_t[]>(static_cast<std::size_t>(size) + 1);
    if (size > 0) (void)NSquemot::UrlEncodeToW(Units(), units.get(), count);
    units_ = std::move(units);
    length_ = static_cast<std::size_t>(size) * 2;
  } else {
    const auto length = static_cast<int64_t>(length_);
    const int64_t size = length == 0 ? 0 : NSquemot::UrlEncodeTo(Bytes(), nullptr, length, NSquemot::kUrlUnreservedSet);
    auto text = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(size) + 1);
    if (size > 0) (void)NSquemot::UrlEncodeTo(Bytes(), text.get(), length, NSquemot::kUrlUnreservedSet);
    Replace(std::move(text), static_cast<std::size_t>(size), ResultForm::kNarrow, ResultMarkup::kAscii);
  }
  markup_ = ResultMarkup::kAscii;
}

void CryptoResult::XmlStep() {
  if (form_ == ResultForm::kWide) {
    const auto count = static_cast<int64_t>(UnitCount());
    const int64_t size = NSquemot::XmlEscapeToW(Units(), count, nullptr);
    auto units = std::make_unique<char16_t[]>(static_cast<std::size_t>(size) + 1);
    (void)NSquemot::XmlEscapeToW(Units(), count, units.get());
    units_ = std::move(units);
    length_ = static_cast<std::size_t>(size) * 2;
  } else {
    const auto length = static_cast<int64_t>(length_);
    const int64_t size = NSquemot::XmlEscapeTo(Bytes(), length, nullptr, true);
    auto text = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(size) + 1);
    (void)NSquemot::XmlEscapeTo(Bytes(), length, text.get(), true);
    Replace(std::move(text), static_cast<std::size_t>(size), ResultForm::kNarrow, ResultMarkup::kEscaped);
  }
  // Without this mark WriteReply() would escape the ampersands of the new entities a second time.
  markup_ = ResultMarkup::kEscaped;
}

void CryptoResult::JsonStep() {
  QByteArray utf8;
  if (form_ == ResultForm::kWide) {
    utf8 = QString::fromUtf16(Units(), static_cast<int>(UnitCount())).toUtf8();
  } else {
    // This wraps the result's own bytes without copying them, so the result may be replaced only
    // after parsing and conversion are done.
    utf8 = QByteArray::fromRawData(Bytes(), static_cast<int>(length_));
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
  // Text that is no JSON document stays as it is.
  if (error.error != QJsonParseError::NoError || (!document.isObject() && !document.isArray())) return;
  std::unique_ptr<char[]> text;
  const uint64_t length = NSquemot::JsonToXmlText(text, document);
  // Nothing was converted, so text, form and markup all stay, and unchecked text is still escaped
  // in the reply.
  if (length == 0) return;
  if (form_ == ResultForm::kWide) {
    const std::u16string wide = NSquemot::ToUtf16(std::string_view(text.get(), length));
    auto units = std::make_unique<char16_t[]>(wide.size() + 1);
    std::memcpy(units.get(), wide.data(), wide.size() * 2);
    units_ = std::move(units);
    length_ = wide.size() * 2;
  } else {
    Replace(std::move(text), length, ResultForm::kNarrow, ResultMarkup::kJsn);
  }
  markup_ = ResultMarkup::kJsn;
}

void CryptoResult::PlainStep() {
  if (form_ == ResultForm::kWide) {
    // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair takes four for its two
    // units, within the six reserved.
    const std::size_t room = UnitCount() * 3;
    auto text = std::make_unique_for_overwrite<char[]>(room + 1);
    const int64_t written = room == 0 ? 0
                                      : NSquemot::Utf16ToUtf8(Units(), static_cast<int64_t>(UnitCount()), text.get(),
                                                              static_cast<int64_t>(room));
    // Only the encoding changes, so the markup state is carried over and text escaped by xml is
    // not escaped again.
    Replace(std::move(text), static_cast<std::size_t>(written), ResultForm::kNarrow, markup_);
    return;
  }
  // Raw bytes are declared to be text without a check. The difference shows in a later unicode
  // step, which converts narrow text but only relabels raw bytes.
  form_ = ResultForm::kNarrow;
}

void CryptoResult::UnicodeStep() {
  if (form_ == ResultForm::kWide) return;
  if (form_ == ResultForm::kRaw) {
    // Raw bytes are only marked: from now on they are read as UTF-16LE.
    auto units = std::make_unique<char16_t[]>(length_ / 2 + 1);
    // There is room for an odd byte: 5 bytes get 3 units, the last one filled up with zero, while
    // length_ stays 5. Bytes() picks its source by form_, so the copy comes before form_ changes.
    if (length_ > 0) std::memcpy(units.get(), Bytes(), length_);
    bytes_.reset();
    made_.reset();
    units_ = std::move(units);
    form_ = ResultForm::kWide;
    return;
  }
  const std::u16string wide = NSquemot::ToUtf16(std::string_view(Bytes(), length_));
  auto units = std::make_unique<char16_t[]>(wide.size() + 1);
  if (!wide.empty()) std::memcpy(units.get(), wide.data(), wide.size() * 2);
  bytes_.reset();
  made_.reset();
  units_ = std::move(units);
  length_ = wide.size() * 2;
  form_ = ResultForm::kWide;
}

// The name goes in unescaped, so it must be a valid element name. The result is given up to the
// reply and can be written only once.
void CryptoResult::WriteReply(NSquemot::Buffer& reply, const char* name, bool attribute_form) {
  reply.AppendText("<");
  reply.AppendText(name);
  reply.AppendText(attribute_form ? " type=\"ok\" value=\"" : " type=\"ok\">");

  // Wide text goes in as UTF-8.
  if (form_ == ResultForm::kWide) PlainStep();

  // Neither the repair scan nor escaping is needed for ASCII. The last step, or PlainStep() above,
  // has left the text in bytes_ and not in made_.
  if (markup_ == ResultMarkup::kAscii) {
    AppendOwnedBytes(reply, std::move(bytes_), length_);
  } else {
    // Markup made by json can stand between tags but not inside an attribute value, where it is
    // escaped like unchecked text.
    const bool keep_markup = markup_ == ResultMarkup::kEscaped || (markup_ == ResultMarkup::kJsn && !attribute_form);
    std::string repaired;
    const char* text = Bytes();
    std::size_t length = length_;
    if (NeedsXmlRepair(text, length)) {
      repaired = RepairForXml(text, length);
      text = repaired.data();
      length = repaired.size();
    }
    if (keep_markup) {
      // Empty means that no repair took place, since a repair leaves at least one character. Then
      // the array itself is handed over.
      if (repaired.empty()) {
        AppendOwnedBytes(reply, std::move(bytes_), length);
      } else {
        reply.AppendStdString(repaired);
      }
    } else {
      const int64_t size = NSquemot::XmlEscapeTo(text, static_cast<int64_t>(length), nullptr, true);
      auto escaped = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(size) + 1);
      (void)NSquemot::XmlEscapeTo(text, static_cast<int64_t>(length), escaped.get(), true);
      AppendOwnedBytes(reply, std::move(escaped), static_cast<std::size_t>(size));
    }
  }
  bytes_.reset();
  made_.reset();
  length_ = 0;

  if (attribute_form) {
    reply.AppendText("\"/>");
  } else {
    reply.AppendText("</");
    reply.AppendText(name);
    reply.AppendText(">");
  }
}

}  // namespace vantorel
