#pragma once
// log-entry: a line a client writes into the server's own log.
#include <QDomElement>
#include <cstddef>
#include <cstdint>

namespace NSquemot {
class Buffer;
class GeneralLog;
}  // namespace NSquemot

namespace vantorel {

struct ActionCall;

// The message a client's log line is logged under (no text of its own).
inline constexpr uint32_t kMsgClientLogEntry = 1000199;
// The longest client line logged, in UTF-16 units; the rest is dropped.
inline constexpr std::size_t kLogEntryMaxLength = 4096;

// Logs the `data` attribute of `element` to `log` and appends
// <log-entry status="ok"/>; without the attribute appends the error form and
// answers false. Control characters become spaces, so that a client cannot
// forge further lines of the log. Only callers that authenticated reach it.
bool LogEntryAction(NSquemot::GeneralLog& log, const QDomElement& element, NSquemot::Buffer& reply);

// The dispatcher's log-entry: the line goes to the instance's log; a caller
// bound to no user is refused and logs nothing.
void RunLogEntryAction(ActionCall& call);

}  // namespace vantorel
