/*
 * Builds a job from its XML element, checks whether its user may run it, saves it, forwards its
 * log messages and writes it back out as XML. A constructor calls ConstructFromXml first and
 * SaveConstructed last; the invalid bit links the two, because a job with that bit set is not
 * saved. Rights are tested against the user manager, which the host supplies, and a missing host
 * or manager counts as a missing user or a refused run-as. State and option bits are atomic, so
 * other threads can set them while a job is being listed or run.
 */
#include "scheduler/model/job.h"

#include <QString>
#include <QTextStream>
#include <charconv>
#include <ctime>
#include <string>

#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/message_table.h"
#include "foundation/sync/lock_words.h"
#include "foundation/text/utf.h"
#include "scheduler/job_host.h"
#include "scheduler/job_scheduler.h"
#include "scheduler/model/job_calendar.h"
#include "users/user_entry.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

// The attribute's value lower-cased, as every common attribute is read.
std::string JobAttributeText(const QDomElement& element, const char* name) {
  // An absent attribute reads as empty text, so callers that must tell absent from empty test
  // hasAttribute first.
  return element.attribute(QString::fromLatin1(name)).toLower().toStdString();
}

bool JobAttributeFlag(const QDomElement& element, const char* name) {
  // Only the word "true", in either case, sets a flag; "1" or "yes" leaves it off, as does a
  // missing attribute.
  return element.hasAttribute(QString::fromLatin1(name)) && JobAttributeText(element, name) == "true";
}

// The type rights a run acting as its user tests.
int JobBindingRight(int64_t type) {
  // This is narrower than JobTypeRight: an export or manage job gets -1 here, so binding its user
  // tests no type right, while CheckRights still does.
  switch (type) {
    case kJobTypeImport:
    case kJobTypeForceImport:
    case kJobTypeAction:
    case kJobTypeRequest:
      return JobTypeRight(type);
    default:
      return -1;
  }
}

// The length in bytes of the UTF-8 sequence that `lead` starts; a stray
// byte counts as one.
size_t JobUtf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  // 0xF8 to 0xFF fail the first test and come here, where they count as single stray bytes;
  // continuation bytes 0x80 to 0xBF fall through to the last line.
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Cuts `text` to at most `units` UTF-16 units, never inside a character: a
// character beyond the basic plane counts two units (a surrogate pair).
void JobCutToUtf16Units(std::string& text, size_t units) {
  size_t at = 0;
  size_t used = 0;
  while (at < text.size()) {
    const size_t length = JobUtf8SequenceLength(static_cast<unsigned char>(text[at]));
    const size_t width = length == 4 ? 2 : 1;
    // Stops before a character that would pass the limit, and before a sequence whose bytes run
    // past the end of the text. With a limit of 3, "ab" followed by a four-byte character keeps
    // only "ab", since 2 + 2 is more than 3.
    if (used + width > units || at + length > text.size()) break;
    used += width;
    at += length;
  }
  text.resize(at);
}

// Appends `text` (UTF-8) escaped for an attribute value: & < > " and the
// apostrophe as entities.
void AppendJobAttributeText(std::string& out, std::string_view text) {
  // Going byte by byte is correct for UTF-8: the five escaped characters are ASCII, and an ASCII
  // byte never occurs inside a longer sequence.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
}

void AppendJobFlag(std::string& out, const char* attribute, bool value) {
  out += ' ';
  out += attribute;
  out += value ? "=\"true\"" : "=\"false\"";
}

void AppendJobNumber(std::string& out, const char* attribute, int64_t value) {
  out += ' ';
  out += attribute;
  out += "=\"";
  out += std::to_string(value);
  out += '"';
}

void AppendJobHex(std::string& out, const char* attribute, uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += ' ';
  out += attribute;
  out += "=\"";
  // Always sixteen digits, highest first. A weekly plan for Mondays every 2 weeks has the value (2
  // << 32) | 2 and comes out as 0000000200000002.
  for (int shift = 60; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
  out += '"';
}

// A local time as "%Y-%m-%d %H:%M:%S"; nothing when the time cannot be
// broken down.
void AppendJobTime(std::string& out, const char* attribute, int64_t time) {
  std::tm local{};
  if (!BreakLocalTime(time, local)) return;
  char text[64];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  out += ' ';
  out += attribute;
  out += "=\"";
  out.append(text, length);
  out += '"';
}

}  // namespace

int JobTypeRight(int64_t type) {
  switch (type) {
    case kJobTypeImport:
      return kRightImport;
    case kJobTypeExport:
      return kRightExport;
    case kJobTypeForceImport:
      return kRightForcedImport;
    case kJobTypeScanFiles:
    case kJobTypeService:
    case kJobTypeOptimizeFiles:
    case kJobTypeManage:
    case kJobTypeStore:
      return kRightManage;
    case kJobTypeAction:
      return kRightActions;
    case kJobTypeRequest:
      return kRightRequests;
    // In-thread and system jobs end up here too, so no type right is asked of their user.
    default:
      return -1;
  }
}

// The deleter of UserEntryHold only gives back the read lock; it does not free the entry.
void UserEntryHoldRelease::operator()(UserEntry* entry) const {
  if (entry != nullptr) entry->UnlockRead();
}

const char* JobTypeWord(int64_t type) {
  static constexpr const char* kWords[] = {"inthread", "system", "import",  "export",        "forceimport", "scanfiles",
                                           "service",  "action", "request", "optimizefiles", "manage",      "store"};
  // The table starts at type -1, hence the shift by one: import is type 1 and sits at index 2. A
  // new type needs its word at the matching place and this upper bound moved.
  if (type < kJobTypeInThread || type > kJobTypeStore) return "unknown";
  return kWords[type + 1];
}

Job::Job(JobHost* job_host, JobScheduler* job_scheduler, std::u16string job_name)
    : scheduler(job_scheduler), host(job_host), name(std::move(job_name)) {}

Job::~Job() {
  // Both bits must be set: a job that was not deleted keeps its row for the next load, and one
  // without a row has nothing to remove. Passing no retry time keeps a refused deletion from
  // rescheduling an object that is going away.
  if ((State() & (kJobDeleted | kJobHasRow)) == (kJobDeleted | kJobHasRow)) {
    static_cast<void>(DeleteFromDatabase(kNoJobTime));
  }
}

int64_t Job::CurrentTime() const { return host != nullptr ? host->Now() : static_cast<int64_t>(std::time(nullptr)); }

void Job::ConstructFromXml(const JobArguments& arguments, const QDomElement& element) {
  scheduler = arguments.scheduler;
  host = arguments.host;
  type = arguments.type;
  user = arguments.user;
  id = arguments.id;
  name = arguments.name;
  next_run = arguments.next_run;
  run_number = arguments.run_number;
  impersonator = 0;
  end_time = kNoJobTime;
  plan = JobPlan{};
  failsafe.reset();
  // The setters only add bits, so both sets are cleared before the first of them is used below.
  state.store(0, std::memory_order_release);
  options.store(0, std::memory_order_release);
  if (arguments.impersonator) {
    impersonator = *arguments.impersonator;
    SetOptions(kJobHasImpersonator);
  }
  // A failed step ends the construction at once and leaves the fields as far as they were set, so
  // an invalid job may hold a half-applied element.
  const auto invalid = [this] { SetState(kJobInvalid); };

  if (element.hasAttribute(QStringLiteral("validity")) && !ParseValidity(JobAttributeText(element, "validity"))) {
    return invalid();
  }
  // Run-as comes before the rights check because it may replace the user; the rights tested next
  // are those of the user the job will run as.
  if (element.hasAttribute(QStringLiteral("run-as")) && !ApplyRunAs(JobAttributeText(element, "run-as"))) {
    return invalid();
  }
  UserEntryHold entry;
  // The plan is still empty here, so this call cannot ask for the repeat right; that right goes to
  // ParsePlan as may_repeat instead. Asking for the entry also means that user 0 has to be found
  // like any other user.
  if (CheckRights(type, &entry) != kJobRightsGranted) return invalid();
  const bool may_repeat = entry && (entry->HasRight(kRightAdmin) || entry->HasRight(kRightRepeat));
  if (element.hasAttribute(QStringLiteral("repeat")) &&
      !ParsePlan(JobAttributeText(element, "repeat"), may_repeat, false)) {
    return invalid();
  }
  if (element.hasAttribute(QStringLiteral("failsafe")) &&
      !ParsePlan(JobAttributeText(element, "failsafe"), may_repeat, true)) {
    return invalid();
  }
  // The entry was needed only for the rights above, so its read lock is given back before the
  // remaining attributes are read.
  entry.reset();

  if (JobAttributeFlag(element, "by-action")) SetOptions(kJobByAction);
  if (JobAttributeFlag(element, "when-off")) SetState(kJobWhenOff);
  if (JobAttributeFlag(element, "db-log")) SetOptions(kJobDbLog);
  if (JobAttributeFlag(element, "sched-from-end")) SetOptions(kJobFromEnd);
  // Comes last so that a start set by the arguments or by an earlier step is kept; a job still
  // without one is due at once.
  if (next_run == kNoJobTime) next_run = CurrentTime();
}

bool Job::ApplyRunAs(std::string_view value) {
  int64_t run_as = 0;
  // The number must fill the whole text: "12" is accepted, while "12x" and an empty value are
  // refused.
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), run_as);
  if (error != std::errc() || end != value.data() + value.size()) return false;
  int64_t author = 0;
  if (HasImpersonator()) {
    // A job an impersonated request made cannot name another user. A stored
    // job carries its applied run-as with the author as its impersonator:
    // that one reloads, after the author's right is checked again.
    if (id == 0 || run_as != user) return false;
    author = impersonator;
  } else {
    // For a new job the author moves to impersonator and the named user takes over: author 5 with
    // run-as 9 gives user 9 and impersonator 5. On reload those stored values take the branch
    // above, where run-as 9 matches the user and author 5 is checked again.
    author = user;
    impersonator = user;
    user = run_as;
    SetOptions(kJobHasImpersonator);
  }
  UserManager* users = host != nullptr ? host->Users() : nullptr;
  if (users == nullptr) return false;
  // Held until the return, since both entries found below are used without locks of their own.
  const NSquemot::ScopedReadHold hold(*users);
  const UserEntry* author_entry = users->FindUserByKey(author);
  if (author_entry == nullptr) return false;
  // An administrator may name whichever user it likes, and the target is not even looked up. Other
  // authors need a non-empty impersonation list, an existing target and permission for that
  // target.
  if (author_entry->HasRight(kRightAdmin)) return true;
  const UserEntry* target = users->FindUserByKey(run_as);
  return !author_entry->Text(UserText::kImpersonationList).empty() && target != nullptr &&
         author_entry->MayImpersonate(*target);
}

bool Job::ParseValidity(std::string_view text) {
  if (text.empty()) {
    if (next_run == kNoJobTime) next_run = CurrentTime();
    return true;
  }
  const auto read_time = [text](std::string_view marker, int64_t& target) {
    // The scan stops at the first character that does not fit, so "from-2024-01-01 to-2024-02-01"
    // gives the start three fields and ignores the rest. A failed read leaves -1 in the target,
    // which is also the value for no time.
    target = LocalTimeOfFields(ScanDateTime(text.substr(text.find(marker) + marker.size())));
    return target != -1;
  };
  // The end is read first because a "from-" text returns on the next line. An end without a start
  // matches none of the words below and is refused.
  if (text.find("to-") != std::string_view::npos && !read_time("to-", end_time)) return false;
  if (text.find("from-") != std::string_view::npos) return read_time("from-", next_run);
  if (next_run == kNoJobTime) next_run = CurrentTime();
  if (text == "once" || text == "still") return true;
  if (text != "today") return false;
  std::tm local{};
  if (!BreakLocalTime(next_run, local)) return false;
  // The end is the midnight after the day of next_run, which need not be the current day. Day 32
  // of January is fine, as mktime carries it over to 1 February.
  local.tm_mday += 1;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  end_time = MakeLocalTime(local);
  return end_time != -1;
}

int Job::CheckRights(int64_t job_type, UserEntryHold* entry) const {
  // A job without a user has no rights to test, but a caller that wants the entry still has to get
  // one.
  if (user == 0 && entry == nullptr) return kJobRightsGranted;
  UserManager* users = host != nullptr ? host->Users() : nullptr;
  if (users == nullptr) return kJobUserMissing;
  UserEntryHold held;
  {
    // The entry is locked while the user list is held, so it cannot vanish between being found and
    // being locked. The list is released at the end of the block and the entry stays locked
    // through `held`, which unlocks it on each later return.
    const NSquemot::ScopedReadHold hold(*users);
    UserEntry* found = users->FindUserByKey(user);
    if (found == nullptr) return kJobUserMissing;
    found->LockRead();
    held.reset(found);
  }
  if (!held->HasRight(kRightAdmin)) {
    const int right = JobTypeRight(job_type);
    if (right >= 0 && !held->HasRight(static_cast<size_t>(right))) return kJobTypeRightMissing;
    if (IsRecurring() && !held->HasRight(kRightRepeat)) return kJobRepeatRightMissing;
  }
  // Handing over the hold makes the caller responsible for its release; without a taker it ends on
  // return.
  if (entry != nullptr) *entry = std::move(held);
  return kJobRightsGranted;
}

int Job::BindUserContext(int64_t job_type, NSquemot::RequestContext& context) const {
  UserManager* users = host != nullptr ? host->Users() : nullptr;
  // Binding and marking the impersonator come before the rights tests, so answers 2 and 3 also
  // leave the context bound.
  if (users == nullptr || !users->BindUser(context, user)) return kJobUserMissing;
  if (HasImpersonator()) {
    context.flags2 |= NSquemot::kContextImpersonating;
    context.impersonator_id = static_cast<uint64_t>(impersonator);
  }
  // The binding holds the user's entry.
  const UserEntry* entry = users->FindUserByKey(user);
  if (user == 0 || entry == nullptr || entry->HasRight(kRightAdmin)) return kJobRightsGranted;
  const int right = JobBindingRight(job_type);
  if (right >= 0 && !entry->HasRight(static_cast<size_t>(right))) return kJobTypeRightMissing;
  if (IsRecurring() && !entry->HasRight(kRightRepeat)) return kJobRepeatRightMissing;
  return kJobRightsGranted;
}

uint32_t Job::LogText(uint32_t message_id, const char* text) {
  // The shared pointer keeps the tables alive while `message` points into them.
  const std::shared_ptr<const NSquemot::LanguageTables> tables = host != nullptr ? host->GetMessageTables() : nullptr;
  const NSquemot::MessageEntry* message = tables ? tables->Find(message_id) : nullptr;
  const std::string_view detail = text != nullptr ? text : "";
  if ((Options() & (kJobDbLog | kJobInDb)) == (kJobDbLog | kJobInDb)) {
    // A row reads as id, colon, message text and the detail in parentheses, such as
    // "7:Imported(a.xml)"; an id without a message gives "7:a.xml".
    std::string row = std::to_string(message_id);
    row += ':';
    if (message != nullptr) {
      row += message->text;
      row += '(';
      row += detail;
      row += ')';
    } else {
      row += detail;
    }
    JobCutToUtf16Units(row, kJobLogTextUnits);
    static_cast<void>(LogRun(kJobLogMessage, row, std::nullopt));
  }
  // An unknown id returns 0 even when a row was written above. The instance log receives the
  // caller's own text, neither shortened nor replaced when null.
  if (message == nullptr || host == nullptr) return 0;
  return host->InstanceLog().LogText(message_id, text);
}

void Job::SaveConstructed(const JobArguments& arguments) {
  if (IsInvalid()) return;
  // An id means the job came from the table, so its bits are set without writing the row again.
  if (id != 0) {
    SetState(kJobSaved | kJobHasRow);
    SetOptions(kJobInDb);
    return;
  }
  if (scheduler == nullptr) return;
  // The id is drawn before the row is written and stays with the job if the write fails; only the
  // saved bit tells the two outcomes apart.
  id = scheduler->NewJobId();
  QString text;
  QTextStream stream(&text);
  // An indent of -1 adds no white space, so the stored element is not reformatted.
  arguments.element.save(stream, -1);
  stream.flush();
  const std::u16string xml = text.toStdU16String();
  if (AddToDatabase(std::u16string_view(xml), arguments.slot)) SetState(kJobSaved);
}

void Job::WriteXml(NSquemot::Buffer& out, bool running) {
  // Each bit set is read once, so the flags below agree with one another even if another thread
  // marks the job deleted meanwhile. This is also why the recurring test is spelled out from the
  // copy instead of calling IsRecurring.
  const uint8_t job_state = State();
  const uint8_t job_options = Options();
  std::string text;
  text.reserve(512 + name.size() * 3);
  text += "<job";
  AppendJobNumber(text, "id", id);
  text += " type=\"";
  text += JobTypeWord(type);
  text += "\" name=\"";
  AppendJobAttributeText(text, NSquemot::ToUtf8(name));
  text += '"';
  AppendJobNumber(text, "author", user);
  AppendJobFlag(text, "running", running);
  AppendJobFlag(text, "recuring", (job_state & kJobDeleted) == 0 && plan.kind != kPlanNone);
  AppendJobFlag(text, "in-db", (job_options & kJobInDb) != 0);
  AppendJobFlag(text, "when-paused", (job_state & kJobWhenPaused) != 0);
  AppendJobFlag(text, "when-off", (job_state & kJobWhenOff) != 0);
  AppendJobFlag(text, "last-failed", (job_state & kJobLastFailed) != 0);
  AppendJobFlag(text, "from-end", (job_options & kJobFromEnd) != 0);
  AppendJobFlag(text, "by-action", (job_options & kJobByAction) != 0);
  AppendJobFlag(text, "deleted", (job_state & kJobDeleted) != 0);
  if (next_run != kNoJobTime) AppendJobTime(text, "next-run", next_run);
  if (end_time != kNoJobTime) AppendJobTime(text, "end-time", end_time);
  AppendJobNumber(text, "plantype", plan.kind);
  AppendJobHex(text, "plan", plan.value);
  AppendJobFlag(text, "has-failsafe", failsafe != nullptr);
  if (failsafe) {
    AppendJobFlag(text, "fs-relative", failsafe->relative != 0);
    if (failsafe->next_run != kNoJobTime) AppendJobTime(text, "fs-next-run", failsafe->next_run);
    AppendJobNumber(text, "fs-plantype", failsafe->plan.kind);
    AppendJobHex(text, "fs-plan", failsafe->plan.value);
  }
  AppendJobFlag(text, "in-progress", (job_state & kJobInProgress) != 0);
  out.AppendStdString(text);
  // The element is still open here, so an override must add only attributes, each with its leading
  // space; the closing "/>" follows.
  WriteExtraAttributes(out);
  out.AppendText("/>");
}

void Job::WriteExtraAttributes(NSquemot::Buffer& /*out*/) {}

}  // namespace vantorel
