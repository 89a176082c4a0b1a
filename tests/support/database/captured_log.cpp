/*
 * Keeps logged lines in arrival order behind one mutex, and hands readers copies so they can be
 * examined while other threads go on logging.
 */
#include "captured_log.h"

namespace vantorel::test_support {

uint32_t CapturedLog::LogText(uint32_t id, const char* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back({id, text ? text : ""});
  return 0;
}

std::vector<LoggedLine> CapturedLog::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> CapturedLog::Texts(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& line : lines_) {
    if (line.id == id) texts.push_back(line.text);
  }
  return texts;
}

bool CapturedLog::Contains(const std::string& needle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& line : lines_) {
    if (line.text.find(needle) != std::string::npos) return true;
  }
  return false;
}

std::string Joined(const CapturedLog& log) {
  std::string out;
  // Walks the copy that lines() returns, so the mutex is not held while the text is built; id 7
  // with text "x" adds "7 x" and a newline.
  for (const auto& line : log.lines()) out += std::to_string(line.id) + " " + line.text + "\n";
  return out;
}

}  // namespace vantorel::test_support
