#pragma once
// The data a transform starts from: the inner text of its `input` element,
// decoded in place when the element names a coding, and the coding of the
// transform's final output.
#include <QDomElement>
#include <cstdint>
#include <string>

namespace NSquemot {
class Buffer;
}

namespace vantorel {

enum class DataCoding : uint8_t { kNone, kHex, kBase64, kUrl };

// The `encode` of an `input` element, compared after lower-casing.
DataCoding InputCodingOf(const QDomElement& input);
// The `encode` of a `transform` element: "base64" in any case, "hex" and
// "url" only in lower case.
DataCoding OutputCodingOf(const QDomElement& transform);

// The inner text of `input` as UTF-8: the element serialised without
// indentation, cut after its last "<" and, when text remains, up to and
// including its first ">". Empty for a null element.
std::string InputInnerText(const QDomElement& input);

// Appends the bytes `text` decodes to in `coding` to `data` (an empty
// Buffer) as one owned segment, decoded in place. False when the reading
// failed; `data` then holds what was decoded before the failure:
// - hex: digit pairs of either case; fails unless the whole text is pairs
//   of digits;
// - Base64, standard alphabet: white space is skipped and "=" may close the
//   text; fails on any other character, on "=" followed by a letter, or
//   when the letters do not make whole bytes;
// - url: percent escapes and "+"; a bad escape leaves `data` empty and is
//   no failure.
// kNone copies the text.
[[nodiscard]] bool DecodeInputText(const std::string& text, DataCoding coding, NSquemot::Buffer& data);

// Replaces the content of `data` by its text in `coding` (Base64 standard
// and padded, upper-case hex, or percent escapes); kNone leaves it.
void EncodeOutput(NSquemot::Buffer& data, DataCoding coding);

}  // namespace vantorel
