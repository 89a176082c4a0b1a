/*
 * Turns each kind of source into a segment at the end of the list. Nearly all paths end in
 * AppendOwned, for blocks allocated here or handed over, or in AppendExternal, for bytes that are
 * only referenced and must outlive their segment. UTF-16 is measured in a first pass and encoded
 * in a second, so the block has the exact size. The two IntoLast writers add no segment: they fill
 * room that an earlier append left behind the last segment's end.
 */
#include <QByteArray>
#include <QString>
#include <charconv>
#include <cstring>
#include <string>

#include "foundation/buffer/buffer.h"
#include "foundation/cache/query_result_entry.h"
#include "foundation/text/utf.h"

namespace NSquemot {
namespace {

// Must decode exactly as the encoding loop in AppendWide does, because that loop writes into a
// block of this size without checking. `text` is a copy, so the caller's pointer does not move.
size_t Utf8LengthOf(const char16_t* text, const char16_t* end) {
  size_t length = 0;
  while (text < end) length += Utf8Length(DecodeUtf16(text, end));
  return length;
}

// A null text counts as empty whatever the length says. A length of 0 or more is taken as it is,
// so NULs inside the text are kept.
size_t WideLength(const char16_t* text, int64_t length) {
  if (text == nullptr) return 0;
  return length < 0 ? std::char_traits<char16_t>::length(text) : static_cast<size_t>(length);
}

}  // namespace

// With a length but no `end` the segment starts empty: a block of 64 passed with length 64 is 64
// bytes of room for the IntoLast writers. With -1 the block must hold a NUL-terminated text.
BufferSegment* Buffer::AppendOwned(std::unique_ptr<char[]> block, int64_t length, char* end) {
  BufferSegment* segment = NewLastSegment();
  char* start = block.release();
  segment->start = segment->read = start;
  segment->owned = true;
  if (length < 0) {
    segment->allocated = std::strlen(start);
    segment->end = end != nullptr ? end : start + segment->allocated;
  } else {
    segment->allocated = static_cast<size_t>(length);
    segment->end = end != nullptr ? end : start;
  }
  return segment;
}

BufferSegment* Buffer::AppendExternal(const char* bytes, int64_t length, const char* end) {
  BufferSegment* segment = NewLastSegment();
  char* start = const_cast<char*>(bytes);  // never freed; written only into room the caller gave
  segment->start = segment->read = start;
  segment->allocated = length < 0 ? std::strlen(bytes) : static_cast<size_t>(length);
  // Unlike in AppendOwned, a missing end means that the whole length is content.
  segment->end = end != nullptr ? const_cast<char*>(end) : start + segment->allocated;
  return segment;
}

size_t Buffer::AppendText(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  return AppendExternal(text)->Unread();
}

namespace {

constexpr char kUnconfiguredFault[] =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "\t<soap:Fault>"
    "\t\t<soap:faultcode>soap:Receiver</soap:faultcode>"
    "\t\t<soap:faultstring>Not configured.</soap:faultstring>"
    "\t\t<soap:detail>Server is not configured properly to handle soap messages.</soap:detail>"
    "\t</soap:Fault></soap:Envelope>";

}  // namespace

// The array has static storage, so it can be referenced for as long as needed. `sizeof` counts the
// closing NUL, hence the minus one.
void Buffer::SetUnconfiguredFault() { AppendExternal(kUnconfiguredFault, sizeof(kUnconfiguredFault) - 1); }

// Zero bytes still add an empty segment, which RollbackToMark could take for a mark, so callers
// that want nothing for no bytes test before calling.
size_t Buffer::AppendCopy(const char* bytes, int64_t length) {
  const size_t n = length < 0 ? std::strlen(bytes) : static_cast<size_t>(length);
  std::unique_ptr<char[]> block(new char[n]);
  if (n > 0) std::memcpy(block.get(), bytes, n);
  // Taken before the move, after which `block` no longer holds the pointer.
  char* start = block.get();
  AppendOwned(std::move(block), static_cast<int64_t>(n), start + n);
  return n;
}

size_t Buffer::AppendByteArray(const QByteArray& bytes) {
  if (bytes.isEmpty()) return 0;
  return AppendCopy(bytes.constData(), bytes.size());
}

size_t Buffer::AppendStdString(const std::string& bytes) {
  if (bytes.empty()) return 0;
  return AppendCopy(bytes.data(), static_cast<int64_t>(bytes.size()));
}

size_t Buffer::AppendWide(const char16_t* text, int64_t length) {
  const char16_t* end = text + WideLength(text, length);
  // For "a€" this is 1 + 3 = 4 bytes.
  const size_t n = Utf8LengthOf(text, end);
  if (n == 0) return 0;
  std::unique_ptr<char[]> block(new char[n]);
  char* out = block.get();
  while (text < end) out += EncodeUtf8(DecodeUtf16(text, end), out);
  AppendOwned(std::move(block), static_cast<int64_t>(n), out);
  return n;
}

size_t Buffer::AppendWideZ(const char16_t* text) {
  if (text == nullptr || *text == u'\0') {
    AppendOwned(std::unique_ptr<char[]>(new char[0]), 0);
    return 0;
  }
  return AppendWide(text, -1);
}

size_t Buffer::AppendWString(const std::u16string& text) {
  return AppendWide(text.data(), static_cast<int64_t>(text.size()));
}

size_t Buffer::AppendQString(const QString& text) { return AppendByteArray(text.toUtf8()); }

size_t Buffer::AppendInteger(int64_t value) {
  constexpr size_t kBlock = 21;  // sign, 19 digits and a spare byte
  std::unique_ptr<char[]> block(new char[kBlock]);
  char* start = block.get();
  // The longest value, the smallest int64_t, takes 20 characters, so the conversion cannot run out
  // of room. For -42 the content is 3 bytes and 18 stay free behind it.
  char* end = std::to_chars(start, start + kBlock, value).ptr;
  AppendOwned(std::move(block), kBlock, end);
  return static_cast<size_t>(end - start);
}

size_t Buffer::AppendHex64(uint64_t value) {
  constexpr size_t kBlock = 17;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::unique_ptr<char[]> block(new char[kBlock]);
  char* start = block.get();
  // Filled from the last digit backwards, always 16 rounds, which gives the leading zeros: 0x1f
  // becomes "000000000000001f". The NUL after them lies in the block but outside the content.
  for (int i = 15; i >= 0; --i, value >>= 4) start[i] = kDigits[value & 0xF];
  start[16] = '\0';
  AppendOwned(std::move(block), kBlock, start + 16);
  return 16;
}

BufferSegment* Buffer::AppendMark() { return NewLastSegment(); }

size_t Buffer::WriteIntegerIntoLast(int64_t value) {
  if (last_ == nullptr) return 0;
  char digits[21];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  // The leading digits survive a cut: 12345 with 3 bytes of room writes "123" and answers 3.
  const size_t n = std::min(static_cast<size_t>(end - digits), last_->Room());
  if (n == 0) return 0;  // a full segment, or a mark that holds no block at all
  std::memcpy(last_->end, digits, n);
  last_->end += n;
  return n;
}

bool Buffer::WriteWideIntoLast(const char16_t* text) {
  if (last_ == nullptr) return text == nullptr || *text == u'\0';
  const char16_t* p = text;
  const char16_t* end = text + WideLength(text, -1);
  while (p < end) {
    // Decoding advances `next` only; `p` follows once the character has been written whole. With 2
    // bytes of room "a€" writes the "a", finds 3 bytes needed and 1 left, and answers false.
    const char16_t* next = p;
    const char32_t cp = DecodeUtf16(next, end);
    if (static_cast<size_t>(Utf8Length(cp)) > last_->Room()) return false;
    last_->end += EncodeUtf8(cp, last_->end);
    p = next;
  }
  return true;
}

size_t Buffer::AppendCacheEntryText(QueryResultEntry& entry) {
  size_t added = 0;
  bool callers_hold_used = false;
  for (const QueryResultEntry::Chunk& chunk : entry.Chunks()) {
    if (chunk.text == nullptr || chunk.length == 0) continue;
    // The caller arrives with one hold, which the first segment uses; each further one needs its
    // own. Three non-empty chunks therefore add two holds, and the caller must not unlock the
    // entry afterwards.
    if (callers_hold_used) entry.AddReadHold();
    callers_hold_used = true;
    char* text = chunk.text.get();
    BufferSegment* segment = AppendExternal(text, static_cast<int64_t>(chunk.length + 1),
                                            text + chunk.length);  // the NUL stays out
    segment->holder = &entry;
    added += chunk.length;
  }
  if (!callers_hold_used) entry.UnlockRead();
  return added;
}

}  // namespace NSquemot
