#pragma once
// Buffer: the server's output and staging stream, held as a list of segments
// so that literals and cached texts are appended without copying and two
// Buffers are joined by moving list nodes. Content = the unread bytes of the
// head segment, then those of each list segment in order. A Buffer belongs to
// one thread at a time; the read holds its segments keep on holder objects
// are the only shared state it touches.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/buffer/abstract_buffer_stream.h"
#include "foundation/buffer/buffer_segment.h"

class QByteArray;
class QJsonArray;
class QJsonDocument;
class QJsonObject;
class QJsonValue;
class QString;

namespace NSquemot {

class Socket;
class QueryResultEntry;
class CsvTable;

class Buffer : public AbstractBufferStream {
 public:
  // Size of the caller's block behind a socket-bound Buffer's head segment.
  static constexpr size_t kSocketBlockSize = 0x20000;

  Buffer() = default;
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Bound to `socket`; the head segment is the caller's block of
  // kSocketBlockSize bytes (not owned) holding data up to `data_end` (or none).
  static Buffer BufferOnSocket(Socket* socket, char* block, char* data_end);
  // The head segment lies over the caller's bytes (not owned).
  static Buffer BufferOverBytes(const char* data, size_t length);

  // --- Appending: each adds one segment at the end of the list. -----------
  // Takes over `block`. With length -1 the content is the NUL-terminated text
  // (ending at `end` when given); with a length, that is the room and the
  // content ends at `end`, or is empty when no end is given.
  BufferSegment* AppendOwned(std::unique_ptr<char[]> block, int64_t length, char* end = nullptr);
  // References `bytes` without copying (-1: NUL-terminated); the caller may
  // set the returned segment's holder.
  BufferSegment* AppendExternal(const char* bytes, int64_t length = -1, const char* end = nullptr);
  // References a NUL-terminated text that outlives the Buffer; nothing for "".
  size_t AppendText(const char* text);
  // Appends, by reference, the fixed SOAP 1.1 fault "Not configured." that a
  // service call answers when no fault source is configured (302 bytes).
  void SetUnconfiguredFault();
  size_t AppendCopy(const char* bytes, int64_t length = -1);
  size_t AppendByteArray(const QByteArray& bytes);   // nothing when empty
  size_t AppendStdString(const std::string& bytes);  // nothing when empty
  // UTF-16 text appended as UTF-8 (-1: NUL-terminated); nothing when the
  // conversion yields no bytes.
  size_t AppendWide(const char16_t* text, int64_t length = -1);
  // As AppendWide for a NUL-terminated text, but an empty text still adds an
  // empty segment.
  size_t AppendWideZ(const char16_t* text);
  size_t AppendWString(const std::u16string& text);
  size_t AppendQString(const QString& text);
  // Decimal digits; answers their count.
  size_t AppendInteger(int64_t value);
  // Appends (length, or -1: NUL-terminated) `text` with each "[name]" whose
  // name is a key of `values` (exact case) replaced by its value; unknown
  // placeholders stay as they are. A name longer than 63 bytes or a "["
  // without "]" ends the substitution and the rest goes in unchanged. Text
  // and values are referenced, not copied: they must outlive the Buffer.
  void AppendSubstituted(const char* text, int64_t length,
                         const std::map<std::string, std::string, std::less<>>& values);
  // The same with placeholders written as "<!--name-->".
  void AppendCommentSubstituted(const char* text, int64_t length,
                                const std::map<std::string, std::string, std::less<>>& values);
  // 16 lower-case hexadecimal digits; answers 16.
  size_t AppendHex64(uint64_t value);
  // An empty segment that marks a place for RollbackToMark.
  BufferSegment* AppendMark();
  // One referencing segment per non-empty chunk of a read-held entry; every
  // segment keeps one read hold (the first takes over the caller's). With no
  // chunk the caller's hold is released at once. Answers the bytes added.
  size_t AppendCacheEntryText(QueryResultEntry& entry);
  // Moves the other Buffer's head and list segments to the end of this one
  // and leaves the other empty.
  void AppendBuffer(Buffer& other);
  // Moves the other Buffer's content in front of list segment r, r = 6 mod
  // (n + 1) for n list segments, or to the end when r is 0.
  void InsertBufferAfterFifth(Buffer& other);

  // --- The jsn form of JSON and the rows form of tables (buffer_json.cpp).
  // The jsn form of a document holding an object or an array (anything else
  // appends nothing). With a root name the content goes into
  // <ROOT ATTRS type="object|array">...</ROOT> (ATTRS, when given, between
  // the name and "type"); without one only the members or items are written.
  // Name and attributes are copied.
  Buffer& AppendJsonAsXml(const QJsonDocument& document, std::string_view root_name = {},
                          std::string_view root_attributes = {});
  // One element per member, in key order: <NAME orig-name="KEY" type=...>,
  // NAME derived from the key so that it is an XML name.
  void AppendJsonMembers(const QJsonObject& object);
  // One <jsn:element type=...> per item; answers whether there was one.
  bool AppendJsonElements(const QJsonArray& array);
  // After an open start tag: its " type" attribute and, for a value with
  // content, ">" and the content. Answers true when the caller must write the
  // end tag, false when the value closed the element in place (null, undef,
  // empty array).
  bool AppendJsonValue(const QJsonValue& value);
  // One <row col1="CELL" col2="CELL" .../> per row of the table, cells
  // XML-escaped with control bytes written "?".
  Buffer& AppendRowsAsXml(const CsvTable& table);

  // --- XML text handed over by transformations and uploads. ---------------
  // From the first segment that starts with the UTF-16 byte-order mark on,
  // every segment of two bytes or more is converted to UTF-8 (mark dropped);
  // then each segment whose text starts with "<?" skips past the next "?>".
  // Answers how many segments skipped such a declaration.
  uint64_t NormalizeToUtf8Xml();
  // True when no segment holds two "<" among its unread bytes: the text is at
  // most one bare tag, as an empty transformation leaves.
  bool LacksContent() const;

  // --- Writing into the free room of the last list segment. ---------------
  // Decimal digits cut to the room; answers the bytes written.
  size_t WriteIntegerIntoLast(int64_t value);
  // NUL-terminated UTF-16 text as UTF-8. What does not fit is left out at a
  // character boundary (the end never moves backwards); answers false then.
  bool WriteWideIntoLast(const char16_t* text);

  // --- Reading and inspecting. --------------------------------------------
  // Copies up to `requested` bytes, consuming and releasing used-up segments.
  [[nodiscard]] HRESULT Read(void* destination, uint32_t requested, uint32_t* read) override;
  // Appends an owned copy (nothing for no bytes).
  [[nodiscard]] HRESULT Write(const void* source, uint32_t count, uint32_t* written) override;
  uint64_t Available() const;
  // Unread bytes from `segment` to the end of the list.
  uint64_t BytesFrom(const BufferSegment* segment) const;
  uint64_t SegmentCount() const { return count_; }
  BufferSegment* LastSegment() const { return last_; }

  // --- Capture and flattening. --------------------------------------------
  // `target` receives the captured text (an array from an earlier capture is
  // freed first); segments appended from now on are captured.
  void BeginCapture(std::unique_ptr<char[]>* target);
  // Copies the captured segments (and the head's bytes when `with_head`) into
  // one NUL-terminated array stored through the target; answers the length.
  uint64_t TakeCaptured(bool end_capture, bool with_head);
  // Takes the capture, then removes the captured segments.
  uint64_t EndCapture();
  // Takes the capture and keeps the captured segments.
  uint64_t EndCaptureKeep();
  void CancelCapture();
  // Whether a capture is running.
  bool IsCapturing() const { return capture_target_ != nullptr; }
  // The whole content (head included) into `out`, NUL-terminated; with
  // `clear` the Buffer is emptied afterwards. Answers the length.
  uint64_t CopyToCharArray(std::unique_ptr<char[]>* out, bool clear);
  // Appends the whole content to `out` and empties the Buffer.
  std::string& MoveToStdString(std::string& out);
  // Joins the whole content (head included) into one owned list segment.
  void Coalesce();

  // --- Encoding, compression and flushing to the bound socket. ------------
  // Every segment with a block (head and list) becomes the upper-case
  // hexadecimal text of its unread bytes; one without unread bytes becomes
  // empty.
  void HexEncode();
  // The whole content becomes its Base64 text (standard alphabet, padded, no
  // line breaks) in one segment.
  void Base64Encode();
  // The whole content becomes one segment in which every byte outside
  // A-Z a-z 0-9 - . _ ~ is written "%XX" (upper-case digits).
  void UrlEncode();
  // Compresses the unread bytes of the list segments from `from` (null: the
  // first) up to `to` (null: the end) into one owned segment that takes their
  // place, in `format` (compression_format.h) at zlib `level`. The result
  // must fit into `length` (-1: the range's unread bytes) + 23 bytes. Answers
  // the compressed size; 0, with the Buffer unchanged, on failure.
  uint64_t Compress(BufferSegment* from, BufferSegment* to, int64_t length, int format, int level);
  // Inflates the range into owned blocks of 65536 bytes that replace the
  // segments up to the one in which the stream ends (later segments of the
  // range stay). Fails once more than `output_limit` bytes come out. Answers
  // the total inflated size, kInflatedNothing for a valid stream that holds
  // no bytes (its segments are gone then); 0, with the Buffer unchanged, on
  // failure.
  uint64_t Decompress(BufferSegment* from, BufferSegment* to, int format, uint64_t output_limit);
  static constexpr uint64_t kInflatedNothing = UINT64_MAX;
  // Sends the content to the bound socket in whole multiples of its block
  // size, gathering small segments in the head block; what is shorter than a
  // block stays. Stops at the first failed send. Answers the bytes sent.
  uint64_t FlushToSocket();

  // --- Removing. ------------------------------------------------------------
  void Clear();
  // Releases and removes `segment` and every segment after it.
  void EraseFrom(BufferSegment* segment);
  void RemoveLastSegment();
  // Removes the nearest segment without data (walking back from the end) and
  // everything after it; without one, the whole list.
  void RollbackToMark();
  // Empties the head and the list without releasing anything (their
  // ownership has moved elsewhere).
  void Forget();

 protected:
  // Head segment over the caller's block (not owned).
  Buffer(Socket* socket, char* block, size_t allocated, char* end);

  BufferSegment* NewLastSegment();
  void LinkBefore(BufferSegment* segment, BufferSegment* before);
  void Unlink(BufferSegment* segment);
  void DestroySegment(BufferSegment* segment);
  // List segment number `index` counted from 0, or null.
  BufferSegment* SegmentAt(uint64_t index) const;
  // Unread bytes from `segment` (a list segment or null) to the end of the
  // list, summed from both ends at once: the walk waits on one record after
  // the other, and two walks that do not wait on each other overlap. The
  // records appended last, still cached, are read first from the back.
  uint64_t BytesFromBothEnds(const BufferSegment* segment) const;
  // Flattens the list segments from number `from_index` on (after the head's
  // bytes when `with_head`) into one new NUL-terminated array stored through
  // `target` and sets `length`; with `release` every list segment lets go of
  // its block once copied. Answers false, storing nothing, when there is no
  // such segment and no head byte.
  bool Flatten(std::unique_ptr<char[]>* target, uint64_t from_index, bool with_head, bool release, uint64_t* length);
  // Clear() for a list whose segments have all let go of their blocks: the
  // records go back without another walk.
  void ClearReleasedList();
  // Moves the other's head (when `take` says so) and list into this list in
  // front of `before` (null: at the end), then forgets them there.
  void TakeSegments(Buffer& other, bool take_head, BufferSegment* before);

  Socket* socket_ = nullptr;
  // Used by the socket-bound and over-bytes forms; empty otherwise.
  BufferSegment head_;
  BufferSegment* first_ = nullptr;
  BufferSegment* last_ = nullptr;
  uint64_t count_ = 0;
  // Receives the captured text while a capture runs, else null.
  std::unique_ptr<char[]>* capture_target_ = nullptr;
  uint64_t capture_start_ = 0;  // list count when the capture began
};

}  // namespace NSquemot
