/*
 * Answers the schedule's XML actions with one handler. Run sends undo and job-list to their own
 * methods and everything else to Add, which turns the action's id into a job type, checks the
 * caller's right, has the factory build the job from the request element and hands it to the
 * scheduler. A job that could not be built or was not saved never gets that far. Every refusal or
 * error is both written into the reply and marked with call.Fail().
 */
#include "scheduler/actions/job_actions.h"

#include <QDomElement>
#include <QDomNamedNodeMap>
#include <charconv>
#include <memory>
#include <optional>
#include <string>

#include "actions/reply_text.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "scheduler/job_scheduler.h"
#include "scheduler/model/job.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

// Ends an element that the caller has already begun, hence the leading blank and the closing "/>".
constexpr const char* kJobRefusal = " detail=\"Nemate patricna opravneni\"/>";

// The right besides the admin right a do- action of `type` needs.
std::size_t JobActionRight(int64_t type) {
  const int right = JobTypeRight(type);
  // A type without a right of its own, shown by a negative answer, falls back to the manage right.
  return right >= 0 ? static_cast<std::size_t>(right) : kRightManage;
}

// The right besides the admin right that lists jobs of `type`; none for the
// types only administrators list.
std::optional<std::size_t> JobListRight(int64_t type) {
  switch (type) {
    case kJobTypeImport:
    case kJobTypeExport:
    case kJobTypeForceImport:
    case kJobTypeAction:
    case kJobTypeRequest:
    case kJobTypeScanFiles:
    case kJobTypeService:
      return JobActionRight(type);
    default:
      return std::nullopt;
  }
}

// A signed 64-bit decimal number that is the whole text.
std::optional<int64_t> JobActionNumber(const QString& text) {
  const std::string bytes = text.toStdString();
  int64_t value = 0;
  // from_chars accepts no leading blank or plus sign. "12a" stops before the end and a number
  // beyond 64 bits sets the error, so both give no value.
  const auto [end, error] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
  if (bytes.empty() || error != std::errc() || end != bytes.data() + bytes.size()) return std::nullopt;
  return value;
}

// No caller means no right at all. An empty `right` leaves the action to administrators.
bool CallerMay(const ActionCall& call, std::optional<std::size_t> right) {
  if (call.caller == nullptr) return false;
  return call.caller->HasRight(kRightAdmin) || (right && call.caller->HasRight(*right));
}

class JobActionHandler final : public ActionHandler {
 public:
  explicit JobActionHandler(JobScheduler& scheduler) : scheduler_(scheduler) {}

  void Run(ActionCall& call) override {
    if (call.id == ActionId::kUndo) return Undo(call);
    if (call.id == ActionId::kJobList) return List(call);
    Add(call);
  }

 private:
  void Add(ActionCall& call) {
    NSquemot::Buffer& reply = call.frame.reply;
    // The do- action ids and the job types must run in the same order: kDoImport gives
    // kJobTypeImport, and an id two places later gives the type two places later.
    const int64_t type = static_cast<int64_t>(call.id) - static_cast<int64_t>(ActionId::kDoImport) + kJobTypeImport;
    const std::string name = call.element.tagName().toStdString();
    if (!CallerMay(call, JobActionRight(type))) {
      reply.AppendText("<");
      reply.AppendStdString(name);
      reply.AppendText(kJobRefusal);
      return call.Fail();
    }
    // Copies of a QDomElement share one node, so the attributes set below also show on
    // call.element.
    QDomElement element = call.element;
    if (type == kJobTypeAction || type == kJobTypeRequest) {
      // The request's namespace declarations travel with the stored job.
      const QDomNamedNodeMap attributes = call.frame.request.attributes();
      for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr attribute = attributes.item(i).toAttr();
        // Matches the plain "xmlns" as well as prefixed forms such as "xmlns:xsl", in any letter
        // case.
        if (attribute.name().left(5).toLower() == QLatin1String("xmlns")) {
          element.setAttribute(attribute.name(), attribute.value());
        }
      }
    }
    JobArguments arguments;
    arguments.host = &scheduler_.host();
    arguments.scheduler = &scheduler_;
    arguments.element = element;
    // The caller cannot be null here, because CallerMay refuses a call without one.
    arguments.user = call.caller->key();
    if (const uint64_t* impersonator = call.frame.caller.ImpersonatorIdIfAny()) {
      arguments.impersonator = static_cast<int64_t>(*impersonator);
    }
    arguments.slot = call.frame.main_database;
    std::unique_ptr<Job> job = scheduler_.factory().Create(type, arguments);
    if (job && job->IsSaved()) {
      if (job->IsRecurring()) static_cast<void>(job->ComputeNextRun(0));
      // The id is copied out first, since the move below gives the job away.
      const std::string id = std::to_string(job->id);
      scheduler_.Insert(std::move(job), false);
      reply.AppendText("<");
      reply.AppendStdString(name);
      reply.AppendText(" status=\"ok\" id=\"");
      reply.AppendStdString(id);
      reply.AppendText("\"/>");
      return;
    }
    const char* detail = "Systemova chyba pri vkladani pozadavku";
    // An export job that refuses its request is invalid; one whose stylesheet does not compile
    // carries the in-progress bit as well. The two bits together pick the stylesheet message.
    if (type == kJobTypeExport && job && job->IsInvalid()) {
      detail = job->IsInProgress() ? "XSL-T sablonu se nepodarilo rozpoznat" : "Pozadavek se nepodarilo rozpoznat";
    }
    job.reset();
    reply.AppendText("<");
    reply.AppendStdString(name);
    reply.AppendText(" status=\"error\" detail=\"");
    reply.AppendText(detail);
    reply.AppendText("\"/>");
    call.Fail();
  }

  void Undo(ActionCall& call) {
    NSquemot::Buffer& reply = call.frame.reply;
    const QString text = call.element.attribute(QStringLiteral("id"));
    reply.AppendText("<");
    reply.AppendStdString(call.element.tagName().toStdString());
    const std::optional<int64_t> id = JobActionNumber(text);
    // Without a caller nobody may delete: the scheduler would take a
    // missing user for an internal caller.
    const bool deleted =
        id && call.caller != nullptr && scheduler_.DeleteJob(*id, call.caller, call.frame.main_database);
    reply.AppendText(deleted ? " status=\"ok\" id=\"" : " status=\"error\" id=\"");
    // The id is echoed as the caller sent it, number or not, so it has to be escaped for the
    // attribute.
    AppendEscaped(reply, text);
    if (deleted) {
      reply.AppendText("\"/>");
      return;
    }
    // Text that is not a number gets the second message. A number that could not be deleted gets
    // the first, whatever the reason.
    reply.AppendText(id ? "\" detail=\"Uloha neexistuje, nebo nemate opravneni k jejimu vymazu\"/>"
                        : "\" detail=\"Neplatna hodnota id\"/>");
    call.Fail();
  }

  void List(ActionCall& call) {
    JobListFilter filter;
    if (call.element.hasAttribute(QStringLiteral("type"))) {
      const std::string word = call.element.attribute(QStringLiteral("type")).toLower().toStdString();
      for (int64_t type = kJobTypeInThread; type <= kJobTypeStore; ++type) {
        // A word that matches no type leaves the filter without one, just as if the attribute were
        // missing; the check below then refuses anyone but an administrator.
        if (word == JobTypeWord(type)) filter.type = type;
      }
    }
    const bool admin = call.caller != nullptr && call.caller->HasRight(kRightAdmin);
    // Without the admin right a caller has to name a type and hold the right that lists it. The
    // test of filter.type comes first because the second half dereferences it.
    if (!admin && (!filter.type || !CallerMay(call, JobListRight(*filter.type)))) {
      call.frame.reply.AppendText("<job-list status=\"error\"");
      call.frame.reply.AppendText(kJobRefusal);
      return call.Fail();
    }
    if (call.element.hasAttribute(QStringLiteral("id"))) {
      filter.id = JobActionNumber(call.element.attribute(QStringLiteral("id")));
    }
    if (call.element.hasAttribute(QStringLiteral("author"))) {
      filter.user = JobActionNumber(call.element.attribute(QStringLiteral("author")));
    }
    if (call.element.hasAttribute(QStringLiteral("name"))) {
      filter.name = call.element.attribute(QStringLiteral("name")).toStdU16String();
    }
    filter.system = admin;
    scheduler_.WriteJobList(call.frame.reply, filter);
  }

  JobScheduler& scheduler_;
};

}  // namespace

bool RegisterSchedulerActions(ActionRegistry& registry, JobScheduler& scheduler) {
  // The handler keeps no state between calls, only the scheduler reference, so one object can
  // serve all the names.
  const auto handler = std::make_shared<JobActionHandler>(scheduler);
  bool registered = true;
  for (const char16_t* name :
       {u"do-import", u"do-export", u"do-force-import", u"do-scan-files", u"do-service", u"do-action", u"do-request",
        u"do-optimize-files", u"do-manage", u"do-store", u"undo", u"job-list"}) {
    // Register stands left of the && so that it still runs for the remaining names after one has
    // failed.
    registered = registry.Register(name, handler) && registered;
  }
  return registered;
}

}  // namespace vantorel
