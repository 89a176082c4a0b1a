/*
 * Splits a byte stream that arrives in arbitrary pieces into stored lines: current_ carries an
 * unfinished line from one Feed to the next, and EndLine stores it and resets the state for the
 * line after it.
 */
#include "actions/pdf/pdf_error_lines.h"

namespace vantorel {
namespace {

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Drops a character whose bytes `text` holds only in part at its end.
void DropIncompleteTail(std::string& text) {
  std::size_t start = text.size();
  while (start > 0 && text.size() - start < 4 && IsUtf8Continuation(text[start - 1])) --start;
  if (start == 0) return;
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  // For a cut after the first byte of C3 A9, lead is 0xC3 and length 2 while one byte is present,
  // so that byte goes.
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (text.size() - (start - 1) < length) text.resize(start - 1);
}

}  // namespace

void PdfErrorLines::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view part = bytes.substr(0, end);
    // Bytes of a cut line, or of lines beyond the count, are still scanned for the line end but
    // not kept.
    if (!cut_ && lines_.size() < kPdfErrorLinesPerJob) {
      const std::size_t room = kPdfErrorLineBytes - current_.size();
      if (part.size() <= room) {
        current_ += part;
      } else {
        // Cut before the character the limit falls into.
        current_ += part.substr(0, room);
        DropIncompleteTail(current_);
        cut_ = true;
      }
    }
    if (end == std::string_view::npos) return;
    EndLine();
    bytes.remove_prefix(end + 1);
  }
}

void PdfErrorLines::Finish() { EndLine(); }

void PdfErrorLines::EndLine() {
  if (!current_.empty() && current_.back() == '\r') current_.pop_back();
  if (!current_.empty() && lines_.size() < kPdfErrorLinesPerJob) lines_.push_back(std::move(current_));
  current_.clear();
  cut_ = false;
}

}  // namespace vantorel
