#pragma once
// The process's time zone as an IANA name, for the sessions of the server's
// PostgreSQL connections: the routines read the server's clock and the
// server binds local times, and both must mean the same zone.
//
// Found once per process: TZ (also in its ":Zone" and ":/path/zoneinfo/Zone"
// forms; an empty TZ is UTC, as the C library reads it), else the target of
// the /etc/localtime link (what follows "zoneinfo/"), else the first line of
// /etc/timezone.
#include <atomic>
#include <string>
#include <string_view>

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

inline constexpr uint32_t kMsgSessionTimeZoneRefused = 1000901;

// The zone name from these sources, or empty when none gives one. `tz` is the
// TZ variable (null: not set).
std::string FindTimeZoneName(const char* tz, const char* localtime_link, const char* timezone_file);

// Whether `name` may be written into a statement as a literal: letters,
// digits and "/_+-", not empty, at most 128 characters. Every IANA name is.
bool IsPlainTimeZoneName(std::string_view name);

class ProcessTimeZone {
 public:
  // The process's zone, found at the first call.
  static ProcessTimeZone& Get();

  // "SET TIME ZONE '<name>'", or empty when there is no usable name or a
  // server refused it before (then the session keeps the cluster's zone).
  const std::string& statement() const;
  // The name as found (possibly empty or not plain).
  const std::string& name() const { return name_; }

  // A server refused the statement: later connections keep the cluster's
  // zone without asking again.
  void MarkRefused() { refused_.store(true, std::memory_order_release); }
  // Logs 1000901 with the zone the first time it is called with a log;
  // later calls log nothing.
  void ReportOnce(NSquemot::GeneralLog* log);

  // Finds the zone again from the environment; only for tests that change TZ
  // while no connection is being made.
  void FindAgain();

 private:
  ProcessTimeZone() { FindAgain(); }

  std::string name_;
  std::string statement_;
  std::atomic<bool> refused_{false};
  std::atomic<bool> reported_{false};
};

}  // namespace vantorel
