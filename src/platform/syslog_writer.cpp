/*
 * Builds syslog records as text and sends each as one datagram over a connected local socket.
 * FormatSyslogRecord puts the header fields in their fixed order, then the structured data and the
 * message. SyslogWriter knows nothing of that format: it passes on the bytes it is given, and an
 * fd_ of -1 means closed.
 */
#include "platform/syslog_writer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace NSquemot {
namespace {

constexpr char kSyslogHexDigits[] = "0123456789ABCDEF";

// Bytes from 0x80 up pass, so UTF-8 text stays whole. The parameter is unsigned because a negative
// char would count as below 0x20.
bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

void AppendControlEscape(std::string& out, unsigned char c) {
  out += "\\x";
  out += kSyslogHexDigits[c >> 4];
  out += kSyslogHexDigits[c & 0xF];
}

// Header fields: printable ASCII without blanks, at most `limit` characters,
// "-" when empty.
void AppendHeaderField(std::string& out, std::string_view field, size_t limit) {
  // The starting size shows afterwards whether the field added anything. An empty field becomes
  // "-", while "my app" becomes "my_app".
  size_t start = out.size();
  for (char c : field.substr(0, limit)) out += (c > 32 && c < 127) ? c : '_';
  if (out.size() == start) out += '-';
  out += ' ';
}

void AppendParamValue(std::string& out, std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (IsControl(c)) {
      // A line feed thus has two backslashes before its x0A in a parameter value, but one in the
      // message.
      out += '\\';  // the escape's own backslash, escaped as the format asks
      AppendControlEscape(out, c);
    } else {
      if (c == '"' || c == '\\' || c == ']') out += '\\';
      out += ch;
    }
  }
}

void AppendTimestamp(std::string& out, int64_t time) {
  std::time_t t = static_cast<std::time_t>(time);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  out.append(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc));
  out += ' ';
}

std::string HostName() {
  char name[256] = {};
  // The last byte stays zero whatever gethostname writes, so a cut name is still terminated. On
  // failure the empty result becomes "-" in the header.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

std::string FormatSyslogRecord(const SyslogRecord& record) {
  std::string out;
  out.reserve(record.message.size() + 256);
  out += '<';
  out += std::to_string(record.priority);
  out += ">1 ";
  AppendTimestamp(out, record.time);
  AppendHeaderField(out, HostName(), 255);
  AppendHeaderField(out, record.app_name, 48);
  AppendHeaderField(out, std::to_string(getpid()), 128);
  AppendHeaderField(out, record.msg_id, 32);
  if (record.sd_id.empty()) {
    out += '-';
  } else {
    out += '[';
    // The element's id and the parameter names are written as given; only the values are escaped.
    out += record.sd_id;
    for (const SyslogParam& param : record.params) {
      out += ' ';
      out += param.name;
      out += "=\"";
      AppendParamValue(out, param.value);
      out += '"';
    }
    out += ']';
  }
  if (!record.message.empty()) {
    out += ' ';
    for (char ch : record.message) {
      auto c = static_cast<unsigned char>(ch);
      if (IsControl(c))
        AppendControlEscape(out, c);
      else
        out += ch;
    }
  }
  return out;
}

SyslogWriter::~SyslogWriter() { (void)Close(); }  // the descriptor is released whatever the answer

bool SyslogWriter::Open(const std::string& path) {
  (void)Close();  // the old descriptor is released whatever the answer; the new one is what counts
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that fills sun_path is refused too, because one byte must remain for the terminating
  // zero.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A stalled receiver must not hold a logging thread for long.
  timeval timeout{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool SyslogWriter::Close() {
  if (fd_ < 0) return true;
  int result = ::close(fd_);
  // Cleared even when close fails: Linux has released the number by then, and closing it again
  // could hit a descriptor opened since.
  fd_ = -1;
  return result == 0;
}

bool SyslogWriter::Send(std::string_view datagram) {
  if (fd_ < 0) return false;
  ssize_t sent;
  do {
    // Only an interrupted send is repeated. One that runs into the send timeout fails, and the
    // socket stays open for the next record.
    sent = ::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(datagram.size());
}

}  // namespace NSquemot
