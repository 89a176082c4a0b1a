/*
 * Answers a statistics request with XML written into the call's reply. The caller's rights are
 * checked first, then the optional date and hour are turned into an hour stamp, which selects the
 * snapshot that fills a local slot, and the slot writes itself out. Each refusal writes its own
 * reply, marks the call failed and returns before the slot is written. One handler object, shared
 * by both registered names, holds a reference to the statistics.
 */
#include <QDomElement>
#include <QString>
#include <array>
#include <ctime>
#include <memory>

#include "actions/action_refusal.h"
#include "foundation/buffer/buffer.h"
#include "foundation/time/hour_stamp.h"
#include "statistics/actions/statistics_actions.h"
#include "statistics/statistics.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

// A decimal number of ASCII digits only, at most nine of them (no sign, no
// blanks), so that it fits an int with room to spare.
std::optional<int> DecimalNumber(std::u16string_view text) {
  constexpr std::size_t kLongest = 9;
  // Refusing empty text also refuses dates with a missing part, such as "2024--05" or "2024-05-".
  if (text.empty() || text.size() > kLongest) return std::nullopt;
  int value = 0;
  for (const char16_t unit : text) {
    if (unit < u'0' || unit > u'9') return std::nullopt;
    value = value * 10 + (unit - u'0');
  }
  return value;
}

// The view borrows the string's own memory, so the QString must stay alive and unchanged while the
// view is used.
std::u16string_view TextView(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// The detail goes into the attribute unescaped, so it must hold no quotes or markup characters.
void WriteError(ActionCall& call, const char* detail) {
  NSquemot::Buffer& reply = call.frame.reply;
  reply.AppendText("<statistics status=\"error\" detail=\"");
  reply.AppendText(detail);
  reply.AppendText("\"/>");
  call.Fail();
}

class GetStatisticsHandler final : public ActionHandler {
 public:
  explicit GetStatisticsHandler(Statistics& statistics) : statistics_(statistics) {}
  void Run(ActionCall& call) override { RunGetStatisticsAction(statistics_, call); }

 private:
  Statistics& statistics_;
};

}  // namespace

std::optional<int64_t> LocalHourStamp(std::u16string_view date, std::u16string_view hour) {
  std::array<int, 3> parts{};
  std::size_t part = 0;
  std::size_t start = 0;
  // Runs one step past the end, so that the last part is closed like the others: "2024-04-31" is
  // cut at 4, 7 and 10 into 2024, 4 and 31.
  for (std::size_t i = 0; i <= date.size(); ++i) {
    if (i < date.size() && date[i] != u'-') continue;
    // A fourth part is refused before it could be written past the array.
    if (part == parts.size()) return std::nullopt;
    const std::optional<int> number = DecimalNumber(date.substr(start, i - start));
    if (!number) return std::nullopt;
    parts[part++] = *number;
    start = i + 1;
  }
  const std::optional<int> hour_number = DecimalNumber(hour);
  if (part != parts.size() || !hour_number || *hour_number > 23) return std::nullopt;

  std::tm local{};
  // A tm counts years from 1900 and months from 0: 2024-04-31 goes in as 124, 3, 31 and comes out
  // of mktime as the 1st of May.
  local.tm_year = parts[0] - 1900;
  local.tm_mon = parts[1] - 1;
  local.tm_mday = parts[2];
  local.tm_hour = *hour_number;
  local.tm_isdst = -1;  // the zone's rule for that day decides
  const std::time_t calendar = std::mktime(&local);
  std::tm normalised{};
  if (calendar == static_cast<std::time_t>(-1) || localtime_r(&calendar, &normalised) == nullptr) return std::nullopt;
  return static_cast<int64_t>(NSquemot::MakeHourStamp(&normalised));
}

void RunGetStatisticsAction(Statistics& statistics, ActionCall& call) {
  const UserEntry* caller = call.caller;
  if (caller == nullptr || !(caller->HasRight(kRightAdmin) || caller->HasRight(kRightStatistics))) {
    const QString name = QStringLiteral("statistics");
    WriteActionRefusal(kRefusalNoRight, call.frame.reply, &name);
    call.Fail();
    return;
  }
  const QString date_attribute = QStringLiteral("date");
  const QString hour_attribute = QStringLiteral("hour");
  StatisticsSlot slot;
  if (call.element.hasAttribute(date_attribute) && call.element.hasAttribute(hour_attribute)) {
    const QString date = call.element.attribute(date_attribute);
    const QString hour = call.element.attribute(hour_attribute);
    const std::optional<int64_t> stamp = LocalHourStamp(TextView(date), TextView(hour));
    if (!stamp) {
      WriteError(call, "Chybne datum nebo hodina");
      return;
    }
    statistics.SnapshotAt(slot, *stamp);
  } else {
    statistics.SnapshotCurrent(slot, nullptr);
  }
  slot.ToXml(call.frame.reply);
}

bool RegisterStatisticsActions(ActionRegistry& registry, Statistics& statistics) {
  const auto handler = std::make_shared<GetStatisticsHandler>(statistics);
  // The second name is tried only when the first was free; if the second is taken, the first stays
  // registered.
  return registry.Register(u"get-statistics", handler) && registry.Register(u"statistics", handler);
}

}  // namespace vantorel
