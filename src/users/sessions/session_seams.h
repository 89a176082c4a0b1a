#pragma once
// What the web sessions ask of the web server around them: the request being
// served (the users subsystem's request widened with what a session reads and
// sets), the client connection it came on, and the counters of the web
// server's page cache and requests for the statistics. The web server
// implements them; tests use fakes.
#include <sys/socket.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "users/user_request.h"

namespace NSquemot {
class RequestContext;
}

namespace vantorel {

// The request flag of a request whose session proof matched.
inline constexpr uint8_t kRequestProven = 0x04;

class SessionRequest : public UserRequest {
 public:
  // Reads the request cookie "csession" (hexadecimal) into the context's
  // session id and sets its flag bits 0x04 and 0x80; false when the cookie
  // is missing or does not read (ReadSessionIdHex).
  [[nodiscard]] virtual bool ReadSessionCookie(NSquemot::RequestContext& context) = 0;
  // Whether the response already carries the cookie `name`.
  virtual bool HasResponseCookie(std::string_view name) const = 0;
  // Adds the response cookie `name`=`value` followed by `attributes`
  // ("Path=/; HttpOnly; ...").
  virtual void AddResponseCookie(std::string_view name, std::string_view value, std::string_view attributes) = 0;
  // The request header of that lower-case name; empty when absent.
  virtual std::string_view Header(std::string_view name) const = 0;
  // The request text searched for "session=".
  virtual std::string_view RequestText() const = 0;
  // Whether the first child of the request's XML document has a `login`
  // child element.
  virtual bool HasLoginElement() const = 0;
  // The client's session proof as the request parser found it (48 bytes
  // when well-formed) and the SHA-256 digest of the request it covers.
  virtual std::span<const uint8_t> Proof() const = 0;
  virtual std::span<const uint8_t> RequestDigest() const = 0;
  virtual uint8_t Flags() const = 0;
  virtual void SetFlags(uint8_t bits) = 0;
  // Whether the client's connection is gone (a waiting request ends).
  virtual bool ClientGone() const = 0;

 protected:
  ~SessionRequest() = default;
};

// The connection a request came on.
class ClientConnection {
 public:
  ClientConnection() = default;
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // The peer's address; false when it cannot be read.
  [[nodiscard]] virtual bool PeerAddress(sockaddr_storage& address) const = 0;
  virtual bool IsTls() const = 0;

 protected:
  ~ClientConnection() = default;
};

// The cache part of the web statistics record.
struct StatCounterSnapshot {
  uint64_t hits = 0;
  uint64_t misses = 0;
  uint64_t entries = 0;
  uint64_t bytes = 0;
  bool operator==(const StatCounterSnapshot&) const = default;
};

// The web server's counters the session statistics report beside the
// sessions' own: its page cache's counter (filled as the statistics
// subsystem's StatCounter::Snapshot will fill it: current values, or the
// difference from `earlier`) and its own served requests with their
// average time.
class WebStatsSource {
 public:
  WebStatsSource() = default;
  WebStatsSource(const WebStatsSource&) = delete;
  WebStatsSource& operator=(const WebStatsSource&) = delete;

  virtual void SnapshotCache(StatCounterSnapshot& out, const StatCounterSnapshot* earlier) = 0;
  virtual void ServedRequests(uint64_t& count, uint64_t& average) = 0;

 protected:
  ~WebStatsSource() = default;
};

// Reads 1 to 16 hexadecimal digits at the start of `text` (the value ends at
// the first other character); false for none or more than 16.
[[nodiscard]] bool ReadSessionIdHex(std::string_view text, uint64_t& id);

}  // namespace vantorel
