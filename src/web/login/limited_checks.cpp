/*
 * Connects the limiter to the log and to the HTTP answer. A failed check is counted first and
 * logged only if it trips a limit, so repeated failures beyond it add no lines.
 */
#include "web/login/limited_checks.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include "server_core/process/service_unit.h"
#include "web/site/web_server.h"

namespace vantorel {

void CountFailedCheck(WebServer& site, std::string_view name, uint32_t address, int64_t now) {
  if (!site.login_limiter().RecordFailure(name, address, now)) return;
  const in_addr peer{address};
  char text[INET_ADDRSTRLEN] = {};
  (void)inet_ntop(AF_INET, &peer, text, sizeof text);
  std::string line = "name: ";
  // A control character such as a line break could split the log line, so such a name becomes "?".
  line += HasControlCharacter(name) ? std::string_view("?") : name;
  line += ", address: ";
  line += text;
  (void)site.host().Log().LogText(kMsgLoginLimitTripped, line.c_str());
}

bool PutTooManyRequests(WebServer& site, ResponseOutput& output, HttpRequest& request, bool keep_alive,
                        int64_t retry_after) {
  request.status_override = 429;
  request.retry_after = retry_after;
  return output.PutHead(429, &request, keep_alive, &site, true);
}

}  // namespace vantorel
