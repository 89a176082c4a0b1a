#pragma once
// The converter program's standard error cut into the lines a job reports:
// empty lines dropped, each line cut at kPdfErrorLineBytes (never inside a
// UTF-8 character), at most kPdfErrorLinesPerJob lines. Memory stays bounded
// whatever the program writes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

inline constexpr std::size_t kPdfErrorLineBytes = 1000;
inline constexpr std::size_t kPdfErrorLinesPerJob = 50;

class PdfErrorLines {
 public:
  // Takes the next bytes of the stream.
  void Feed(std::string_view bytes);
  // Ends the stream: a last line without its line end counts too.
  void Finish();
  // Room for one more line of the converter's own (kept even when the
  // program's lines have used up the count).
  void AddOwn(std::string line) { lines_.push_back(std::move(line)); }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  void EndLine();

  std::vector<std::string> lines_;
  std::string current_;
  bool cut_ = false;  // the current line has passed the byte limit
};

}  // namespace vantorel
