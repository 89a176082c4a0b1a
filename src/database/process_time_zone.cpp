/*
 * Turns the process's zone settings into a ready SET TIME ZONE statement: a name is searched for,
 * checked, and stored together with its text. Only the refused and reported marks are atomic; the
 * strings have no lock, so FindAgain must not run while another thread reads them.
 */
#include "database/process_time_zone.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "foundation/log/general_log.h"

namespace vantorel {
namespace {

constexpr size_t kLongestZoneName = 128;
constexpr std::string_view kZoneInfo = "zoneinfo/";

// What follows "zoneinfo/" in a path, or the path itself when it has none.
std::string_view AfterZoneInfo(std::string_view path) {
  // The last match counts: "/usr/share/zoneinfo/Europe/Berlin" gives "Europe/Berlin".
  const size_t at = path.rfind(kZoneInfo);
  return at == std::string_view::npos ? path : path.substr(at + kZoneInfo.size());
}

std::string LinkTarget(const char* path) {
  char target[512];
  // readlink writes no terminator, so the text is bounded by the returned length; a path that is
  // not a link gives -1.
  const ssize_t length = readlink(path, target, sizeof target - 1);
  if (length <= 0) return {};
  const std::string_view text(target, static_cast<size_t>(length));
  // AfterZoneInfo would return the whole path here; an empty answer lets FindTimeZoneName go on to
  // the timezone file.
  if (text.find(kZoneInfo) == std::string_view::npos) return {};
  return std::string(AfterZoneInfo(text));
}

std::string FirstLine(const char* path) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) return {};
  const size_t begin = line.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  const size_t end = line.find_last_not_of(" \t\r");
  return line.substr(begin, end - begin + 1);
}

}  // namespace

std::string FindTimeZoneName(const char* tz, const char* localtime_link, const char* timezone_file) {
  // A set TZ ends the search, whatever it holds. ":/usr/share/zoneinfo/Asia/Tokyo" loses its
  // colon, then its path, and gives "Asia/Tokyo".
  if (tz) {
    std::string_view value(tz);
    if (!value.empty() && value.front() == ':') value.remove_prefix(1);
    if (value.empty()) return "UTC";
    if (value.front() == '/') value = AfterZoneInfo(value);
    return std::string(value);
  }
  std::string name = LinkTarget(localtime_link);
  if (name.empty()) name = FirstLine(timezone_file);
  return name;
}

bool IsPlainTimeZoneName(std::string_view name) {
  if (name.empty() || name.size() > kLongestZoneName) return false;
  for (const char c : name) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    // "Etc/GMT+5" passes, while a rule such as "CET-1CEST,M3.5.0" fails at the comma and leaves
    // the statement empty.
    if (!letter && !digit && c != '/' && c != '_' && c != '+' && c != '-') return false;
  }
  return true;
}

ProcessTimeZone& ProcessTimeZone::Get() {
  static ProcessTimeZone zone;
  return zone;
}

const std::string& ProcessTimeZone::statement() const {
  // Static because the method returns a reference, which must outlive the call.
  static const std::string kNone;
  return refused_.load(std::memory_order_acquire) ? kNone : statement_;
}

void ProcessTimeZone::ReportOnce(NSquemot::GeneralLog* log) {
  // The null test comes first, so a call without a log does not use up the single report; the
  // exchange lets one of several concurrent callers through.
  if (!log || reported_.exchange(true, std::memory_order_acq_rel)) return;
  log->LogText(kMsgSessionTimeZoneRefused, name_.empty() ? "TZ, /etc/localtime, /etc/timezone" : name_.c_str());
}

void ProcessTimeZone::FindAgain() {
  name_ = FindTimeZoneName(std::getenv("TZ"), "/etc/localtime", "/etc/timezone");
  // The name is written as a literal only after the check: it holds no quote
  // and nothing else the statement could take for syntax.
  statement_ = IsPlainTimeZoneName(name_) ? "SET TIME ZONE '" + name_ + "'" : std::string();
  refused_.store(false, std::memory_order_release);
  reported_.store(false, std::memory_order_release);
}

}  // namespace vantorel
