#pragma once
// RFC 5424 syslog records sent as datagrams over a local (AF_UNIX) socket;
// the system's socket is /dev/log.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace NSquemot {

inline constexpr char kDefaultSyslogPath[] = "/dev/log";

struct SyslogParam {
  std::string_view name;
  std::string_view value;
};

struct SyslogRecord {
  int priority = 0;  // facility and severity as <syslog.h> combines them
  int64_t time = 0;  // seconds since the epoch, written in UTC
  std::string_view app_name;
  std::string_view msg_id;
  std::string_view sd_id;  // one structured-data element, or none when empty
  std::vector<SyslogParam> params;
  std::string_view message;
};

// The record as RFC 5424 text. Header fields are cut to their lengths and
// limited to printable ASCII; control characters other than tab in the
// parameter values and the message are written as "\xNN", so a record never
// spans lines in a receiver's file.
std::string FormatSyslogRecord(const SyslogRecord& record);

// One connected datagram socket. Not thread-safe; the owner serialises use.
class SyslogWriter {
 public:
  SyslogWriter() = default;
  SyslogWriter(const SyslogWriter&) = delete;
  SyslogWriter& operator=(const SyslogWriter&) = delete;
  ~SyslogWriter();

  // Connects to the socket at `path`; true on success.
  [[nodiscard]] bool Open(const std::string& path);
  // Closes the socket; false when closing reported an error.
  [[nodiscard]] bool Close();
  bool IsOpen() const { return fd_ >= 0; }
  // Sends one datagram; true when all of it was accepted.
  [[nodiscard]] bool Send(std::string_view datagram);

 private:
  int fd_ = -1;
};

}  // namespace NSquemot
